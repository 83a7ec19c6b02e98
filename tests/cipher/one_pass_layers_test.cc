// The one-pass two layers (in a new block, in place and streamed) against
// two plain MessageCipher layers made one after the other: the same bytes, the same comments and
// the same key files afterwards, and both removed again, over lengths around the key stream's 256
// KiB pieces and key streams that wrap at the key's end.
#include "engine/cipher/two_layers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
#include "engine/services/system_services.h"
#include "tests/cipher/message_fixture.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::KeyFileFields;
using test::KeyFolder;

constexpr int32_t kYear = 2026;
// 262144 bytes, the size of the key stream's pieces; the case lengths are set just below, at and
// above it.
constexpr uint32_t kPiece = 256 * 1024;

struct Case {
    const char *what;
    uint32_t length;
    // The position is the offset in the key at which the layer's key stream starts; a stream that
    // reaches the key's end goes on from its beginning.
    int32_t masterKey, masterPosition;
    int32_t userKey, userPosition;
};

// The wrap cases follow from key length less position. A master key of 4096 at 4000 has 96 bytes
// left for a layer of 3000. A user key of kPiece + 400 at kPiece - 10 has 410 left, which lasts
// past the header and into the data. The key of 4099 at 4098 wraps after a single byte, and then
// over a hundred times more in 2 * kPiece + 7 bytes.
const Case kCases[] = {
    {"empty", 0, 4096, 0, 4096, 0},
    {"one byte", 1, 4096, 17, 4096, 4000},
    {"small", 100, 4096, 5, 4096, 9},
    {"a piece less one", kPiece - 1, 1 << 20, 3, 1 << 20, 11},
    {"a piece", kPiece, 1 << 20, 0, 1 << 20, 0},
    {"a piece and one", kPiece + 1, 1 << 20, 1000, 1 << 20, 77},
    {"across the piece boundary", 3 * kPiece + 333, 1 << 21, 12345, 1 << 21, 54321},
    {"master key wraps inside the layer", 3000, 4096, 4000, 1 << 16, 10},
    {"user key wraps inside its header", 500, 1 << 16, 10, 4096, 4000},
    {"user key wraps inside the data", kPiece + 50, 1 << 20, 0, kPiece + 400, kPiece - 10},
    {"both keys wrap, many times", 2 * kPiece + 7, 4099, 4098, 5003, 17},
    {"key shorter than a header", 300, 97, 96, 101, 3},
};

// GoogleTest finds this by argument lookup and prints the case's text in place of the struct's raw
// bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.what; }

// A case's text as a test name: its letters and digits.
std::string TestName(const char *what) {
    // GoogleTest refuses spaces in a parameter's name and needs the names in a suite to differ. "a
    // piece less one" becomes "apiecelessone", so two texts must not differ by spaces or
    // punctuation alone.
    std::string name;
    for (const char *p = what; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for negative values other than EOF.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

// A key folder holding the master key and dupont's key of a case.
void WriteKeys(const KeyFolder &keys, const Case &c) {
    // Count, seed, length and position are set apart for the two keys, so that mixing up the files
    // would show in the bytes or in the key files compared afterwards.
    KeyFileFields master;
    master.keyLength = c.masterKey;
    master.position = c.masterPosition;
    master.messageCount = 41;
    master.seed = 7;
    keys.WriteKey(master);
    KeyFileFields user = master;
    user.name = "dupont";
    user.keyLength = c.userKey;
    user.position = c.userPosition;
    user.messageCount = 8;
    user.seed = 9;
    keys.WriteKey(user);
}

// Plain bytes given a piece at a time, and the layers gathered as written.
struct MemorySource : PlainSource {
    // Keeps a reference, so the bytes given must outlive the source.
    explicit MemorySource(const Bytes &bytes) : bytes(bytes) {}
    StatusCode Read(uint8_t *out, uint32_t count) override {
        // A read past the end is refused whole: nothing is copied and used stays where it was.
        if (used + count > bytes.size()) return kShortSourceRead;
        std::memcpy(out, bytes.data() + used, count);
        used += count;
        return kOk;
    }
    const Bytes &bytes;
    size_t used = 0;
};
struct MemorySink : LayerSink {
    StatusCode Write(const uint8_t *data, uint32_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        return kOk;
    }
    Bytes bytes;
};

class OnePassLayers : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        services_.Initialize(0);
        cipher_.SetServices(&services_);
    }
    void TearDown() override { cipher_.Release(); }

    // One plain layer with the key file of name in keys.
    Bytes PlainLayer(const KeyFolder &keys, const std::string &name, const Bytes &data,
                     char *comment) {
        StdioFile file;
        file.SetServices(&services_);
        EXPECT_TRUE(file.SetPath(keys.KeyPath(name, kYear).c_str()));
        uint8_t *block = nullptr;
        int32_t length = 0;
        EXPECT_EQ(cipher_.Encrypt(data.data(), static_cast<uint32_t>(data.size()), &block, &length,
                                  &file),
                  kOk);
        // Copied before the block is freed; the comment is then read from the copy.
        Bytes layer(block, block + length);
        void *raw = block;
        services_.Free(&raw, length);
        file.Release();
        cipher_.LayerComment(comment, layer.data());
        return layer;
    }

    // Copies an engine block and frees it. Null with length 0 gives empty Bytes, which the empty
    // case relies on when it is deciphered.
    Bytes Take(uint8_t *block, int32_t length) {
        Bytes bytes(block, block + length);
        void *raw = block;
        services_.Free(&raw, length);
        return bytes;
    }

    test::FixedYear year_{kYear};
    WinSystemServices services_;
    MessageCipher cipher_;
};

TEST_P(OnePassLayers, SameBytesCommentsAndKeyFilesAsTwoPlainLayers) {
    const Case &c = GetParam();
    const Bytes data = test::SeededBytes(c.length + 1, c.length);
    // Enciphering changes the key files, so each of the four ways gets its own folder with the
    // same starting keys. With a shared folder the second way would start at a moved position and
    // give other bytes.
    KeyFolder plainKeys, onePassKeys, inPlaceKeys, streamedKeys;
    for (const KeyFolder *keys : {&plainKeys, &onePassKeys, &inPlaceKeys, &streamedKeys}) {
        WriteKeys(*keys, c);
    }

    char plainMaster[256] = {0}, plainUser[256] = {0};
    // The master layer is made first and the user layer goes over it, so the user's key stream
    // also covers the master layer's header.
    const Bytes inner = PlainLayer(plainKeys, "Master", data, plainMaster);
    const Bytes expected = PlainLayer(plainKeys, "dupont", inner, plainUser);

    char master[256] = {0}, user[256] = {0};
    uint8_t *out = nullptr;
    int32_t outLength = 0;
    ASSERT_EQ(EncipherTwoLayers(&services_, onePassKeys.Path().c_str(), "dupont", data.data(),
                                c.length, &out, &outLength, master, user, false),
              kOk);
    EXPECT_TRUE(Take(out, outLength) == expected) << "one pass differs from two layers";
    EXPECT_STREQ(master, plainMaster);
    EXPECT_STREQ(user, plainUser);

    // The caller leaves room for both headers in front of the data, but passes the data's length
    // alone. The room is filled with 0xEE, so a header byte that is never written would show in
    // the comparison.
    Bytes block(2 * kKeyHeaderSize, 0xEE);
    block.insert(block.end(), data.begin(), data.end());
    char inPlaceMaster[256] = {0}, inPlaceUser[256] = {0};
    ASSERT_EQ(EncipherTwoLayersInPlace(&services_, inPlaceKeys.Path().c_str(), "dupont",
                                       block.data(), c.length, inPlaceMaster, inPlaceUser, false),
              kOk);
    EXPECT_TRUE(block == expected) << "in place differs from two layers";
    EXPECT_STREQ(inPlaceMaster, plainMaster);

    MemorySource source(data);
    MemorySink sink;
    char streamedMaster[256] = {0}, streamedUser[256] = {0};
    ASSERT_EQ(EncipherTwoLayersStreamed(&services_, streamedKeys.Path().c_str(), "dupont", &source,
                                        c.length, &sink, streamedMaster, streamedUser, false),
              kOk);
    EXPECT_TRUE(sink.bytes == expected) << "streamed differs from two layers";
    // The source must be read to its end; an early stop would leave used short.
    EXPECT_EQ(source.used, data.size());
    EXPECT_STREQ(streamedUser, plainUser);

    for (const std::string name : {"Master", "dupont"}) {
        for (const KeyFolder *keys : {&onePassKeys, &inPlaceKeys, &streamedKeys}) {
            // Compares the files whole, so everything the plain layers changed in them must have
            // been changed in the same way by the other three.
            EXPECT_TRUE(keys->ReadKeyFile(name, kYear) == plainKeys.ReadKeyFile(name, kYear))
                << name;
        }
    }
}

TEST_P(OnePassLayers, RemovesWhatTwoPlainLayersMade) {
    const Case &c = GetParam();
    const Bytes data = test::SeededBytes(c.length + 2, c.length);
    KeyFolder keys;
    WriteKeys(keys, c);
    char comment[256];
    // Both layers write to the same comment buffer, whose content is not looked at here.
    const Bytes sealed =
        PlainLayer(keys, "dupont", PlainLayer(keys, "Master", data, comment), comment);
    // Taken after sealing, which updates the key file itself, so a later difference can only come
    // from deciphering.
    const Bytes keysBefore = keys.ReadKeyFile("dupont", kYear);
    // The decipher functions take no folder argument: they find the keys through the services, so
    // this must come first.
    ASSERT_EQ(services_.SetKeyFolder(keys.Path().c_str()), kOk);

    uint8_t *out = nullptr;
    int32_t outLength = 0;
    ASSERT_EQ(DecipherTwoLayers(&services_, sealed.data(), static_cast<uint32_t>(sealed.size()),
                                &out, &outLength, false),
              kOk);
    // An empty plaintext is a success with a null output, not an allocated block of length 0.
    EXPECT_EQ(out == nullptr, data.empty());
    EXPECT_TRUE(Take(out, outLength) == data);

    // A copy, because deciphering in place overwrites the buffer it is given.
    Bytes block = sealed;
    uint8_t *plain = nullptr;
    int32_t plainLength = 0;
    ASSERT_EQ(
        DecipherTwoLayersInPlace(&services_, block.data(), static_cast<uint32_t>(block.size()),
                                 &plain, &plainLength, false),
        kOk);
    // The plaintext lies in the caller's buffer behind both headers. It belongs to that buffer and
    // must not be freed on its own.
    EXPECT_EQ(plain, block.data() + 2 * kKeyHeaderSize);
    EXPECT_TRUE(Bytes(plain, plain + plainLength) == data);
    EXPECT_TRUE(keys.ReadKeyFile("dupont", kYear) == keysBefore) << "deciphering wrote a key";
}

INSTANTIATE_TEST_SUITE_P(Lengths, OnePassLayers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return TestName(info.param.what);
                         });

// Key files hurt after a pair of layers was made: the one pass answers as
// the user layer removed whole and then the master layer would, a failure
// of the user layer counting first (no "UnCrypt datalen2" line then), also
// when the master layer's failure is met first in the pass.
struct Damage {
    const char *what;
    // The two count from different points of the message: the master's stream starts at the data,
    // the user's at the master layer's header. That is why most user cuts begin with 224.
    int64_t masterCut, userCut;  // key bytes kept past the stream's start (< 0: all)
    bool masterMissing, userMissing, masterVersion;
};

constexpr int64_t kWhole = -1;
// In "master cut first, user cut later" the master key ends at data byte 131072 and the user key
// at 393216. The pass meets the master's failure first, yet must answer the user's, as removing
// the user layer whole would. The next case swaps the two places.
const Damage kDamages[] = {
    {"user key cut in its second piece", kWhole, 224 + kPiece + 10, false, false, false},
    {"user key cut, master key missing", kWhole, 224 + kPiece + 10, true, false, false},
    {"user key cut inside the master header", kWhole, 100, false, false, false},
    {"master key cut", kPiece / 2, kWhole, false, false, false},
    {"master cut first, user cut later", kPiece / 2, 224 + kPiece + kPiece / 2, false, false,
     false},
    {"user cut first, master cut later", kPiece + kPiece / 2, 224 + kPiece / 2, false, false,
     false},
    {"master version changed, user key cut", kWhole, 224 + 2 * kPiece, false, false, true},
    {"master version changed", kWhole, kWhole, false, false, true},
    {"master key missing", kWhole, kWhole, true, false, false},
    {"user key missing", kWhole, kWhole, false, true, false},
};

void PrintTo(const Damage &d, std::ostream *out) { *out << d.what; }

class HurtKeys : public ::testing::TestWithParam<Damage> {};

TEST_P(HurtKeys, DecipheringAnswersAsTwoLayersOneAfterTheOther) {
    const Damage &d = GetParam();
    test::FixedYear year(kYear);
    WinSystemServices services;
    services.Initialize(0);
    KeyFolder keys;
    // The layers need about 786 thousand key bytes and the keys hold 2097152, so neither stream
    // wraps. A cut key therefore fails where it was cut. Each cut in the table lies inside the
    // layer.
    const Case c = {"", 3 * kPiece + 5, 1 << 21, 1000, 1 << 21, 3000};
    WriteKeys(keys, c);
    const Bytes data = test::SeededBytes(3, c.length);
    char master[256], user[256];
    uint8_t *out = nullptr;
    int32_t outLength = 0;
    ASSERT_EQ(EncipherTwoLayers(&services, keys.Path().c_str(), "dupont", data.data(), c.length,
                                &out, &outLength, master, user, false),
              kOk);
    Bytes sealed(out, out + outLength);
    void *raw = out;
    services.Free(&raw, outLength);
    // The version's low byte, as the master layer's header holds it
    // (big-endian), under the user layer.
    if (d.masterVersion) sealed[kKeyHeaderSize + 3] ^= 0x02;

    // Missing goes before cut, and kWhole leaves the file alone. A cut keeps the file's header,
    // the key up to the stream's start and cut bytes more: for the master, cut at kPiece / 2, that
    // is 1000 + 131072 key bytes.
    auto hurt = [&](const char *name, int64_t cut, bool missing, int32_t start) {
        const std::string path = keys.KeyPath(name, kYear);
        if (missing) {
            std::remove(path.c_str());
        } else if (cut != kWhole) {
            Bytes bytes = keys.ReadKeyFile(name, kYear);
            bytes.resize(static_cast<size_t>(kKeyHeaderSize + start + cut));
            test::WriteFileBytes(path, bytes);
        }
    };
    // The starts are the positions from before enciphering, with which these layers were made, not
    // the later ones now in the key files.
    hurt("Master", d.masterCut, d.masterMissing, c.masterPosition);
    hurt("dupont", d.userCut, d.userMissing, c.userPosition);
    ASSERT_EQ(services.SetKeyFolder(keys.Path().c_str()), kOk);

    // The two layers removed one after the other, as MessageCipher does.
    MessageCipher cipher;
    cipher.SetServices(&services);
    // The output expected from the one pass, built from what the plain layers do: the datalen2
    // line belongs there only if the user layer came off.
    std::string lines;
    uint8_t *inner = nullptr, *plain = nullptr;
    int32_t innerLength = 0, plainLength = 0;
    StatusCode expected =
        cipher.Decrypt(sealed.data(), static_cast<uint32_t>(sealed.size()), &inner, &innerLength);
    if (expected == kOk) {
        lines = "UnCrypt datalen2: " + std::to_string(innerLength) + "\n";
        expected = cipher.Decrypt(inner, static_cast<uint32_t>(innerLength), &plain, &plainLength);
    }
    if (expected == kOk) lines += "UnCrypt datalen: " + std::to_string(plainLength) + "\n";
    raw = inner;
    services.Free(&raw, innerLength);
    raw = plain;
    services.Free(&raw, plainLength);
    // Guards the table: a cut placed past the bytes in use would leave both ways succeeding and
    // test no failure.
    ASSERT_NE(expected, kOk) << "the damage hurts nothing";

    ::testing::internal::CaptureStdout();
    const StatusCode status = DecipherTwoLayers(
        &services, sealed.data(), static_cast<uint32_t>(sealed.size()), &out, &outLength, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), lines);
    EXPECT_EQ(status, expected);
    // out still held the old pointer from enciphering, so null here shows that the failed call
    // cleared it.
    EXPECT_EQ(out, nullptr);

    ::testing::internal::CaptureStdout();
    uint8_t *inPlace = nullptr;
    int32_t inPlaceLength = 0;
    // Works directly on sealed and may change it, so this must stay the last use of those bytes.
    EXPECT_EQ(
        DecipherTwoLayersInPlace(&services, sealed.data(), static_cast<uint32_t>(sealed.size()),
                                 &inPlace, &inPlaceLength, true),
        expected);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), lines);
    EXPECT_EQ(inPlace, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damages, HurtKeys, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &info) {
                             return TestName(info.param.what);
                         });

}  // namespace
}  // namespace velmarix
