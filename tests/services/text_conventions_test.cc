// The Windows/Mac conversions, which skip whole words of plain bytes,
// against a plain byte-at-a-time conversion: a table of inputs where runs,
// line breaks and letters meet word boundaries, then seeded random texts of
// 0 to 300 bytes drawn mostly from the bytes the conversions treat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "engine/services/system_services.h"
#include "engine/services/text_conventions.h"

namespace velmarix {
namespace {

// (Windows-1252, Mac Roman) letters, written out again as the reference.
const uint8_t kLetters[][2] = {{0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F},
                               {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94},
                               {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F},
                               {0xB0, 0xA1}, {0x8C, 0xCE}, {0x9C, 0xCF}};

uint8_t ReferenceLetter(uint8_t c, bool windowsToMac) {
    if (windowsToMac && c == 0x92) return '\'';
    for (const auto &pair : kLetters) {
        if (c == pair[windowsToMac ? 0 : 1]) return pair[windowsToMac ? 1 : 0];
    }
    return c;
}

std::string ReferenceWinToMac(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(in[i]);
        if (c == '\n') {
            if (i == 0 || in[i - 1] != '\r') out += '\r';
        } else {
            out += static_cast<char>(ReferenceLetter(c, true));
        }
    }
    return out;
}

// Services whose line end is not CR LF (one byte, longer), to see
// MacToWin size and write its replacement of each CR.
class OtherLineEndServices : public WinSystemServices {
public:
    explicit OtherLineEndServices(const char *lineEnd) : lineEnd(lineEnd) {}
    const char *LineEnd() override {
        std::memcpy(lineEnd_, lineEnd, std::strlen(lineEnd) + 1);
        return lineEnd_;
    }
    const char *const lineEnd;
};

// Each CR becomes lineEnd.
std::string ReferenceMacToWin(const std::string &in, const std::string &lineEnd) {
    std::string out;
    for (char c : in) {
        if (c == '\r') {
            out += lineEnd;
        } else {
            out += static_cast<char>(ReferenceLetter(static_cast<uint8_t>(c), false));
        }
    }
    return out;
}

struct Converted {
    StatusCode status;
    std::string text;
    bool sameBlock;
};

Converted Convert(SystemServices &services,
                  StatusCode (SystemServices::*convert)(uint8_t **, int32_t *),
                  const std::string &in) {
    int32_t length = static_cast<int32_t>(in.size());
    uint8_t *block = static_cast<uint8_t *>(services.Allocate(length));
    if (length > 0) std::memcpy(block, in.data(), in.size());
    uint8_t *const before = block;
    Converted c;
    c.status = (services.*convert)(&block, &length);
    c.text.assign(reinterpret_cast<const char *>(block), static_cast<size_t>(length));
    c.sameBlock = block == before;
    void *raw = block;
    services.Free(&raw, length);
    return c;
}

// Checks both conversions of `in` against the references, and which block
// each result is in: WinToMac keeps the block exactly when there is no LF,
// MacToWin never does (but for the empty text).
void ExpectAsReference(const std::string &in) {
    WinSystemServices services;
    services.Initialize(0);
    const Converted mac = Convert(services, &SystemServices::WinToMac, in);
    ASSERT_EQ(mac.status, kOk);
    EXPECT_EQ(mac.text, ReferenceWinToMac(in));
    EXPECT_EQ(mac.sameBlock, in.find('\n') == std::string::npos);

    const Converted windows = Convert(services, &SystemServices::MacToWin, in);
    ASSERT_EQ(windows.status, kOk);
    EXPECT_EQ(windows.text, ReferenceMacToWin(in, "\r\n"));
    EXPECT_EQ(windows.sameBlock, in.empty());

    for (const char *lineEnd : {"<EOL>", "\n"}) {
        OtherLineEndServices otherEnd(lineEnd);
        otherEnd.Initialize(0);
        const Converted marked = Convert(otherEnd, &SystemServices::MacToWin, in);
        ASSERT_EQ(marked.status, kOk);
        EXPECT_EQ(marked.text, ReferenceMacToWin(in, lineEnd)) << "line end " << lineEnd;
    }
}

std::string Repeat(const std::string &piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(TextConventionsReference, EdgeInputs) {
    const std::string plain16 = "abcdefghijklmnop";
    const std::string cases[] = {
        "",
        "\n",
        "\r",
        "\r\n",
        "\n\r",
        "\r\r\n\n",
        std::string(7, 'a') + "\r\n",  // the pair across the first word boundary
        std::string(8, 'a') + "\r\n",  // the pair inside the second word
        std::string(7, 'a') + "\r" + std::string(8, 'b') + "\n",  // CR ending a word, LF after it
        std::string(15, 'a') + "\r" + "\n" + std::string(9, 'c'),
        plain16,                                             // whole words, nothing to do
        plain16 + "\xE9",                                    // a letter in the tail
        "\xE9" + plain16,                                    // a letter in the first word
        std::string(7, 'x') + "\x92" + std::string(8, 'y'),  // the quotation mark at a word's end
        Repeat("\r\n", 40),
        Repeat("\n", 33),
        Repeat("\r", 33),
        Repeat("ab\xE0\xE2\xE7\xE8\xE9\xEA\xEB\xEE\xEF\xF4\xF9\xFB\xB0\x8C\x9C\x92", 5),
        Repeat("\x88\x89\x8D\x8F\x8E\x90\x91\x94\x95\x99\x9D\x9F\xA1\xCE\xCF", 5),
        Repeat("\xFF\x80\x7F", 30),  // high bytes no table changes
        Repeat("line of text\r\n", 20) + "no end",
        Repeat("mac line\r", 20),
    };
    for (const std::string &in : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        ExpectAsReference(in);
    }
}

// The conversions take 16 or 8 bytes at a time while 32 or 16 are left and
// there is as much room in the output, then go byte by byte; a line byte
// ends a block early. Every byte value at every offset of texts as long as
// a few blocks, alone and after a CR or LF, and the line breaks of every
// kind at every offset, meet each of those edges.
TEST(TextConventionsReference, EveryByteAndLineBreakAtEveryOffset) {
    for (size_t length : {31u, 32u, 33u, 47u, 48u, 64u, 80u}) {
        const std::string plain(length, 'q');
        for (size_t at = 0; at < length; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string in = plain;
                in[at] = static_cast<char>(b);
                SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(b) +
                             " at " + std::to_string(at));
                ExpectAsReference(in);
                if (at > 0) {
                    in[at - 1] = '\r';
                    ExpectAsReference(in);
                    in[at - 1] = '\n';
                    ExpectAsReference(in);
                }
                if (::testing::Test::HasFailure()) return;
            }
            for (const char *lineBreak : {"\r\n", "\n\r", "\r\r\n", "\n\n", "\r\n\xE9\r\n"}) {
                std::string in = plain;
                in.replace(at, std::strlen(lineBreak), lineBreak);
                SCOPED_TRACE(::testing::PrintToString(in));
                ExpectAsReference(in);
                ExpectAsReference(Repeat(in, 3));
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    for (size_t shift = 0; shift < 17; ++shift) {
        SCOPED_TRACE("every byte after " + std::to_string(shift));
        ExpectAsReference(std::string(shift, 'q') + everyByte + everyByte);
    }
}

// CountByte keeps sixteen 8-bit counters for up to 255 blocks of 16 bytes:
// lengths around those edges, the byte everywhere or at random places.
TEST(TextConventionsReference, CountByteAsCounted) {
    std::mt19937 random(20261226);
    for (size_t length :
         {0u, 1u, 7u, 8u, 15u, 16u, 17u, 4079u, 4080u, 4081u, 4096u, 8161u, 70000u}) {
        for (int mix = 0; mix < 3; ++mix) {
            std::string text(length, '\r');
            if (mix > 0) {
                for (char &c : text) c = random() % (mix == 1 ? 2 : 60) == 0 ? '\r' : 'x';
            }
            SCOPED_TRACE("length " + std::to_string(length) + ", mix " + std::to_string(mix));
            EXPECT_EQ(CountByte(text.data(), static_cast<int64_t>(length), '\r'),
                      std::count(text.begin(), text.end(), '\r'));
        }
    }
}

TEST(TextConventionsReference, SeededRandomTexts) {
    std::mt19937 random(20261223);
    // Mostly the bytes that matter, so runs of them fall on every offset.
    std::string alphabet = "\r\n\r\n\r\n\x92\xE9\xE0\x8E\x88\xCF\x9C\xB0\xA1\xFF\x80\x7F";
    alphabet += "abcdefghij ,.";
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> anyByte(1, 255);
    for (int round = 0; round < 2000; ++round) {
        const int n = length(random);
        const int mix = kind(random);  // 0: any byte, 1: mostly plain, 2-3: the alphabet
        std::string in;
        for (int i = 0; i < n; ++i) {
            if (mix == 0) {
                in += static_cast<char>(anyByte(random));
            } else if (mix == 1 && pick(random) % 8 != 0) {
                in += 'q';
            } else {
                in += alphabet[pick(random)];
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAsReference(in);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace velmarix
