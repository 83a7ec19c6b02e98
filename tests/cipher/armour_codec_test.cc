// The armoured block: its framing for the lengths where lines and groups
// change, the alphabet's shape, and what damaged or partial blocks give.
#include "engine/cipher/armour_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "tests/cipher/armour_fixture.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;

// Runs bytes through the codec and back, then checks the text itself at fixed offsets. The start
// marker and its line end take 13 characters; after them come 8 length digits, the body at 4
// symbols per 3 bytes, and 8 check digits. The tests cut and alter text by these offsets, so a
// change of layout moves them all. Decode below reduces the fixture's result to a status, the
// declared bytes and whether a block came out. That last flag separates damage, where the block
// still comes out, from malformed text, where none does.
class ArmourCodecTest : public test::ArmourFixture {
protected:
    // Decodes; *data gets the declared bytes when a block is handed out.
    StatusCode Decode(const std::string &text, Bytes *data, bool *handedOut = nullptr) {
        // The qualifier is needed: this class's own Decode hides the inherited one.
        const test::Decoded d = ArmourFixture::Decode(text);
        if (handedOut != nullptr) *handedOut = d.handedOut;
        // Drops the three bytes after the declared ones. The length can be set even when no block
        // came out, so it is used only with a block; otherwise the range would run past an empty
        // vector.
        data->assign(d.block.begin(), d.block.begin() + (d.handedOut ? d.length : 0));
        return d.status;
    }
};

TEST(ArmourAlphabet, SixtyFourPrintableSymbolsOfTheRequiredKinds) {
    const std::string alphabet(kArmourAlphabet);
    ASSERT_EQ(alphabet.size(), 64u);
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 64u);
    int digits = 0, upper = 0, lower = 0, punct = 0;
    for (char c : alphabet) {
        // The character class functions take no negative values, which a plain char may have.
        const unsigned char u = static_cast<unsigned char>(c);
        EXPECT_TRUE(std::isgraph(u)) << c;
        // Both markers begin and end with this character, so as a symbol it could be taken for
        // one.
        EXPECT_NE(c, '#');
        digits += std::isdigit(u) != 0;
        upper += std::isupper(u) != 0;
        lower += std::islower(u) != 0;
        punct += std::ispunct(u) != 0;
    }
    EXPECT_EQ(digits, 10);
    EXPECT_EQ(upper, 24);
    EXPECT_EQ(lower, 23);
    EXPECT_EQ(punct, 7);
    // The length and the check value are written with these digits, in the same lines as the body
    // symbols.
    for (char c : std::string("0123456789ABCDEF")) EXPECT_NE(alphabet.find(c), std::string::npos);
}

TEST_F(ArmourCodecTest, FramingByLength) {
    struct FrameCase {
        size_t length;
        size_t symbols;
        size_t textLength;
        size_t trailingSpaces;
    };
    // Symbols are 16 plus 4 for each group of 3 bytes begun: 34 bytes make 12 groups, so 48 + 16 =
    // 64. The markers and their line ends add 31, and each full 60 symbols add 2, giving 97. At 33
    // bytes the 60 symbols fill one line exactly; no break follows inside the body, and the 2
    // characters appear as spaces at the end.
    const FrameCase cases[] = {
        {0, 16, 47, 0},
        {1, 20, 51, 0},
        {2, 20, 51, 0},
        {3, 20, 51, 0},
        {33, 60, 93, 2},
        {34, 64, 97, 0},
        {100000, 133352, 133352 + 31 + 2 * (133352 / 60), 0},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = test::SeededBytes(static_cast<uint32_t>(c.length), c.length);
        const std::string text = Encode(data);
        ASSERT_EQ(text.size(), c.textLength);
        ASSERT_EQ(text.compare(0, 13, "#BINASCII1#\r\n"), 0);
        const std::string tail = "\r\n#ENDBINASCII1#\r\n" + std::string(c.trailingSpaces, ' ');
        ASSERT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);

        // Lines of 60 symbols, the last holding 1 to 60.
        const std::string body = text.substr(13, text.size() - 13 - tail.size());
        size_t symbols = 0, start = 0;
        while (true) {
            const size_t end = body.find("\r\n", start);
            const std::string line =
                body.substr(start, end == std::string::npos ? end : end - start);
            symbols += line.size();
            if (end == std::string::npos) {
                // An empty last line would mean a break was written after a full final line.
                EXPECT_GE(line.size(), 1u);
                EXPECT_LE(line.size(), 60u);
                break;
            }
            EXPECT_EQ(line.size(), 60u);
            start = end + 2;
        }
        EXPECT_EQ(symbols, c.symbols);

        Bytes back;
        EXPECT_EQ(Decode(text, &back), kOk);
        EXPECT_EQ(back, data);
    }
}

TEST_F(ArmourCodecTest, KnownSymbols) {
    const std::string empty = Encode(Bytes());
    EXPECT_EQ(empty, "#BINASCII1#\r\n00000000FFFFFFFF\r\n#ENDBINASCII1#\r\n");
    const std::string a = Encode(Bytes{0x41});
    // 0x41 filled up with two zero bytes is 0x410000, or 16, 16, 0, 0 in six-bit parts from the
    // top; the lowest part is written first. The check value FFFFFFBE is the complement of 0x41.
    const std::string expected = std::string("00000001") + kArmourAlphabet[0] + kArmourAlphabet[0] +
                                 kArmourAlphabet[16] + kArmourAlphabet[16] + "FFFFFFBE";
    EXPECT_EQ(a.substr(13, 20), expected);
}

TEST_F(ArmourCodecTest, SurroundingTextAndWhitespaceDoNotMatter) {
    const Bytes data = test::SeededBytes(5, 100);
    std::string text = Encode(data);
    // Mail quoting and line ends of other kinds inside the block.
    std::string changed;
    // 100 bytes give 152 symbols on three lines, so the quoting also lands between symbols of the
    // body.
    for (char c : text) {
        if (c == '\r') continue;
        changed += c;
        if (c == '\n') changed += "> \t";
    }
    Bytes back;
    EXPECT_EQ(Decode("$VELMARIX comment\r\n\r\n" + changed + "-- \nsignature #DESTBEGIN#", &back),
              kOk);
    EXPECT_EQ(back, data);
}

TEST_F(ArmourCodecTest, DamageGivesCheckMismatchWithTheBlock) {
    // Three bytes fill their group, so no symbol stands for filling alone.
    const Bytes data = test::SeededBytes(6, 3);
    const std::string text = Encode(data);
    const size_t firstData = 13 + 8;
    const size_t lastCheckDigit = 13 + 8 + 4 + 7;
    std::string damagedData = text;
    damagedData[firstData] = damagedData[firstData] == 'z' ? 'y' : 'z';
    std::string damagedCheck = text;
    // The replacement is still a hex digit, so the check value stays readable but wrong.
    damagedCheck[lastCheckDigit] = damagedCheck[lastCheckDigit] == '0' ? '1' : '0';
    for (const std::string &t : {damagedData, damagedCheck}) {
        Bytes back;
        bool handedOut = false;
        EXPECT_EQ(Decode(t, &back, &handedOut), kCheckMismatch);
        EXPECT_TRUE(handedOut);
    }
}

TEST_F(ArmourCodecTest, MalformedBlocks) {
    const std::string good = Encode(test::SeededBytes(7, 3));  // 20 symbols
    const std::string symbols = good.substr(13, 20);
    struct BadCase {
        const char *what;
        std::string text;
    };
    // The two length cases differ: 5 exceeds even the 4 body symbols present, while 4 equals their
    // number and only exceeds the 3 bytes they carry.
    const BadCase cases[] = {
        {"no start marker", good.substr(11)},
        {"no end marker", good.substr(0, good.find("#END"))},
        {"end marker before the start marker",
         "#ENDBINASCII1#\r\n" + good.substr(0, good.find("#END"))},
        {"markers sharing a #", "#BINASCII1#ENDBINASCII1#" + symbols},
        {"fewer than 16 symbols", "#BINASCII1#000000000FFFFFF#ENDBINASCII1#"},
        {"length beyond the symbols", "#BINASCII1#00000005" + symbols.substr(8) + "#ENDBINASCII1#"},
        // 4 body symbols carry 3 bytes, not the 4 declared.
        {"body holding fewer bytes than declared",
         "#BINASCII1#00000004" + symbols.substr(8) + "#ENDBINASCII1#"},
        {"empty text", ""},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes back;
        // Starts as the opposite of what is expected.
        bool handedOut = true;
        EXPECT_EQ(Decode(c.text, &back, &handedOut), kBadArmour);
        EXPECT_FALSE(handedOut);
    }
}

}  // namespace
}  // namespace velmarix
