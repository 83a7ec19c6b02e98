// Key folders and key files that are missing, unreadable or damaged, for
// every way the library enciphers (a message, an attachment's data) and
// deciphers: each answers its failure status and leaves every key file
// exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/cipher/crypt_cores.h"
#include "engine/cipher/message_operations.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::KeyFileFields;
using test::KeyFolder;

constexpr int32_t kKeyLength = 40;  // every layer below reads the whole key
const std::string kMessage = "Bilan lipidique: cholesterol total 1,92 g/l";

StatusCode EncipherMessage(const std::string &keyFolder) {
    char *text = nullptr;
    const StatusCode status =
        EncryptMessagePerso(kMessage.c_str(), &text, "dupont", keyFolder.c_str(), "a", "", "", "");
    ReleaseText(text);
    return status;
}

StatusCode EncipherData(const std::string &keyFolder) {
    uint8_t *out = nullptr;
    int32_t length = 0;
    const StatusCode status = crypterbinaireMem2(reinterpret_cast<const uint8_t *>(kMessage.data()),
                                                 static_cast<int32_t>(kMessage.size()), &out,
                                                 &length, "dupont", keyFolder.c_str(), 0);
    WinSystemServices services;
    void *block = out;
    services.Free(&block, length);
    return status;
}

struct Encipherer {
    const char *what;
    StatusCode (*run)(const std::string &keyFolder);
};
const Encipherer kEncipherers[] = {
    {"message", EncipherMessage},
    {"data", EncipherData},
};

// What was enciphered with intact keys, to decipher once the keys are hurt.
struct Sealed {
    std::string message;
    Bytes data;
};

Sealed SealBoth(const std::string &keyFolder) {
    Sealed sealed;
    char *text = nullptr;
    EXPECT_EQ(
        EncryptMessagePerso(kMessage.c_str(), &text, "dupont", keyFolder.c_str(), "a", "", "", ""),
        kOk);
    if (text != nullptr) sealed.message = text;
    ReleaseText(text);
    uint8_t *out = nullptr;
    int32_t length = 0;
    EXPECT_EQ(crypterbinaireMem2(reinterpret_cast<const uint8_t *>(kMessage.data()),
                                 static_cast<int32_t>(kMessage.size()), &out, &length, "dupont",
                                 keyFolder.c_str(), 0),
              kOk);
    if (out != nullptr) sealed.data.assign(out, out + length);
    WinSystemServices services;
    void *block = out;
    services.Free(&block, length);
    return sealed;
}

// The two decipherings of what SealBoth made; both statuses.
std::vector<StatusCode> DecipherBoth(const Sealed &sealed, const std::string &keyFolder) {
    char *plain = nullptr;
    const StatusCode message = DecryptMessage(sealed.message.c_str(), &plain, keyFolder.c_str());
    if (message == kOk) {
        EXPECT_EQ(std::string(plain), kMessage);
    }
    ReleaseText(plain);
    uint8_t *out = nullptr;
    int32_t length = 0;
    const StatusCode data =
        decrypterbinaireMem2(sealed.data.data(), static_cast<int32_t>(sealed.data.size()), &out,
                             &length, keyFolder.c_str(), 0);
    WinSystemServices services;
    void *block = out;
    services.Free(&block, length);
    return {message, data};
}

class KeyFileFaults : public ::testing::Test {
protected:
    void SetUp() override { keys.WritePair("dupont", year, kKeyLength); }

    // Every encipherer answers `status` and leaves every key file byte for
    // byte as it was, also when the user's key file is the one at fault:
    // both key files are checked before the master layer is made.
    void ExpectEncipheringFails(const std::string &folder, StatusCode status) {
        for (const Encipherer &e : kEncipherers) {
            SCOPED_TRACE(e.what);
            const auto before = keys.Snapshot();
            EXPECT_EQ(e.run(folder), status);
            EXPECT_TRUE(keys.Snapshot() == before) << "a key file changed";
        }
    }
    void ExpectDecipheringFails(const Sealed &sealed, const std::string &folder,
                                StatusCode status) {
        const auto before = keys.Snapshot();
        EXPECT_EQ(DecipherBoth(sealed, folder), (std::vector<StatusCode>{status, status}));
        EXPECT_TRUE(keys.Snapshot() == before) << "a key file changed";
    }
    std::string Path(const std::string &name) const { return keys.KeyPath(name, year); }

    KeyFolder keys;
    int32_t year = test::CurrentYear();
};

TEST_F(KeyFileFaults, MissingAndUnreadableFoldersAndFiles) {
    const Sealed sealed = SealBoth(keys.Path());
    const std::string nowhere = keys.Path() + "nowhere/";
    ExpectEncipheringFails(nowhere, kFileNotFound);
    ExpectDecipheringFails(sealed, nowhere, kKeyFileMissing);

    // A key folder that is a plain file, and one without its Clefs folder.
    const std::string plainFile = keys.Path() + "folder-file";
    test::WriteFileBytes(plainFile, Bytes(10, 'x'));
    ExpectEncipheringFails(plainFile + "/", kFileNotFound);
    ExpectDecipheringFails(sealed, plainFile + "/", kKeyFileMissing);
    fs::create_directory(keys.Path() + "empty");
    ExpectEncipheringFails(keys.Path() + "empty/", kFileNotFound);
    ExpectDecipheringFails(sealed, keys.Path() + "empty/", kKeyFileMissing);

    for (const char *name : {"Master", "dupont"}) {
        SCOPED_TRACE(name);
        const Bytes intact = test::ReadFileBytes(Path(name));
        fs::remove(Path(name));
        ExpectEncipheringFails(keys.Path(), kFileNotFound);
        ExpectDecipheringFails(sealed, keys.Path(), kKeyFileMissing);
        // A folder where the key file should be: it opens, but reads nothing.
        fs::create_directory(Path(name));
        ExpectEncipheringFails(keys.Path(), kGeneralFailure);
        ExpectDecipheringFails(sealed, keys.Path(), kGeneralFailure);
        fs::remove(Path(name));
        test::WriteFileBytes(Path(name), intact);
    }
    EXPECT_EQ(DecipherBoth(sealed, keys.Path()), (std::vector<StatusCode>{kOk, kOk}));
}

// Cut anywhere in its header or its key bytes, a key file is refused as it
// is and stays as it is.
TEST_F(KeyFileFaults, TruncatedAtEveryOffsetOfTheHeaderAndTheKey) {
    const Sealed sealed = SealBoth(keys.Path());
    for (const char *name : {"Master", "dupont"}) {
        const Bytes intact = test::ReadFileBytes(Path(name));
        for (size_t cut = 0; cut < intact.size(); ++cut) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            test::WriteFileBytes(Path(name), Bytes(intact.begin(), intact.begin() + cut));
            ExpectEncipheringFails(keys.Path(), kGeneralFailure);
            ExpectDecipheringFails(sealed, keys.Path(), kGeneralFailure);
            if (HasFailure()) return;  // one cut's report is enough
        }
        test::WriteFileBytes(Path(name), intact);
    }
}

// Headers that are whole but cannot be used to encipher.
TEST_F(KeyFileFaults, HeadersThatCannotEncipher) {
    struct Case {
        const char *what;
        void (*change)(KeyFileFields &);
        StatusCode status;
    };
    const Case cases[] = {
        {"position equal to the key length", [](KeyFileFields &s) { s.position = s.keyLength; },
         kBadKeyPosition},
        {"position past the key length", [](KeyFileFields &s) { s.position = s.keyLength + 7; },
         kBadKeyPosition},
        {"key length 0", [](KeyFileFields &s) { s.keyLength = 0; }, kBadKeyPosition},
        {"header of version 2", [](KeyFileFields &s) { s.version = 2; }, kBadHeaderVersion},
    };
    for (const char *name : {"Master", "dupont"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            keys.WritePair("dupont", year, kKeyLength);
            KeyFileFields fields;
            fields.name = name;
            fields.year = year;
            fields.keyLength = kKeyLength;
            fields.seed =
                (std::string(name) == "Master" ? 1000u : 2000u) + static_cast<uint32_t>(year);
            c.change(fields);
            keys.WriteKey(fields);
            ExpectEncipheringFails(keys.Path(), c.status);
        }
    }
}

// A user key file cut short within its key bytes: a layer that stays before
// the cut is made as always; one whose stream would reach past it is
// refused before the master layer, and no key file changes.
TEST_F(KeyFileFaults, UserKeyCutShortRefusesOnlyLayersReachingTheCut) {
    KeyFileFields fields;
    fields.name = "dupont";
    fields.year = year;
    fields.keyLength = 4096;
    fields.writtenKeyBytes = 1000;
    keys.WriteKey(fields);
    KeyFileFields master = fields;
    master.name = "Master";
    master.writtenKeyBytes = -1;
    keys.WriteKey(master);
    EXPECT_EQ(EncipherData(keys.Path()), kOk);  // 224 + 43 key bytes of 1000
    EXPECT_EQ(keys.Header("dupont", year).messageCount, 1);
    uint8_t *out = nullptr;
    int32_t length = 0;
    const Bytes big(900, 'b');  // 224 + 900 from position 267: past the cut
    const auto before = keys.Snapshot();
    EXPECT_EQ(crypterbinaireMem2(big.data(), static_cast<int32_t>(big.size()), &out, &length,
                                 "dupont", keys.Path().c_str(), 0),
              kGeneralFailure);
    WinSystemServices services;
    void *block = out;
    services.Free(&block, length);
    EXPECT_TRUE(keys.Snapshot() == before) << "a key file changed";
}

}  // namespace
}  // namespace velmarix
