// The two-layer cores for byte buffers: layout and key file movement, the
// trace lines, failures, and keys of an earlier year.
#include "engine/cipher/crypt_cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/services/system_services.h"
#include "tests/cipher/message_fixture.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::FixedYear;
using test::KeyFolder;

// Exercises the two-layer enciphering and deciphering cores on byte buffers, using key files in a
// folder of its own and a pinned year. Crypt and Decrypt wrap the cores through RunCore, which
// copies the block handed out, frees it and returns a CoreResult, so the tests compare plain
// values. Enciphering puts the Master layer on first and the user's layer around it, and
// deciphering takes them off in the reverse order. Enciphering advances the key files, so tests
// read headers or a snapshot before a call and compare them afterwards.
struct CoreResult {
    StatusCode status;
    Bytes bytes;
    bool handedOut;
};

// Runs a core and keeps what it handed out (freeing the block).
template <typename Core>
CoreResult RunCore(Core core) {
    // Starting from null and 0 means a core that fails without touching its outputs is seen as
    // having handed out nothing.
    uint8_t *block = nullptr;
    int32_t length = 0;
    CoreResult r;
    r.status = core(&block, &length);
    // Noted before the block is freed. It tells a null block from one of zero length, since bytes
    // is empty in both cases.
    r.handedOut = block != nullptr;
    if (block != nullptr) r.bytes.assign(block, block + length);
    WinSystemServices services;
    // Free takes the address of a void pointer, so a copy of the block pointer is passed. The
    // bytes have been copied out by now, and this also runs when the block is null.
    void *raw = block;
    services.Free(&raw, length);
    return r;
}

// The key year is not an argument: it comes from the clock, so the caller needs a FixedYear in
// force. The folder must end with its separator.
CoreResult Crypt(const Bytes &data, const std::string &user, const std::string &folder,
                 int32_t trace = 0) {
    return RunCore([&](uint8_t **block, int32_t *length) {
        return crypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), block, length,
                                  user.c_str(), folder.c_str(), trace);
    });
}

// Takes no user, because the name of the outer key is read from the layer's own header.
CoreResult Decrypt(const Bytes &data, const std::string &folder, int32_t trace = 0) {
    return RunCore([&](uint8_t **block, int32_t *length) {
        return decrypterbinaireMem2(data.data(), static_cast<int32_t>(data.size()), block, length,
                                    folder.c_str(), trace);
    });
}

class CryptCoresTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.WritePair("dupont", kYear); }
    static constexpr int32_t kYear = 2026;
    // Pinned because the expected trace contains the literal names Master.126 and dupont.126,
    // which belong to 2026.
    FixedYear clock_{kYear};
    KeyFolder keys_;
};

TEST_F(CryptCoresTest, TwoLayersAroundTheDataAndBothKeysAdvance) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}}) {
        SCOPED_TRACE(n);
        // Read again in each round, since the key files carry on from where the previous round
        // left them.
        const KeyHeader master = keys_.Header("Master", kYear);
        const KeyHeader user = keys_.Header("dupont", kYear);
        const Bytes data = test::SeededBytes(3, n);
        CoreResult sealed = Crypt(data, "dupont", keys_.Path());
        ASSERT_EQ(sealed.status, kOk);
        // Each layer adds a 224-byte header, so 1000 bytes become 1224 under Master and 1448 under
        // the user's key. Empty data still gives 448 bytes.
        ASSERT_EQ(sealed.bytes.size(), n + 448);
        const KeyHeader outer = test::ParseHeader(sealed.bytes.data());
        EXPECT_EQ(std::string(outer.name, 6), "dupont");
        // The header records where the layer's key bytes start, that is the position before this
        // encryption moved it.
        EXPECT_EQ(outer.position, user.position);

        const KeyHeader masterAfter = keys_.Header("Master", kYear);
        const KeyHeader userAfter = keys_.Header("dupont", kYear);
        EXPECT_EQ(masterAfter.messageCount, master.messageCount + 1);
        EXPECT_EQ(userAfter.messageCount, user.messageCount + 1);
        // Master covers only the data, while the user's key also covers the 224-byte inner header:
        // for n = 1000 they move by 1000 and 1224, wrapping at the key length of 4096. With n = 0
        // the Master position stays put, though its message count still rises.
        EXPECT_EQ(masterAfter.position, static_cast<int32_t>((master.position + n) % 4096));
        EXPECT_EQ(userAfter.position, static_cast<int32_t>((user.position + n + 224) % 4096));

        const auto before = keys_.Snapshot();
        const Bytes copy = sealed.bytes;
        CoreResult opened = Decrypt(sealed.bytes, keys_.Path());
        ASSERT_EQ(opened.status, kOk);
        EXPECT_EQ(opened.bytes, data);
        EXPECT_EQ(sealed.bytes, copy) << "the input changed";
        EXPECT_EQ(keys_.Snapshot(), before) << "deciphering wrote a key file";
    }
}

TEST_F(CryptCoresTest, TraceLines) {
    const std::string masterPath = keys_.KeyPath("Master", kYear);
    const std::string userPath = keys_.KeyPath("dupont", kYear);
    ::testing::internal::CaptureStdout();
    CoreResult sealed = Crypt(Bytes(800, 1), "dupont", keys_.Path(), 1);
    const std::string cryptTrace = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sealed.status, kOk);
    // The sizes traced are those after each layer: 800 + 224 = 1024 for Master, then 1024 + 224 =
    // 1248 for the user.
    EXPECT_EQ(cryptTrace, "Master Key: " + masterPath + "\nCrypt datalen2: 1024\n" +
                              "GetKeyComment: $VELMARIX initial, clef v1 Master.126 MID 1\r\n\n" +
                              "User Key: " + userPath + "\nCrypt datalen: 1248\n" +
                              "GetKeyComment: $VELMARIX initial, clef v1 dupont.126 MID 1\r\n\n" +
                              "End of encoding process\n");

    ::testing::internal::CaptureStdout();
    // Here the sizes are what remains after each layer is removed: 1248 - 224 = 1024, then 800.
    CoreResult opened = Decrypt(sealed.bytes, keys_.Path(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VELMARIX DECRYPTAGE - v1.01 - KESTOR\nUnCrypt datalen2: 1024\n"
              "UnCrypt datalen: 800\n");
    EXPECT_EQ(opened.status, kOk);

    // A key length of 0 leaves no valid position. This replaces the Master file, so the run stops
    // at the first layer: no user key line appears, but the closing line is still printed.
    test::KeyFileFields broken;
    broken.year = kYear;
    broken.keyLength = 0;
    keys_.WriteKey(broken);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Crypt(Bytes(8, 1), "dupont", keys_.Path(), 1).status, kBadKeyPosition);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Master Key: " + masterPath +
                  "\nVELMARIX ERR - Crypt (Master) failed \n\rEnd of encoding process\n");

    ::testing::internal::CaptureStdout();
    // The Master file is still broken, so this checks that a failing run prints nothing either
    // when the trace is off.
    Crypt(Bytes(8, 1), "dupont", keys_.Path(), 0);
    Decrypt(sealed.bytes, keys_.Path(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(CryptCoresTest, EncipheringFailures) {
    // Repeated separators still name the same folder, so only the length of the path can cause the
    // failure.
    const std::string tooLong = keys_.Path() + std::string(240, '/');  // same folder, 255+ chars
    struct FailCase {
        const char *what;
        std::string user;
        std::string folder;
        StatusCode status;
    };
    // Folder and file name are joined as they are, so without the separator the path points beside
    // the folder and no key is found.
    const std::string noSeparator = keys_.Path().substr(0, keys_.Path().size() - 1);
    const FailCase cases[] = {
        {"missing user key", "martin", keys_.Path(), kFileNotFound},
        {"folder without its separator", "dupont", noSeparator, kFileNotFound},
        {"key path longer than the path buffer", "dupont", tooLong, kGeneralFailure},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Matters most for the missing user key: Master exists there, and would have advanced if
        // the user's key were only looked for after the first layer.
        const auto before = keys_.Snapshot();
        CoreResult r = Crypt(Bytes(10, 2), c.user, c.folder);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.handedOut);
        EXPECT_EQ(keys_.Snapshot(), before) << "no key file advances for a refused job";
    }
    // The opposite case, with the user's key present and Master gone: the user's file must stay as
    // it was, byte for byte.
    std::remove(keys_.KeyPath("Master", kYear).c_str());
    const Bytes userFile = keys_.ReadKeyFile("dupont", kYear);
    EXPECT_EQ(Crypt(Bytes(10, 2), "dupont", keys_.Path()).status, kFileNotFound);
    EXPECT_EQ(keys_.ReadKeyFile("dupont", kYear), userFile);
}

TEST_F(CryptCoresTest, DecipheringFailures) {
    CoreResult sealed = Crypt(Bytes(10, 2), "dupont", keys_.Path());
    ASSERT_EQ(sealed.status, kOk);
    Bytes otherUser = sealed.bytes;
    otherUser[48] = 'X';  // "Xupont": no such key file, even where names ignore case
    struct FailCase {
        const char *what;
        Bytes data;
        std::string folder;
        StatusCode status;
    };
    // 223 bytes is one short of a header. 230 bytes passes the outer layer but leaves 6, too few
    // for the inner header, so the same status comes from the second step.
    const FailCase cases[] = {
        {"223 bytes", Bytes(sealed.bytes.begin(), sealed.bytes.begin() + 223), keys_.Path(),
         kBadArmour},
        {"outer key absent", otherUser, keys_.Path(), kKeyFileMissing},
        {"key folder longer than 254 characters", sealed.bytes, std::string(300, 'k'),
         kGeneralFailure},
        {"only the outer layer", Bytes(sealed.bytes.begin(), sealed.bytes.begin() + 230),
         keys_.Path(), kBadArmour},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        CoreResult r = Decrypt(c.data, c.folder);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.handedOut);
    }
    // Called directly because Decrypt takes its length from the buffer's size and cannot pass a
    // negative one.
    uint8_t *block = nullptr;
    int32_t length = 0;
    EXPECT_EQ(
        decrypterbinaireMem2(sealed.bytes.data(), -1, &block, &length, keys_.Path().c_str(), 0),
        kBadArmour);
}

// The releasing forms give the same results as the two cores, free the
// caller's input once the first layer is made or removed, and leave it to
// the caller when they fail before that.
TEST_F(CryptCoresTest, ReleasingFormsFreeTheInputAfterTheFirstLayerOnly) {
    WinSystemServices services;
    // The block has to come from the services' allocator, since the releasing forms free it
    // themselves.
    auto held = [&](const Bytes &bytes) {
        auto block = std::make_unique<OwnedBlock<uint8_t>>(&services);
        block->data = static_cast<uint8_t *>(services.Allocate(static_cast<int32_t>(bytes.size())));
        std::copy(bytes.begin(), bytes.end(), block->data);
        block->length = static_cast<int32_t>(bytes.size());
        return block;
    };
    const Bytes data = test::SeededBytes(5, 3000);
    auto input = held(data);
    CoreResult sealed = RunCore([&](uint8_t **block, int32_t *length) {
        return EncipherReleasingInput(input.get(), block, length, "dupont", keys_.Path().c_str(),
                                      0);
    });
    ASSERT_EQ(sealed.status, kOk);
    // A null pointer is how the caller sees that the input was released.
    EXPECT_EQ(input->data, nullptr);
    EXPECT_EQ(Decrypt(sealed.bytes, keys_.Path()).bytes, data);

    auto layered = held(sealed.bytes);
    CoreResult opened = RunCore([&](uint8_t **block, int32_t *length) {
        return DecipherReleasingInput(layered.get(), block, length, keys_.Path().c_str(), 0);
    });
    ASSERT_EQ(opened.status, kOk);
    EXPECT_EQ(opened.bytes, data);
    EXPECT_EQ(layered->data, nullptr);

    // Failing before the first layer: the input is the caller's as it was.
    auto kept = held(data);
    const std::string noSeparator = keys_.Path().substr(0, keys_.Path().size() - 1);
    EXPECT_EQ(RunCore([&](uint8_t **block, int32_t *length) {
                  return EncipherReleasingInput(kept.get(), block, length, "dupont",
                                                noSeparator.c_str(), 0);
              }).status,
              kFileNotFound);
    // An assertion rather than an expectation, because the next line reads through the pointer.
    ASSERT_NE(kept->data, nullptr);
    EXPECT_EQ(Bytes(kept->data, kept->data + kept->length), data);

    Bytes otherUser = sealed.bytes;
    // Changes the first letter of the name in the outer header, so the failure comes before any
    // layer is removed.
    otherUser[48] = 'X';
    auto unopened = held(otherUser);
    EXPECT_EQ(RunCore([&](uint8_t **block, int32_t *length) {
                  return DecipherReleasingInput(unopened.get(), block, length, keys_.Path().c_str(),
                                                0);
              }).status,
              kKeyFileMissing);
    ASSERT_NE(unopened->data, nullptr);
    EXPECT_EQ(Bytes(unopened->data, unopened->data + unopened->length), otherUser);

    // No user key: refused before the first layer too, the input kept.
    auto refused = held(data);
    EXPECT_EQ(RunCore([&](uint8_t **block, int32_t *length) {
                  return EncipherReleasingInput(refused.get(), block, length, "martin",
                                                keys_.Path().c_str(), 0);
              }).status,
              kFileNotFound);
    ASSERT_NE(refused->data, nullptr);
    EXPECT_EQ(Bytes(refused->data, refused->data + refused->length), data);
}

// Stands outside the fixture because it needs keys for two years and changes the clock midway.
TEST(CryptCoresYears, DataOfAnEarlierYearDecryptsWithThatYearsKeys) {
    KeyFolder keys;
    keys.WritePair("dupont", 2025);
    keys.WritePair("dupont", 2026);
    const Bytes data = test::SeededBytes(9, 333);
    CoreResult sealed;
    {
        // Confined to this block so that the 2025 clock is gone before the 2026 one is set.
        FixedYear year(2025);
        sealed = Crypt(data, "dupont", keys.Path());
    }
    ASSERT_EQ(sealed.status, kOk);
    // Only the 2025 Master was used, which shows that enciphering picks its key by the clock.
    EXPECT_EQ(keys.Header("Master", 2025).messageCount, 1);
    EXPECT_EQ(keys.Header("Master", 2026).messageCount, 0);
    // The clock now says 2026 and both years' keys are present, so success means the year is taken
    // from the layer and not from the clock.
    FixedYear year(2026);
    CoreResult opened = Decrypt(sealed.bytes, keys.Path());
    ASSERT_EQ(opened.status, kOk);
    EXPECT_EQ(opened.bytes, data);
}

}  // namespace
}  // namespace velmarix
