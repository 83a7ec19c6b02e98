// The container index reads a container's fields and names through the
// codec's own loading and skips every file's stored bytes: the same names,
// order and statuses as loading, the stored sizes, and no read of the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/attachment/container_index.h"
#include "engine/services/system_services.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"
#include "tests/support/failing_services.h"

namespace velmarix {
namespace {

using test::CompressibleText;
using test::RandomBytes;
using test::StoredFile;

// A container in memory that is only read (never in place), keeping account
// of the bytes asked for, and failing every read from failAt on.
class CountedSource : public ContainerSource {
public:
    explicit CountedSource(std::string bytes) : bytes_(std::move(bytes)) {}
    int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
    // A read succeeds when it ends at or before failAt: with failAt 10, four bytes from offset 6
    // are given and four from offset 7 fail. A refused read leaves out and the running count
    // untouched. The range is not compared with the length, so the caller has to stay inside
    // Length().
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        if (offset + count > failAt) return false;
        std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(count));
        read += count;
        return true;
    }

    int64_t failAt = INT64_MAX;
    int64_t read = 0;

private:
    std::string bytes_;
};

std::string Container(int32_t format, const std::vector<StoredFile> &files) {
    return test::ContainerBytes::Make(format, "dupont", "dr@cabinet.test", files).Text();
}

StatusCode Index(CountedSource *source, ContainerIndex *index) {
    WinSystemServices services;
    services.Initialize(0);
    return IndexContainer(&services, source, index);
}

TEST(ContainerIndex, NamesStoredSizesAndOrderWithoutReadingTheFiles) {
    const std::string big = RandomBytes(3, 200000);
    // The third name has eight characters in the container but comes back as "cut", since a name
    // ends at its first null byte. The second b.txt must stay an entry of its own in last place,
    // so names are neither merged nor sorted.
    CountedSource source(Container(
        1, {{"b.txt", big}, {"a.txt", ""}, {std::string("cut\0tail", 8), "xyz"}, {"b.txt", "2"}}));
    ContainerIndex index;
    ASSERT_EQ(Index(&source, &index), kOk);
    EXPECT_EQ(index.format, 1);
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"b.txt", 200000}, {"a.txt", 0}, {"cut", 3}, {"b.txt", 1}};
    ASSERT_EQ(index.files.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(index.files[i].name, want[i].first) << i;
        EXPECT_EQ(index.files[i].storedLength, want[i].second) << i;
    }
    // The magic's span, the fields and the names: nothing of the files.
    EXPECT_LT(source.read, 1000);
}

TEST(ContainerIndex, CompressedFilesGiveTheirStoredSize) {
    WinSystemServices services;
    services.Initialize(0);
    auto *codec = new ContainerCodec;
    codec->Initialize(&services, kContainerFormatCompressed);
    const std::string text = CompressibleText(50000);
    auto *data = static_cast<uint8_t *>(services.Allocate(static_cast<int32_t>(text.size())));
    std::memcpy(data, text.data(), text.size());
    FileInfo info;
    // AddFile compresses the data in this format and sets info.storedLength to the compressed
    // size, which the test compares with the index at the end. The test does not free data after
    // this call but leaves that to the codec.
    ASSERT_EQ(codec->AddFile(&info, data, static_cast<int32_t>(text.size()), "report.txt"), kOk);
    uint8_t *block = nullptr;
    int32_t length = 0;
    ASSERT_EQ(codec->Save(&block, &length), kOk);
    // The source takes its own copy of the saved bytes, so the block can be freed before the index
    // is read. Free wants the address of a void pointer, hence raw.
    CountedSource source(std::string(reinterpret_cast<char *>(block), static_cast<size_t>(length)));
    void *raw = block;
    services.Free(&raw, length);
    codec->FreeFiles();
    delete codec;

    ContainerIndex index;
    ASSERT_EQ(Index(&source, &index), kOk);
    EXPECT_EQ(index.format, kContainerFormatCompressed);
    ASSERT_EQ(index.files.size(), 1u);
    EXPECT_EQ(index.files[0].name, "report.txt");
    EXPECT_EQ(index.files[0].storedLength, info.storedLength);
    // The comparison above would also hold if the text were stored as it is. A size below 50000
    // shows that it was really compressed.
    EXPECT_LT(index.files[0].storedLength, text.size());
}

TEST(ContainerIndex, StatusesAsIndexingTheBuffer) {
    // The first three cases share kNoFiles: a container without files, bytes with no magic and
    // recipients of 10000 bytes look the same to the caller. In the fourth, the fields state 8
    // bytes for a file of 3. The fifth keeps the 80 + 15 bytes before the file count and puts 00
    // 00 03 e9 after them, which is 1001, one more than the limit.
    const struct {
        const char *what;
        std::string bytes;
        StatusCode status;
    } cases[] = {
        {"no files", Container(1, {}), kNoFiles},
        {"no magic", std::string(200, 'x'), kNoFiles},
        {"recipients of 10000 bytes",
         test::ContainerBytes::Make(1, "u", std::string(10000, 'r'), {{"a", "b"}}).Text(),
         kNoFiles},
        {"a stored length past the end", Container(1, {{"a.txt", "abc", 8}}), kShortSourceRead},
        {"a file count over 1000",
         Container(1, {}).substr(0, 80 + 15) + std::string("\0\0\x03\xe9", 4), kShortSourceRead},
    };
    for (const auto &c : cases) {
        CountedSource source(c.bytes);
        ContainerIndex index;
        // An entry from before the call, so that the check below proves a failure empties the
        // index and does not just leave it as it was.
        index.files.push_back({"left over", 1});
        EXPECT_EQ(Index(&source, &index), c.status) << c.what;
        EXPECT_TRUE(index.files.empty()) << c.what;
    }
}

TEST(ContainerIndex, AReadThatFailsIsAShortContainerAndLeavesNoFiles) {
    const std::string bytes = Container(1, {{"a.txt", "abc"}, {"b.txt", "def"}});
    // Moves the failing point up one byte at a time, so reads of the fields and names fail at
    // different places. The loop stops ten bytes before the end because indexing skips the files'
    // bytes: a limit that touched nothing but those would make no read fail, and the status would
    // be kOk.
    for (int64_t failAt = 0; failAt < static_cast<int64_t>(bytes.size()) - 10; ++failAt) {
        CountedSource source(bytes);
        source.failAt = failAt;
        ContainerIndex index;
        EXPECT_EQ(Index(&source, &index), kShortSourceRead) << "failing from " << failAt;
        EXPECT_TRUE(index.files.empty());
    }
}

TEST(ContainerIndex, EachRefusedAllocationAnswersMinus7AndKeepsNothing) {
    const std::string bytes = Container(1, {{"a.txt", "abc"}, {"b.txt", "def"}, {"c", ""}});
    // The callback runs again for each allocation to refuse, and once with none refused, so the
    // source and the index are made inside it and start fresh in each run. Refused() is asked
    // after indexing, when it is known whether this run met a refusal.
    const int needed = test::EachAllocationRefused([&](test::FailingServices &services) {
        CountedSource source(bytes);
        ContainerIndex index;
        const StatusCode status = IndexContainer(&services, &source, &index);
        if (services.Refused()) {
            EXPECT_EQ(status, kNoMemory);
            EXPECT_TRUE(index.files.empty());
        } else {
            EXPECT_EQ(status, kOk);
            EXPECT_EQ(index.files.size(), 3u);
        }
    });
    EXPECT_EQ(needed, 3);  // one name block per file
}

TEST(ContainerIndex, AnIndexOfNamesHandsOutNoFileBytes) {
    WinSystemServices services;
    services.Initialize(0);
    auto *codec = new ContainerCodec;
    codec->Reset(&services);
    CountedSource source(Container(1, {{"a.txt", "abc"}}));
    // IndexNames leaves the codec with names and sizes but no contents, so asking for contents
    // fails while StoredLength still answers 3. No success could give the start value -5, so
    // finding it again shows that the refusal did not write length.
    ASSERT_EQ(codec->IndexNames(&source), kOk);
    const uint8_t *data = nullptr;
    int32_t length = -5;
    EXPECT_EQ(codec->ExpandFile(0, &data, &length), kGeneralFailure);
    EXPECT_EQ(length, -5);
    EXPECT_EQ(codec->StoredLength(0), 3u);
    codec->FreeFiles();
    delete codec;
}

// The start of an attachment file's innermost, deciphered from the key
// streams at their place, is the container's own start, and nothing of the
// key files changes.
TEST(InnermostStart, TheContainersFirstBytesAndItsLength) {
    test::AttachmentWorkspace ws;
    const std::string container = Container(1, {{"a.txt", RandomBytes(5, 3000)}});
    const std::string path = ws.work / "sent.vmz";
    test::WriteAttachment(path, container, "dupont", ws.keys.Path());
    const test::Bytes file = test::ReadFileBytes(path);
    // Taken after WriteAttachment, so that whatever enciphering does to the key files does not
    // count and the last comparison judges the reading alone.
    const auto keysBefore = ws.keys.Snapshot();
    const int64_t whole = static_cast<int64_t>(container.size());
    // 72 falls inside the container, whole - 1 stops one byte short of its end, whole takes it
    // exactly and whole + 100 asks for more than there is. The answer is cut to what exists, so
    // count 0 gives no bytes and whole + 100 gives whole bytes. The length is the full size each
    // time, whatever was asked for.
    for (int64_t count : {int64_t{0}, int64_t{72}, whole - 1, whole, whole + 100}) {
        std::vector<uint8_t> start{1, 2};
        int64_t length = -1;
        ASSERT_EQ(ReadInnermostStart(file.data(), static_cast<int64_t>(file.size()), ws.keys.Path(),
                                     count, &start, &length),
                  kOk)
            << count;
        EXPECT_EQ(length, whole) << count;
        EXPECT_EQ(std::string(start.begin(), start.end()),
                  container.substr(0, static_cast<size_t>(std::min(count, whole))))
            << count;
    }
    EXPECT_EQ(ws.keys.Snapshot(), keysBefore);
}

TEST(InnermostStart, LayersThatDoNotOpenGiveTheirStatusAndNoBytes) {
    test::AttachmentWorkspace ws;
    const std::string path = ws.work / "sent.vmz";
    test::WriteAttachment(path, Container(1, {{"a.txt", "abc"}}), "dupont", ws.keys.Path());
    const test::Bytes file = test::ReadFileBytes(path);
    test::Bytes badVersion = file;
    badVersion[3] = 2;  // the outer header's version, big-endian
    test::KeyFolder noKeys;
    const struct {
        const char *what;
        test::Bytes bytes;
        std::string keys;
        StatusCode status;
    } cases[] = {
        {"fewer bytes than two headers", test::Bytes(file.begin(), file.begin() + 447),
         ws.keys.Path(), kBadArmour},
        {"an outer header of version 2", badVersion, ws.keys.Path(), kBadHeaderVersion},
        {"no key files", file, noKeys.Path(), kKeyFileMissing},
        {"a key folder too long for the services", file, std::string(5000, 'k') + "/",
         kGeneralFailure},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> start{1, 2};
        int64_t length = -1;
        EXPECT_EQ(ReadInnermostStart(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.keys,
                                     100, &start, &length),
                  c.status)
            << c.what;
        EXPECT_TRUE(start.empty()) << c.what;
        EXPECT_EQ(length, 0) << c.what;
    }
}

// The bytes the codec stores for data in a compressed container.
std::string Compressed(const std::string &data) {
    WinSystemServices services;
    services.Initialize(0);
    auto *codec = new ContainerCodec;
    codec->Initialize(&services, kContainerFormatCompressed);
    const int32_t length = static_cast<int32_t>(data.size());
    auto *block = static_cast<uint8_t *>(services.Allocate(length));
    std::memcpy(block, data.data(), data.size());
    FileInfo info;
    EXPECT_EQ(codec->AddFile(&info, block, length, "f"), kOk);
    uint8_t *stored = nullptr;
    int32_t storedLength = 0;
    codec->GetFile(0, &stored, &storedLength);
    // GetFile hands out a pointer to memory the codec still holds, so the bytes are copied before
    // FreeFiles.
    std::string bytes(reinterpret_cast<char *>(stored), static_cast<size_t>(storedLength));
    codec->FreeFiles();
    delete codec;
    return bytes;
}

// An attachment's contents: the fields and every file's own length, with
// the statuses of deciphering it and loading its whole container (which
// the fixture's LoadContainer does, for comparison), and no key file
// changed.
TEST(AttachmentContents, FieldsFileLengthsAndStatusesAsLoadingTheWholeContainer) {
    test::AttachmentWorkspace ws;
    test::KeyFolder otherKeys;
    // Both key files exist in this folder under the right names but hold other keys. Deciphering
    // therefore runs and yields a wrong header, hence kBadHeaderVersion; without the files the
    // status would be kKeyFileMissing.
    for (const char *name : {"Master", "dupont"}) otherKeys.WriteOtherKey(name, ws.year, 1 << 20);
    const std::string text = CompressibleText(50000);
    const std::string noise = RandomBytes(9, 3000);
    const std::string stored = Container(1, {{"b.txt", noise}, {"a.txt", ""}, {"b.txt", "2"}});
    // For kOk, files gives each file's own length: 50000 for the compressed report.txt, not its
    // smaller stored size. One bad file spoils the whole answer: in the damaged case a sound
    // good.txt follows, yet no file is given.
    const struct {
        const char *what;
        std::string container;
        std::string keys;
        StatusCode status;
        std::vector<std::pair<std::string, int64_t>> files;
    } cases[] = {
        {"stored files, a name twice",
         stored,
         ws.keys.Path(),
         kOk,
         {{"b.txt", 3000}, {"a.txt", 0}, {"b.txt", 1}}},
        {"compressed files, a name twice",
         Container(2, {{"report.txt", Compressed(text)},
                       {"scan.bin", Compressed(noise)},
                       {"report.txt", Compressed("x")}}),
         ws.keys.Path(),
         kOk,
         {{"report.txt", 50000}, {"scan.bin", 3000}, {"report.txt", 1}}},
        {"no files", Container(2, {}), ws.keys.Path(), kNoFiles, {}},
        {"no magic", std::string(300, 'x'), ws.keys.Path(), kNoFiles, {}},
        {"a damaged compressed file before a sound one",
         test::ContainerBytes::Make(
             2, "dupont", "dr@cabinet.test",
             {{"bad.txt", "not a compressed stream"}, {"good.txt", Compressed(text)}})
             .Text(),
         ws.keys.Path(),
         kCompressFailed,
         {}},
        {"cut inside a file",
         stored.substr(0, stored.size() - 100),
         ws.keys.Path(),
         kShortSourceRead,
         {}},
        {"keys that are not the sender's", stored, otherKeys.Path(), kBadHeaderVersion, {}},
    };
    for (const auto &c : cases) {
        const std::string path = ws.work / "sent.vmz";
        test::WriteAttachment(path, c.container, "dupont", ws.keys.Path());
        const test::Bytes file = test::ReadFileBytes(path);
        // Taken after enciphering and before both readings, so the comparison below covers loading
        // the container as well as ReadAttachmentContents.
        const auto sent = ws.keys.Snapshot();
        const test::LoadedContainer loaded = test::LoadContainer(test::ContainerOf(path, c.keys));

        ContainerIndex contents;
        contents.files.push_back({"left over", 1});
        EXPECT_EQ(ReadAttachmentContents(file.data(), static_cast<int64_t>(file.size()), c.keys,
                                         &contents),
                  c.status)
            << c.what;
        EXPECT_EQ(ws.keys.Snapshot(), sent) << c.what;
        if (c.status != kOk) {
            EXPECT_TRUE(contents.files.empty()) << c.what;
            // Loading answers its own statuses; deciphering's and "no
            // files" come before it.
            if (c.status == kShortSourceRead || c.status == kCompressFailed) {
                EXPECT_EQ(loaded.status, c.status) << c.what;
            }
            continue;
        }
        EXPECT_EQ(loaded.status, kOk) << c.what;
        EXPECT_EQ(contents.format, loaded.format) << c.what;
        EXPECT_EQ(contents.userName, "dupont") << c.what;
        EXPECT_EQ(contents.recipients, "dr@cabinet.test") << c.what;
        ASSERT_EQ(contents.files.size(), c.files.size()) << c.what;
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(contents.files[i].name, c.files[i].first) << c.what << " " << i;
            EXPECT_EQ(contents.files[i].length, c.files[i].second) << c.what << " " << i;
            EXPECT_EQ(contents.files[i].length, static_cast<int64_t>(loaded.files[i].bytes.size()))
                << c.what << " " << i;
        }
    }
}

}  // namespace
}  // namespace velmarix
