// The armour codec, which writes and reads whole groups and lines at a
// time, against a plain symbol-at-a-time coder written here: every length
// from 0 to 300 and seeded random data, then decoding of those blocks after
// seeded damage (bytes inserted, removed or changed anywhere between the
// markers), which must give the same status and the same bytes.
#include "engine/cipher/armour_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/cipher/armour_fixture.h"
#include "tests/support/failing_services.h"

namespace velmarix {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex8(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 15];
    return out;
}

uint32_t ReferenceCheck(const Bytes &data) {
    uint32_t value = 0xFFFFFFFFu;
    for (uint8_t b : data) value ^= b;
    return value;
}

// The block as Encode writes it, for a CR LF line end.
std::string ReferenceEncode(const Bytes &data) {
    std::string symbols = Hex8(static_cast<uint32_t>(data.size()));
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (i + k < data.size() ? data[i + k] : 0u);
        for (int shift = 0; shift < 24; shift += 6) symbols += kArmourAlphabet[(v >> shift) & 63];
    }
    symbols += Hex8(ReferenceCheck(data));
    std::string text = "#BINASCII1#\r\n";
    for (size_t i = 0; i < symbols.size(); i += 60) {
        if (i > 0) text += "\r\n";
        text += symbols.substr(i, 60);
    }
    text += "\r\n#ENDBINASCII1#\r\n";
    if (symbols.size() % 60 == 0) text += "  ";
    return text;
}

int SymbolValue(char c) {
    const char *at = std::strchr(kArmourAlphabet, c);
    return c != '\0' && at != nullptr ? static_cast<int>(at - kArmourAlphabet) : -1;
}

uint32_t ReadHex(const std::string &digits) {
    uint32_t value = 0;
    for (char ch : digits) {
        const uint32_t c = static_cast<unsigned char>(ch);
        value = value * 16 + (c >= 0x41 ? c - 55 : c - 48);
    }
    return value;
}

using test::Decoded;

// The first block of text, its symbols gathered one by one.
Decoded ReferenceDecode(const std::string &text) {
    Decoded d{kBadArmour, false, {}};
    const size_t start = text.find("#BINASCII1#");
    const size_t end = text.find("#ENDBINASCII1#");
    if (text.empty() || start == std::string::npos || end == std::string::npos ||
        end < start + 11) {
        return d;
    }
    std::string symbols;
    for (size_t i = start + 11; i < end; ++i) {
        if (SymbolValue(text[i]) >= 0) symbols += text[i];
    }
    if (symbols.size() < 16) return d;
    const uint32_t declared = ReadHex(symbols.substr(0, 8));
    d.length = declared;
    const int64_t body = static_cast<int64_t>(symbols.size()) - 16;
    if (declared > body || (body / 4) * 3 < static_cast<int64_t>(declared)) return d;
    d.handedOut = true;
    d.block.assign(declared + 3u, ' ');
    uint32_t produced = 0;
    for (int64_t g = 8; produced < declared; g += 4) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 6) | static_cast<uint32_t>(SymbolValue(symbols[g + k]));
        for (int shift = 16; shift >= 0 && produced < declared; shift -= 8) {
            d.block[produced++] = static_cast<uint8_t>(v >> shift);
        }
    }
    const Bytes data(d.block.begin(), d.block.begin() + declared);
    d.status =
        ReferenceCheck(data) == ReadHex(symbols.substr(symbols.size() - 8)) ? kOk : kCheckMismatch;
    return d;
}

class ArmourReferenceTest : public test::ArmourFixture {
protected:
    void SetUp() override {
        ArmourFixture::SetUp();
        starvedServices_.Initialize(0);
        starvedCodec_.SetServices(&starvedServices_);
    }

    // Also without memory: a block the reference refuses is refused the
    // same way (-4), any other needs the block it cannot have (-7).
    void ExpectDecodedAsReference(const std::string &text) {
        const Decoded expected = ReferenceDecode(text);
        const Decoded got = Decode(text);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.handedOut, expected.handedOut);
        EXPECT_EQ(got.block, expected.block);
        EXPECT_EQ(got.length, expected.length);

        uint8_t *block = nullptr;
        uint32_t length = 0;
        const StatusCode starved =
            starvedCodec_.Decode(text.data(), static_cast<int32_t>(text.size()), &block, &length);
        EXPECT_EQ(starved, expected.status == kBadArmour ? kBadArmour : kNoMemory);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, expected.length);
    }

    // Services whose every allocation fails.
    test::FailingServices starvedServices_{test::FailingServices::kRefuseAll};
    ArmourCodec starvedCodec_;
};

Bytes RandomBytes(std::mt19937 &random, size_t count) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(count);
    for (uint8_t &b : out) b = static_cast<uint8_t>(byte(random));
    return out;
}

TEST_F(ArmourReferenceTest, EveryLengthEncodesAndDecodesAsTheReference) {
    std::mt19937 random(7);
    for (size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        for (const Bytes &data :
             {RandomBytes(random, length), Bytes(length, 0), Bytes(length, 0xFF)}) {
            const std::string text = Encode(data);
            ASSERT_EQ(text, ReferenceEncode(data));
            const Decoded back = Decode(text);
            ASSERT_EQ(back.status, kOk);
            Bytes expected = data;
            expected.insert(expected.end(), 3, ' ');
            ASSERT_EQ(back.block, expected);
        }
    }
}

TEST_F(ArmourReferenceTest, EncodeTextIsThePrefixTheBlockAndANul) {
    std::mt19937 random(8);
    for (size_t length : {0u, 1u, 33u, 34u, 45u, 299u}) {
        const Bytes data = RandomBytes(random, length);
        char *text = nullptr;
        ASSERT_EQ(
            codec_.EncodeText("comment\r\n\r\n", data.data(), static_cast<uint32_t>(length), &text),
            kOk);
        EXPECT_EQ(std::string(text), "comment\r\n\r\n" + ReferenceEncode(data));
        void *raw = text;
        services_.Free(&raw, 0);
    }
}

TEST_F(ArmourReferenceTest, EdgeBlocksDecodeAsTheReference) {
    const std::string s = "#BINASCII1#", e = "#ENDBINASCII1#";
    const std::string three = Encode(Bytes{1, 2, 3});  // 8 + 4 + 8 symbols
    const std::string symbols = three.substr(13, 20);
    std::string spread;  // every symbol on its own line
    for (char c : symbols) spread += std::string(1, c) + "\r\n";
    const std::string cases[] = {
        s + e,
        s + "0000000" + e,                                      // 7 symbols: no length
        s + "00000000FFFFFFF" + e,                              // 15 symbols
        s + "00000000FFFFFFFF" + e,                             // the empty block
        s + "FFFFFFFF" + "FFFFFFFF" + e,                        // a length no text can hold
        s + "00000003" + symbols.substr(8, 4) + "FFFFFFF" + e,  // 19 symbols: no room for the check
        s + "00000003" + symbols.substr(8, 3) + "FFFFFFFF" + e,  // a group short
        s + "00000004" + symbols.substr(8) + e,                  // 4 declared, 3 carried
        s + spread + e,
        s + "\r\n" + symbols.substr(0, 10) + " \t" + symbols.substr(10) + e,
        s + symbols + e + s + symbols + e,  // the first block counts
        "text " + s + "#" + symbols + "\r\n" + e + " more",
        three.substr(0, three.size() - 20),  // the end marker cut off
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        ExpectDecodedAsReference(text);
    }
}

// Damage of every kind a mail transport or a person can do, at random
// places: the decoder must treat the bytes exactly as the reference does.
TEST_F(ArmourReferenceTest, DamagedBlocksDecodeAsTheReference) {
    std::mt19937 random(9);
    const std::string noise = "\r\n \t>#-_?!*/+.,;:Il0oO\x80\xFF";
    std::uniform_int_distribution<size_t> pickNoise(0, noise.size() - 1);
    std::uniform_int_distribution<int> edits(1, 6);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int round = 0; round < 1500; ++round) {
        const size_t length = static_cast<size_t>(random() % 301);
        const std::string good = Encode(RandomBytes(random, length));
        std::string text = good;
        const int count = edits(random);
        for (int e = 0; e < count && !text.empty(); ++e) {
            // Mostly inside the block, where the symbols are.
            const size_t at = 11 + random() % (text.size() > 11 ? text.size() - 11 : 1);
            const size_t where = at < text.size() ? at : text.size() - 1;
            switch (kind(random)) {
            case 0: text.insert(where, 1, noise[pickNoise(random)]); break;  // skipped or a symbol
            case 1: text.erase(where, 1); break;                             // a symbol lost
            case 2: text[where] = kArmourAlphabet[random() % 64]; break;     // a symbol changed
            default: text.insert(where, std::string(random() % 9, '\n')); break;  // rewrapped
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + ::testing::PrintToString(text));
        ExpectDecodedAsReference(text);
        ExpectDecodedAsReference("quoted text before\r\n> " + text + "\r\n-- after #ENDBINASCII1#");
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace velmarix
