/*
 * Checks that HexText writes two upper-case digits for each byte and nothing beyond them, first on
 * chosen inputs and then on all 256 byte values.
 */
#include "digest/hex_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace velmarix {
namespace {

// The digits of bytes, with a guard byte after them that must stay.
std::string Hex(const std::string &bytes) {
    // Two digits per byte plus one guard character, so even empty input has a valid address to
    // pass.
    std::string out(2 * bytes.size() + 1, '#');
    HexText(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &out[0]);
    EXPECT_EQ(out.back(), '#') << "nothing written after the digits";
    out.pop_back();
    return out;
}

TEST(HexTextTest, TwoUpperCaseDigitsPerByte) {
    // The case with a zero byte gives its length, as a plain literal would end at that byte.
    const struct {
        std::string bytes;
        const char *hex;
    } cases[] = {
        {"abc", "616263"},
        {"\xE9", "E9"},  // high digit from the unsigned byte
        {std::string("\0\x01\x7F\x80\xFF", 5), "00017F80FF"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(Hex(c.bytes), c.hex);
}

TEST(HexTextTest, EveryByteValue) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string hex = Hex(all);
    for (int b = 0; b < 256; ++b) {
        // Room for two digits and the terminating null that snprintf adds.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(hex.substr(2 * b, 2), expected);
    }
    EXPECT_STREQ(kHexDigits, "0123456789ABCDEF");
}

}  // namespace
}  // namespace velmarix
