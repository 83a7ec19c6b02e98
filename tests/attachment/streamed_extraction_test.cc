// The extraction of an attachment stored as read, deciphered once as its
// names are indexed and each file's bytes staged as they come, against the
// ordinary way (the whole attachment read and deciphered in a block, the
// container indexed there): for every attachment, the same status, the
// same trace lines, and the same folder entries (names, modes, bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/attachment/attachment_operations.h"
#include "engine/attachment/container_codec.h"
#include "engine/services/engine_file.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kKeyLength = 1 << 20;
constexpr size_t kPiece = 256 * 1024;

// The attachment file's reads tell the ways apart: the ordinary way reads
// the whole file at once; the streamed one its two layer headers first, and
// when it extracts, every byte once and no more (a streamed staging that
// gave up is followed by a read of the whole file).
struct Reads {
    int32_t first = -1;
    int64_t bytes = 0;
};

class RecordingFile : public StdioFile {
public:
    explicit RecordingFile(Reads *reads) : reads_(reads) {}
    StatusCode Read(void *buffer, int32_t count) override {
        if (reads_->first < 0) reads_->first = count;
        reads_->bytes += count;
        return StdioFile::Read(buffer, count);
    }

private:
    Reads *reads_;
};

class Objects : public AttachmentObjects {
public:
    explicit Objects(bool streamed) : streamed_(streamed) {}
    StdioFile *NewFile() override { return new RecordingFile(&reads); }
    bool StreamStoredFiles() override { return streamed_; }
    Reads reads;

private:
    bool streamed_;
};

struct Outcome {
    StatusCode status = kOk;
    std::string trace;
    // Each entry of the folder: its kind and permissions, and a file's bytes.
    std::map<std::string, std::string> entries;
    Reads reads;
};

class StreamedExtractionTest : public ::testing::Test {
protected:
    StreamedExtractionTest() {
        WriteKey("Master", 11);
        WriteKey("dupont", 12);
    }

    // A key of the current year whose stream starts at position and whose
    // file holds written key bytes (all of them for -1).
    void WriteKey(const std::string &name, uint32_t seed, int32_t position = 0,
                  int64_t written = -1) {
        test::KeyFileFields fields;
        fields.name = name;
        fields.year = test::CurrentYear();
        fields.keyLength = kKeyLength;
        fields.position = position;
        fields.seed = seed;
        fields.writtenKeyBytes = written;
        keys.WriteKey(fields);
    }

    std::string Attachment(const std::string &container) {
        const std::string path = work / "a.vmz";
        test::WriteAttachment(path, container, "dupont", keys.Path());
        return path;
    }

    Outcome Extract(const std::string &attachment, bool streamed) {
        fs::remove_all(out.Path());
        fs::create_directories(out.Path());
        Objects objects(streamed);
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        outcome.status = DecryptAttachment(attachment.c_str(), out.withSeparator().c_str(),
                                           keys.Path().c_str(), 1, objects);
        outcome.trace = ::testing::internal::GetCapturedStdout();
        outcome.reads = objects.reads;
        for (const auto &e : fs::directory_iterator(out.Path())) {
            const fs::file_status st = fs::symlink_status(e.path());
            std::string what = std::to_string(static_cast<int>(st.type())) + " " +
                               std::to_string(static_cast<int>(st.permissions()));
            if (st.type() == fs::file_type::regular)
                what += " " + test::ReadText(e.path().string());
            outcome.entries[e.path().filename().string()] = what;
        }
        return outcome;
    }

    // Both ways give the same outcome; with streamed set, the streamed way
    // extracted it alone. Returns the streamed way's outcome.
    Outcome ExpectSame(const std::string &attachment, bool streamedAlone) {
        const int64_t size = static_cast<int64_t>(fs::file_size(attachment));
        const Outcome plain = Extract(attachment, false);
        const Outcome streamed = Extract(attachment, true);
        EXPECT_EQ(streamed.status, plain.status);
        EXPECT_EQ(streamed.trace, plain.trace);
        EXPECT_EQ(streamed.entries, plain.entries);
        EXPECT_EQ(plain.reads.first, size);
        EXPECT_EQ(streamed.reads.first, 448);
        if (streamedAlone) {
            EXPECT_EQ(streamed.reads.bytes, size);
        } else {
            EXPECT_GT(streamed.reads.bytes, size) << "read again the ordinary way";
        }
        return streamed;
    }

    test::KeyFolder keys;
    test::AttachFolder work;
    test::AttachFolder out;
};

std::string Container(const std::vector<test::StoredFile> &files, int32_t format = 1) {
    return test::ContainerBytes::Make(format, "dupont", "a@b.test", files).Text();
}

std::vector<test::StoredFile> ManyFiles(int count) {
    std::vector<test::StoredFile> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(
            {"f" + std::to_string(i) + ".bin",
             test::RandomBytes(static_cast<uint32_t>(i), 1000 + 4099 * static_cast<size_t>(i))});
    }
    return files;
}

// Containers the streamed way extracts: every file written as the ordinary
// way writes it, from the layers read in pieces only.
TEST_F(StreamedExtractionTest, ExtractsAsTheOrdinaryWay) {
    const std::string big = test::RandomBytes(5, kPiece + 1000);
    const struct Case {
        const char *what;
        std::string container;
    } cases[] = {
        {"one file", Container({{"report.txt", test::CompressibleText(20000)}})},
        {"many files", Container(ManyFiles(40))},
        {"empty files first, between and last",
         Container({{"e0", ""}, {"a", "abc"}, {"e1", ""}, {"e2", ""}, {"b", big}, {"e3", ""}})},
        {"names that repeat",
         Container({{"a.txt", "1"}, {"a.txt", "22"}, {"dir\\a.txt", "333"}, {"A.TXT", "4444"}})},
        // The first file ends inside the second piece, the second crosses the
        // boundary of the third, a name lies across the first small piece.
        {"files across the piece boundaries",
         Container({{"first", test::RandomBytes(1, kPiece - 300)},
                    {std::string(5000, 'n'), test::RandomBytes(2, 2 * kPiece)},
                    {"small", "x"}})},
        {"a file of 9 MiB", Container({{"big", test::RandomBytes(3, 9 << 20)}, {"tiny", "t"}})},
        {"bytes after the container", Container({{"a", "abc"}}) + test::RandomBytes(4, 70000)},
        {"the magic further in", "0123456789" + Container({{"a", big}})},
        {"a format number other than 1 or 2", Container({{"a", "abc"}}, 7)},
        {"no files", Container({})},
        {"nothing inside the layers", ""},
        {"no magic", test::RandomBytes(6, 5000)},
        {"a recipients text too long",
         test::ContainerBytes::Make(1, "dupont", std::string(10000, 'r'), {{"a", "abc"}}).Text()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ExpectSame(Attachment(k.container), true);
    }
}

// A key stream that wraps at the key's end inside the files' bytes.
TEST_F(StreamedExtractionTest, KeyStreamsThatWrapInsideTheData) {
    WriteKey("Master", 11, kKeyLength - 100000);
    WriteKey("dupont", 12, kKeyLength - 150000);
    const std::string attachment = Attachment(
        Container({{"a", test::RandomBytes(7, 400000)}, {"b", test::RandomBytes(8, 90000)}}));
    EXPECT_EQ(ExpectSame(attachment, true).status, kOk);
}

// What the streamed way cannot take goes the ordinary way, with its
// statuses and trace lines, and writes nothing when it fails.
TEST_F(StreamedExtractionTest, FailuresAnswerAsTheOrdinaryWay) {
    test::ContainerBytes counted = test::ContainerBytes::Make(1, "dupont", "", {{"a", "abc"}});
    // The file count, after the magic, format, user name and recipients length.
    counted.bytes[8 + 4 + 64 + 4 + 3] = 0xE9;  // 1001 files
    const std::string sized = Container({{"a", "abc"}, {"b", "def"}});
    const struct Case {
        const char *what;
        std::string container;
        StatusCode status;
    } cases[] = {
        {"too many files", counted.Text(), kShortSourceRead},
        {"a stored length beyond the end",
         Container({{"a", "abc"}, test::StoredFile{"b", "def", 4000}}), kShortSourceRead},
        {"a name length beyond the end",
         test::ContainerBytes::Make(1, "dupont", "", {}).Text().substr(0, 80) +
             test::ContainerBytes().Word(1).Info(3).Word(90000).Raw("abc").Text(),
         kShortSourceRead},
        {"cut inside a file", sized.substr(0, sized.size() - 6), kShortSourceRead},
        {"compressed", Container({{"a", "abc"}}, kContainerFormatCompressed), kCompressFailed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome streamed = ExpectSame(Attachment(k.container), false);
        EXPECT_EQ(streamed.status, k.status);
        EXPECT_TRUE(streamed.entries.empty());
    }
}

// Keys that do not give the container: the receiver's key is another, or
// a key file is cut short after the fields and names (inside the files'
// bytes or after the container): nothing is written.
TEST_F(StreamedExtractionTest, KeysThatFailWriteNothing) {
    const std::string files =
        Container({{"a", test::RandomBytes(9, 3 * kPiece)}, {"b", test::RandomBytes(10, 1000)}});
    const std::string container = files + test::RandomBytes(11, 70000);
    const struct Case {
        const char *what;
        const char *key;
        int64_t written;  // key bytes left in its file; -1: another key
    } cases[] = {
        {"another user key", "dupont", -1},
        {"master key cut inside the first file", "Master", 200000},
        {"user key cut inside the first file", "dupont", 2 * kPiece},
        {"master key cut after the container", "Master", static_cast<int64_t>(files.size()) + 1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WriteKey("Master", 11);
        WriteKey("dupont", 12);
        const std::string attachment = Attachment(container);
        if (k.written < 0) {
            keys.WriteOtherKey(k.key, test::CurrentYear(), kKeyLength);
        } else {
            WriteKey(k.key, std::string(k.key) == "Master" ? 11 : 12, 0, k.written);
        }
        const Outcome streamed = ExpectSame(attachment, false);
        EXPECT_NE(streamed.status, kOk);
        EXPECT_TRUE(streamed.entries.empty());
    }
}

}  // namespace
}  // namespace velmarix
