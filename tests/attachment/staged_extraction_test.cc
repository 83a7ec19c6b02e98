// The staged extraction (each compressed file expanded once, written into an
// unnamed output, every output committed once all files expanded) against
// the plain one: every file checked first, then each expanded again and
// written as it comes, which is a staging that stages nothing. For each way
// an extraction can end, every staging bound gives the plain one's status,
// trace lines, and files with the same bytes and modes, and leaves nothing
// else in the folder. POSIX only: modes, links and the file-size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/attachment/file_extraction.h"
#include "engine/services/system_services.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"
#include "tests/reliability/fault_child.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using test::AttachFolder;
using test::CompressibleText;
using test::ContainerBytes;
using test::RandomBytes;
using test::StoredFile;

// The LZO stream the codec stores for bytes (format 2).
std::string Compressed(const std::string &bytes) {
    WinSystemServices services;
    ContainerCodec *codec = new ContainerCodec;
    codec->Initialize(&services, kContainerFormatCompressed);
    uint8_t *data = static_cast<uint8_t *>(services.Allocate(static_cast<int32_t>(bytes.size())));
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    FileInfo info;
    EXPECT_EQ(codec->AddFile(&info, data, static_cast<int32_t>(bytes.size()), "x"), kOk);
    uint8_t *saved = nullptr;
    int32_t savedLength = 0;
    EXPECT_EQ(codec->Save(&saved, &savedLength), kOk);
    // After the 84 fixed bytes before the entries, the entry's 52 and its name.
    const std::string stream(reinterpret_cast<char *>(saved) + 84 + 52 + 1, info.storedLength);
    void *raw = saved;
    services.Free(&raw, savedLength);
    codec->FreeFiles();
    delete codec;
    return stream;
}

// One compressed file of the container: its stored name and its bytes.
struct Plain {
    std::string name;
    std::string bytes;
};

std::string CompressedContainer(const std::vector<Plain> &files,
                                const std::vector<StoredFile> &extra = {}, size_t extraAt = 0) {
    std::vector<StoredFile> stored;
    for (const Plain &f : files) stored.push_back({f.name, Compressed(f.bytes)});
    stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(extraAt), extra.begin(),
                  extra.end());
    return ContainerBytes::Make(kContainerFormatCompressed, "dupont", "r", stored).Text();
}

// What an extraction left: its status, its trace, and each entry of the
// folder: a file with its mode and bytes, a link with its target, anything
// else as "other".
struct Outcome {
    StatusCode status = kOk;
    std::string trace;
    std::map<std::string, std::string> entries;
    int32_t staged = 0;
    int32_t inMemory = 0;
};

std::map<std::string, std::string> Entries(const std::string &folder) {
    std::map<std::string, std::string> entries;
    for (const auto &e : fs::directory_iterator(folder)) {
        struct stat st;
        const std::string path = e.path().string();
        if (::lstat(path.c_str(), &st) != 0) continue;
        const std::string mode = std::to_string(st.st_mode & 07777);
        std::string what = "other";
        if (S_ISREG(st.st_mode)) what = mode + " file " + test::ReadText(path);
        if (S_ISLNK(st.st_mode)) what = mode + " link " + fs::read_symlink(path).string();
        entries[e.path().filename().string()] = what;
    }
    return entries;
}

class StagedExtractionTest : public ::testing::Test {
protected:
    // Extracts container into a fresh folder made ready by prepare, with
    // the given staging limits, as DecryptAttachment does.
    Outcome Extract(const std::string &container, const StagingLimits &limits,
                    const std::function<void(const std::string &)> &prepare = nullptr) {
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        if (prepare) prepare(out.withSeparator());
        WinSystemServices services;
        ContainerCodec *codec = new ContainerCodec;
        codec->Reset(&services);
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        {
            StagedExtraction extraction;
            outcome.status = codec->Index(reinterpret_cast<const uint8_t *>(container.data()),
                                          static_cast<int32_t>(container.size()));
            if (outcome.status == kOk)
                outcome.status = extraction.Stage(codec, &services, folder.c_str(), limits);
            outcome.staged = extraction.StagedCount();
            outcome.inMemory = extraction.InMemoryCount();
            if (outcome.status == kOk) outcome.status = extraction.Commit(1);
        }
        outcome.trace = ::testing::internal::GetCapturedStdout();
        codec->FreeFiles();
        delete codec;
        outcome.entries = Entries(out.path());
        return outcome;
    }

    // The same outcome with every way of staging as with none (expandedBytes
    // as given); returns the plain outcome.
    Outcome ExpectSameAsPlain(const std::string &container,
                              int64_t expandedBytes = kExpandedAttachmentLimit,
                              const std::function<void(const std::string &)> &prepare = nullptr) {
        const Outcome reference = Extract(container, Staging(0, 0, expandedBytes), prepare);
        EXPECT_EQ(reference.staged, 0);
        for (const StagingLimits &limits : Stagings(expandedBytes)) {
            SCOPED_TRACE("up to " + std::to_string(limits.outputs) + " outputs of " +
                         std::to_string(limits.outputBytes) + " bytes, " +
                         std::to_string(limits.memoryBlocks) + " blocks of " +
                         std::to_string(limits.memoryBlockSize) + " for files up to " +
                         std::to_string(limits.smallFile));
            const Outcome staged = Extract(container, limits, prepare);
            EXPECT_EQ(staged.status, reference.status);
            EXPECT_EQ(staged.trace, reference.trace);
            EXPECT_EQ(staged.entries, reference.entries);
        }
        return reference;
    }

    static StagingLimits Staging(int32_t outputs, int32_t memoryBlocks,
                                 int64_t expandedBytes = kExpandedAttachmentLimit) {
        StagingLimits limits;
        limits.outputs = outputs;
        limits.memoryBlocks = memoryBlocks;
        limits.expandedBytes = expandedBytes;
        return limits;
    }

    // Outputs only, memory only, both, each bound small enough for the
    // test files to pass it, and the defaults.
    static std::vector<StagingLimits> Stagings(int64_t expandedBytes) {
        std::vector<StagingLimits> all;
        for (int32_t outputs : {1, 3, kStagedOutputLimit})
            all.push_back(Staging(outputs, 0, expandedBytes));
        all.push_back(Staging(kStagedOutputLimit, 0, expandedBytes));
        all.back().outputBytes = 700;
        all.push_back(Staging(0, kStagedBlocks, expandedBytes));
        all.push_back(Staging(0, 1, expandedBytes));
        all.back().memoryBlockSize = 1000;
        all.push_back(Staging(2, 2, expandedBytes));
        all.back().memoryBlockSize = 600;
        all.back().smallFile = 500;
        all.push_back(Staging(kStagedOutputLimit, kStagedBlocks, expandedBytes));
        return all;
    }

    AttachFolder out;
    std::string folder = out.withSeparator();
};

std::vector<Plain> Notes(int count) {
    std::vector<Plain> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({"note-" + std::to_string(i) + ".txt",
                         CompressibleText(100 + 37 * static_cast<size_t>(i)) + std::to_string(i)});
    }
    return files;
}

// More files than the bounds, names that collide, a file replaced (its
// mode kept), a link replaced (not followed), an empty file: every file
// written, as the plain way writes it.
TEST_F(StagedExtractionTest, EveryFileWrittenWhateverTheBound) {
    std::vector<Plain> files = Notes(8);
    files.push_back({"note-1.txt", RandomBytes(3, 3000)});
    files.push_back({"dir\\empty", ""});
    const std::string container = CompressedContainer(files);
    AttachFolder elsewhere;
    const std::string outside = elsewhere / "outside.txt";
    test::WriteText(outside, "not to be written through");
    auto prepare = [&](const std::string &dest) {
        test::WriteText(dest + "note-2.txt", "last week's");
        ::chmod((dest + "note-2.txt").c_str(), 0640);
        fs::create_symlink(outside, dest + "note-3.txt");
    };
    const Outcome plain = ExpectSameAsPlain(container, kExpandedAttachmentLimit, prepare);
    EXPECT_EQ(plain.status, kOk);
    ASSERT_EQ(plain.entries.size(), files.size());
    EXPECT_EQ(plain.entries.at("note-2.txt"), "416 file " + files[2].bytes);
    EXPECT_EQ(plain.entries.at("note-3.txt"), "384 file " + files[3].bytes);
    EXPECT_EQ(plain.entries.at("note-1 (2).txt"), "384 file " + files[8].bytes);
    EXPECT_EQ(plain.entries.at("empty"), "384 file ");
    EXPECT_EQ(test::ReadText(outside), "not to be written through");
    const Outcome staged = Extract(container, StagingLimits());
    EXPECT_EQ(staged.staged, static_cast<int32_t>(files.size()));
    EXPECT_EQ(staged.inMemory, staged.staged) << "small files take no output";
}

// Ways an extraction stops: nothing written when a file does not expand or
// the total is too large; the files before a refused name, a folder at a
// name or a missing folder in place, as the plain way leaves them.
TEST_F(StagedExtractionTest, EveryFailureLeavesWhatThePlainWayLeaves) {
    const std::vector<Plain> notes = Notes(6);
    int64_t firstThree = 0;
    for (int i = 0; i < 3; ++i) firstThree += static_cast<int64_t>(notes[i].bytes.size());
    const std::string broken = Compressed(CompressibleText(5000)).substr(0, 40);
    struct Case {
        const char *what;
        std::string container;
        int64_t expandedLimit;
        std::function<void(const std::string &)> prepare;
        StatusCode status;
        size_t filesLeft;
    };
    const Case cases[] = {
        {"a file that does not expand after good ones",
         CompressedContainer(notes, {{"bad.txt", broken}}, 4), kExpandedAttachmentLimit, nullptr,
         kCompressFailed, 0},
        {"a file that does not expand, then the total over the limit",
         CompressedContainer(notes, {{"bad.txt", broken}}, 1), firstThree, nullptr, kCompressFailed,
         0},
        {"the total over the limit", CompressedContainer(notes), firstThree, nullptr,
         kCompressFailed, 0},
        {"a refused name whose bytes do not expand",
         CompressedContainer(notes, {{"x/..", "zz"}}, 4), kExpandedAttachmentLimit, nullptr,
         kCompressFailed, 0},
        {"a refused name after staged files, its bytes sound",
         CompressedContainer(notes, {{"x/..", Compressed("a")}, {"y.txt", Compressed("b")}}, 4),
         kExpandedAttachmentLimit, nullptr, kCannotCreateOutput, 4},
        {"a folder at a name", CompressedContainer(notes), kExpandedAttachmentLimit,
         [](const std::string &dest) { fs::create_directory(dest + "note-2.txt"); },
         kCannotCreateOutput, 2},
        {"no files", ContainerBytes::Make(kContainerFormatCompressed, "u", "", {}).Text(),
         kExpandedAttachmentLimit, nullptr, kNoFiles, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome plain = ExpectSameAsPlain(c.container, c.expandedLimit, c.prepare);
        EXPECT_EQ(plain.status, c.status);
        size_t files = 0;
        for (const auto &entry : plain.entries)
            files += entry.second.find(" file ") != std::string::npos;
        EXPECT_EQ(files, c.filesLeft);
    }

    // A destination folder that does not exist.
    const std::string container = CompressedContainer(notes);
    folder = out / "missing/";
    const Outcome missing = ExpectSameAsPlain(container);
    EXPECT_EQ(missing.status, kCannotCreateOutput);
    EXPECT_FALSE(fs::exists(folder));
}

// A process that ends between staging and committing (killed, or gone
// without its destructors) leaves nothing in the folder: the staged
// outputs have no name yet.
TEST_F(StagedExtractionTest, ProcessGoneBeforeTheCommitLeavesNothing) {
    const std::string container = CompressedContainer(Notes(5));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WinSystemServices services;
        ContainerCodec *codec = new ContainerCodec;
        codec->Reset(&services);
        StagedExtraction extraction;
        const bool staged = codec->Index(reinterpret_cast<const uint8_t *>(container.data()),
                                         static_cast<int32_t>(container.size())) == kOk &&
                            extraction.Stage(codec, &services, folder.c_str(),
                                             Staging(kStagedOutputLimit, 0)) == kOk &&
                            extraction.StagedCount() == 5;
        ::_exit(staged ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child staged every file in an output";
    EXPECT_TRUE(Entries(out.path()).empty());
}

// A file that does not fit (the file-size limit of a child) part way: the
// files before it in place, it and those after it not written, as the plain
// way leaves them; staged outputs never committed leave nothing.
TEST_F(StagedExtractionTest, WriteFailurePartWayLeavesWhatThePlainWayLeaves) {
    const std::vector<Plain> files = {{"a.txt", CompressibleText(3000)},
                                      {"big.bin", RandomBytes(5, 64 * 1024)},
                                      {"c.txt", CompressibleText(2000)}};
    const std::string container = CompressedContainer(files);
    const std::string first = "384 file " + files[0].bytes;
    struct Case {
        const char *what;
        std::function<void(const std::string &)> prepare;
        StatusCode status;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"a file of its name before",
         [](const std::string &dest) {
             test::WriteText(dest + "big.bin", "the previous scan");
             ::chmod((dest + "big.bin").c_str(), 0640);
         },
         kShortOutputWrite,
         {{"a.txt", first}, {"big.bin", "416 file the previous scan"}}},
        // Refused as a name before the write is tried.
        {"a folder at its name",
         [](const std::string &dest) { fs::create_directory(dest + "big.bin"); },
         kCannotCreateOutput,
         {{"a.txt", first}, {"big.bin", "other"}}},
    };
    std::vector<StagingLimits> stagings = Stagings(kExpandedAttachmentLimit);
    stagings.push_back(Staging(0, 0));
    for (const Case &c : cases) {
        for (const StagingLimits &limits : stagings) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(limits.outputs) +
                         " outputs, " + std::to_string(limits.memoryBlocks) + " blocks");
            const auto status = test::StatusUnderFileSizeLimit(
                16 * 1024, [&] { return Extract(container, limits, c.prepare).status; });
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(Entries(out.path()), c.entries);
        }
    }
}

}  // namespace
}  // namespace velmarix
