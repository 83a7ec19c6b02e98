// The tool's listing after an extraction reads only the container's fields
// and names, deciphering each piece from the key streams at its own place.
// It must give exactly the names loading the whole container gives, in the
// same order, and the same status where loading fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/container_listing.h"
#include "tests/attachment/attachment_fixture.h"

namespace {

using namespace velmarix;
using namespace velmarix::test;

struct StoredFile {
    std::string name;
    std::string bytes;
};

// Builds the container with the codec's own AddFile and Save, so the listing is tested on what the
// codec writes. A file the codec refuses throws, which ends the test instead of letting it go on
// with a container that lacks the file.
std::string MakeContainer(int32_t format, const std::vector<StoredFile> &files) {
    WinSystemServices services;
    services.Initialize(0);
    auto *codec = new ContainerCodec;
    codec->Initialize(&services, format);
    codec->SetUserName("dupont");
    codec->SetRecipients("dr@cabinet.test");
    for (const StoredFile &f : files) {
        auto *data =
            static_cast<uint8_t *>(services.Allocate(static_cast<int32_t>(f.bytes.size())));
        std::copy(f.bytes.begin(), f.bytes.end(), data);
        FileInfo info;
        if (codec->AddFile(&info, data, static_cast<int32_t>(f.bytes.size()), f.name.c_str()) !=
            kOk)
            throw std::runtime_error("cannot add a test file");
    }
    uint8_t *block = nullptr;
    int32_t length = 0;
    codec->Save(&block, &length);
    std::string container(reinterpret_cast<char *>(block), static_cast<size_t>(length));
    void *raw = block;
    services.Free(&raw, length);
    codec->FreeFiles();
    delete codec;
    return container;
}

// What the full load of the container says the listing must be.
struct Expected {
    StatusCode status;
    std::vector<std::string> names;
};

Expected ByLoading(const std::string &container) {
    const LoadedContainer loaded = LoadContainer(container);
    Expected e{loaded.status, {}};
    for (const LoadedFile &f : loaded.files) e.names.push_back(f.name);
    // Loading a container without files succeeds, while the listing answers kNoFiles for it, so
    // the expected status is changed here. Names that loading found before it failed are dropped
    // below, because a failed listing gives none.
    if (e.status == kOk && e.names.empty()) e.status = kNoFiles;
    if (e.status != kOk) e.names.clear();
    return e;
}

class ContainerListing : public ::testing::Test {
protected:
    // Small keys, so that the key streams wrap inside the containers.
    ContainerListing() {
        // The master key stands at position 4000 of 4099, so 99 bytes are left before its stream
        // wraps. The user's key has 5003 - 17 = 4986 left, so the two streams wrap at different
        // places. The user's fields start as a copy of the master's and so keep the same year.
        KeyFileFields master;
        master.year = ws.year;
        master.keyLength = 4099;
        master.position = 4000;
        ws.keys.WriteKey(master);
        KeyFileFields user = master;
        user.name = "bench";
        user.keyLength = 5003;
        user.position = 17;
        user.seed = 9;
        ws.keys.WriteKey(user);
    }

    // Enciphers the container for "bench" and lists it.
    Expected List(const std::string &container) {
        const std::string path = ws.work / "listed.vmz";
        WriteAttachment(path, container, "bench", ws.keys.Path());
        Expected got{kOk, {}};
        got.status = velmarix::cli::ReadStoredNames(path, ws.keys.Path(), &got.names);
        return got;
    }

    // The expected side loads the plain container and the other side lists the enciphered file, so
    // a mistake in deciphering a piece at its place shows as a difference.
    void ExpectSame(const std::string &container, const std::string &what) {
        const Expected want = ByLoading(container);
        const Expected got = List(container);
        EXPECT_EQ(got.status, want.status) << what;
        EXPECT_EQ(got.names, want.names) << what;
    }

    AttachmentWorkspace ws;
};

TEST_F(ContainerListing, NamesInStoredOrderAsLoadingGivesThem) {
    std::vector<StoredFile> many;
    for (int i = 0; i < 400; ++i) {
        // Lengths run from 150 to 549: file 10 has 150 + 370 = 520 bytes, file 11 has 150 + 407 %
        // 400 = 157. Over 400 files each remainder comes up once, so the contents total 139800
        // bytes, many times the length of either key.
        many.push_back({"note-" + std::to_string(i) + ".txt",
                        std::string(150 + (i * 37) % 400, static_cast<char>('a' + i % 26))});
    }
    const struct {
        const char *what;
        int32_t format;
        std::vector<StoredFile> files;
    } cases[] = {
        {"one stored file", 1, {{"report.txt", "Glycemie 0,92 g/l\r\n"}}},
        {"duplicates and an empty file",
         1,
         {{"a.txt", "first"}, {"b.bin", ""}, {"a.txt", "second"}}},
        {"compressed", 2, {{"report.txt", std::string(9000, 'x')}, {"radio.bin", "\x01\x02\x03"}}},
        {"400 files over several deciphered pieces, stored", 1, many},
        {"400 files over several deciphered pieces, compressed", 2, many},
    };
    for (const auto &c : cases) ExpectSame(MakeContainer(c.format, c.files), c.what);
}

TEST_F(ContainerListing, ContainerCutAnywhereGivesTheLoadStatus) {
    const std::string full =
        MakeContainer(2, {{"compte-rendu.txt", std::string(300, 'r')}, {"b.bin", "xyz"}});
    // The expected status is worked out by loading for each cut, so the test does not need to know
    // where one status gives way to the next. Cuts inside a file's bytes matter too: the listing
    // does not read those bytes, but it must still notice that some are missing.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        ExpectSame(full.substr(0, cut), "cut at " + std::to_string(cut));
    }
}

TEST_F(ContainerListing, LayersThatDoNotOpenGiveTheirStatus) {
    std::vector<std::string> names{"left alone"};
    EXPECT_EQ(velmarix::cli::ReadStoredNames(ws.work / "missing.vmz", ws.keys.Path(), &names),
              kFileNotFound);
    EXPECT_TRUE(names.empty());
    WriteText(ws.work / "short.vmz", std::string(447, 'x'));
    EXPECT_EQ(velmarix::cli::ReadStoredNames(ws.work / "short.vmz", ws.keys.Path(), &names),
              kBadArmour);

    const std::string container = MakeContainer(1, {{"a.txt", "abc"}});
    const std::string path = ws.work / "listed.vmz";
    WriteAttachment(path, container, "bench", ws.keys.Path());
    std::string badVersion = ReadText(path);
    badVersion[3] = 2;  // the outer header's version, big-endian
    // The changed copy goes to a file of its own, so path still holds the sound attachment for the
    // check with missing keys below.
    WriteText(ws.work / "version.vmz", badVersion);
    EXPECT_EQ(velmarix::cli::ReadStoredNames(ws.work / "version.vmz", ws.keys.Path(), &names),
              kBadHeaderVersion);

    KeyFolder otherKeys;
    EXPECT_EQ(velmarix::cli::ReadStoredNames(path, otherKeys.Path(), &names), kKeyFileMissing);
    EXPECT_TRUE(names.empty());
}

TEST_F(ContainerListing, KeyLengthsNoSeekReachesGiveMinus8AsDecipheringDoes) {
    const std::string path = ws.work / "listed.vmz";
    WriteAttachment(path, MakeContainer(1, {{"a.txt", "abc"}}), "bench", ws.keys.Path());
    const Bytes file = ReadFileBytes(path);
    // The outer layer's key, then the inner one's: a key length whose last
    // bytes lie past what a 32-bit seek reaches.
    for (const char *key : {"bench", "Master"}) {
        const std::string keyPath = ws.keys.KeyPath(key, ws.year);
        const Bytes original = ReadFileBytes(keyPath);
        Bytes patched = original;
        // Read big-endian this is 0x7fffff30, 207 below the largest signed 32-bit number. The key
        // file's header comes before the key bytes, which pushes the last of them beyond that
        // number.
        const uint8_t tooLong[] = {0x7f, 0xff, 0xff, 0x30};
        std::copy(tooLong, tooLong + 4, patched.begin() + offsetof(KeyHeader, keyLength));
        WriteFileBytes(keyPath, patched);

        uint8_t *plain = nullptr;
        int32_t length = 0;
        EXPECT_EQ(decrypterbinaireMem2(file.data(), static_cast<int32_t>(file.size()), &plain,
                                       &length, ws.keys.Path().c_str(), 0),
                  kBadKeyPosition)
            << key;
        std::vector<std::string> names{"left alone"};
        EXPECT_EQ(velmarix::cli::ReadStoredNames(path, ws.keys.Path(), &names), kBadKeyPosition)
            << key;
        EXPECT_TRUE(names.empty()) << key;
        // Puts the key back, so that the second round fails on Master alone. With bench still
        // spoilt, deciphering would stop at the outer layer and not reach the inner key.
        WriteFileBytes(keyPath, original);
    }
}

}  // namespace
