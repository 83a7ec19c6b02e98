/*
 * Runs the system services through their whole contract: heap, bounded copying, number text,
 * searching, byte order, Windows and Mac text, and key file naming. Most tests use a freshly
 * initialized WinSystemServices. Three variants cover what it cannot show: the plain
 * SystemServices base, whose primitives do nothing, services that refuse chosen allocations, and
 * services that report a big-endian machine. Key file tests set a folder and then read back the
 * path of the file object they are given, without opening it. Order matters there, because
 * Initialize empties the folder. The year tests replace a clock shared by the process and must put
 * it back.
 */
#include "engine/services/system_services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/services/engine_file.h"
#include "engine/services/platform.h"
#include "tests/support/failing_services.h"
#include "tests/support/local_calendar.h"

namespace velmarix {
namespace {

// Takes the length explicitly, so zero bytes inside the data are compared too. A negative n would
// turn into a huge size.
std::string Bytes(const uint8_t *p, int32_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// A block from the services' own heap holding the given bytes, as the
// conversions expect (they free the block they replace).
uint8_t *Block(WinSystemServices &s, const std::string &bytes) {
    // The bytes must not be empty: Allocate answers null for a count of 0, and the result is used
    // here without a check.
    auto *p = static_cast<uint8_t *>(s.Allocate(static_cast<int32_t>(bytes.size())));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

using test::FailingServices;

// Services that report a big-endian machine.
class BigEndianServices : public WinSystemServices {
public:
    // The swaps ask this virtual method whether to reverse bytes, so answering 0 makes them leave
    // memory alone even when the tests run on a little-endian machine.
    int32_t IsLittleEndian() override { return 0; }
};

// GoogleTest builds a new fixture object for each test, so a key folder set in one test is not
// seen by the next.
class ServicesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with services
    // that failed to initialize.
    void SetUp() override { ASSERT_EQ(services.Initialize(0), kOk); }
    WinSystemServices services;
};

// ---------------------------------------------------------------------------
// Memory

TEST_F(ServicesTest, AllocateFillsWithSpacesAndRefusesEmptyCounts) {
    void *block = services.Allocate(5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(block), 5), "     ");
    services.Free(&block, 5);
    EXPECT_EQ(block, nullptr);

    EXPECT_EQ(services.Allocate(0), nullptr);
    EXPECT_EQ(services.Allocate(-1), nullptr);
    // INT32_MIN has no positive counterpart in 32 bits, so a check that negated the count would go
    // wrong here.
    EXPECT_EQ(services.Allocate(INT32_MIN), nullptr);
}

TEST(AllocateForOverwriteTest, GoesThroughAllocateAndLeavesItsFillAlone) {
    FailingServices s(2);
    void *block = s.AllocateForOverwrite(64);
    ASSERT_NE(block, nullptr);
    // The content of the block is unspecified, so the test writes all 64 bytes before anything
    // else and asserts nothing about what was there.
    std::memset(block, 'x', 64);
    s.Free(&block, 64);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(s.AllocateForOverwrite(64), nullptr);  // the refused second allocation
    EXPECT_EQ(s.AllocateForOverwrite(0), nullptr);
    EXPECT_EQ(s.AllocateForOverwrite(-1), nullptr);
    // Made counts requests, including those that gave nothing: one granted, one refused, then the
    // counts 0 and -1. The Allocate below is therefore a later request and succeeds, as only the
    // second is refused.
    EXPECT_EQ(s.Made(), 4);

    // Allocate keeps filling, also after a refused AllocateForOverwrite.
    void *filled = s.Allocate(4096);
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(filled), 4096), std::string(4096, ' '));
    s.Free(&filled, 4096);
    // Both granted blocks have been freed, and the refused requests must not have been counted as
    // blocks in use.
    EXPECT_EQ(s.Outstanding(), 0u);

    // AllocateForOverwrite goes through Allocate, which gives null in the base class, so a valid
    // count of 5 also yields null.
    SystemServices base;
    EXPECT_EQ(base.AllocateForOverwrite(5), nullptr);
}

TEST_F(ServicesTest, FreeAcceptsNullReferenceAndNullBlock) {
    services.Free(nullptr, 0);
    void *none = nullptr;
    services.Free(&none, 10);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ServicesTest, CopyCopiesCountBytesOnly) {
    const char source[] = "abcdef";
    char destination[7] = "------";
    services.Copy(source, destination, 3);
    EXPECT_STREQ(destination, "abc---");
    // Counts of 0 and below must return before any copy: -4 passed on as an unsigned size would
    // become an enormous length.
    services.Copy(source, destination, 0);
    services.Copy(source, destination, -4);
    EXPECT_STREQ(destination, "abc---");
}

TEST(SystemServicesBaseTest, PrimitivesDoNothing) {
    SystemServices base;
    EXPECT_EQ(base.Initialize(0), kOk);
    EXPECT_EQ(base.Allocate(5), nullptr);

    // The block is a local variable, which no heap could take back. This works only because the
    // base Free just clears the caller's pointer.
    char kept = 'k';
    void *block = &kept;
    base.Free(&block, 1);  // clears the pointer without releasing
    EXPECT_EQ(block, nullptr);
    base.Free(nullptr, 1);

    char destination[4] = "xyz";
    base.Copy("abc", destination, 3);
    EXPECT_STREQ(destination, "xyz");
    EXPECT_EQ(base.OpenKeyFile("Master.107"), nullptr);

    // Its conversions need a new block, which it cannot give.
    uint8_t text[] = {'a', '\r', 'b'};
    // The CR would grow to CR LF, making 4 bytes out of 3, so the text cannot be converted where
    // it stands. On refusal both the pointer and the length keep their values.
    uint8_t *p = text;
    int32_t length = 3;
    EXPECT_EQ(base.MacToWin(&p, &length), kNoMemory);
    EXPECT_EQ(p, text);
    EXPECT_EQ(length, 3);
}

// ---------------------------------------------------------------------------
// Integers, pieces, hexadecimal words

TEST_F(ServicesTest, FormatIntegerWritesSignedDecimal) {
    // INT32_MIN is the case that breaks a conversion which first negates the value, since
    // 2147483648 does not fit in int32_t. Its text is also the longest, 11 characters and a NUL.
    const struct {
        int32_t value;
        const char *text;
    } cases[] = {
        {0, "0"}, {107, "107"}, {-1, "-1"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto &c : cases) {
        char text[16];
        // Filling with 'x' first means that a missing terminator shows up as extra characters in
        // the comparison.
        std::memset(text, 'x', sizeof text);
        services.FormatInteger(c.value, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(ServicesTest, ReadPieceCopiesSkipsAndStopsAtTheEnd) {
    const char source[] = "0123456789";
    char destination[8] = {0};
    int32_t cursor = 2;

    services.ReadPiece(source, 10, destination, 3, &cursor);
    EXPECT_EQ(std::string(destination, 3), "234");
    EXPECT_EQ(cursor, 5);

    // A null destination still moves the cursor, here from 5 to 9, which lets a caller pass over a
    // field it does not need.
    services.ReadPiece(source, 10, nullptr, 4, &cursor);  // skip
    EXPECT_EQ(cursor, 9);

    // 9 + 2 is 11, past the length of 10. The request is refused whole: the one byte that is left
    // is not copied and the cursor stays at 9.
    services.ReadPiece(source, 10, destination, 2, &cursor);  // one byte short
    EXPECT_EQ(cursor, 9);
    EXPECT_EQ(std::string(destination, 3), "234");

    services.ReadPiece(source, 10, destination, 1, &cursor);  // exactly to the end
    EXPECT_EQ(destination[0], '9');
    EXPECT_EQ(cursor, 10);
}

TEST_F(ServicesTest, ReadPieceIgnoresNegativeAndOverflowingRequests) {
    const char source[] = "0123456789";
    char destination[4] = "abc";
    // In the last case the cursor 2147483646 plus 10 cannot be held in 32 bits. A sum that wrapped
    // to a negative number would pass a plain comparison with the source length, and the copy
    // would read far outside the array.
    const struct {
        int32_t cursor, count, sourceLength;
    } cases[] = {
        {0, -1, 10},                     // negative count
        {-3, 2, 10},                     // negative cursor
        {INT32_MAX - 1, 10, INT32_MAX},  // cursor + count passes 2^31
    };
    for (const auto &c : cases) {
        int32_t cursor = c.cursor;
        services.ReadPiece(source, c.sourceLength, destination, c.count, &cursor);
        EXPECT_EQ(cursor, c.cursor);
        EXPECT_STREQ(destination, "abc");
    }
}

// WritePiece is meant to be run twice over the same pieces: with a last argument of 0 it only adds
// up lengths, with 1 it also copies. Both passes must use the same pieces in the same order, or
// the block sized by the first will not fit the second.
TEST_F(ServicesTest, WritePieceMeasuresThenWrites) {
    const char *pieces[] = {"ab", "", "cde"};
    int32_t total = 0;
    for (const char *piece : pieces) {
        services.WritePiece(piece, static_cast<int32_t>(std::strlen(piece)), nullptr, &total, 0);
    }
    ASSERT_EQ(total, 5);

    // WritePiece adds no NUL and the total does not count one, so the extra zero byte is what lets
    // the result be compared as a C string.
    std::vector<char> out(total + 1, '\0');
    int32_t cursor = 0;
    for (const char *piece : pieces) {
        services.WritePiece(piece, static_cast<int32_t>(std::strlen(piece)), out.data(), &cursor,
                            1);
    }
    EXPECT_EQ(cursor, 5);
    EXPECT_STREQ(out.data(), "abcde");
}

TEST_F(ServicesTest, WritePieceStopsAtTheLargestCursor) {
    // 2147483645 + 4 would overflow, so the cursor stops at INT32_MAX and stays there on further
    // calls. A total too large to represent thus never wraps round to a small or negative size.
    int32_t cursor = INT32_MAX - 2;
    services.WritePiece("abcd", 4, nullptr, &cursor, 0);
    EXPECT_EQ(cursor, INT32_MAX);
    services.WritePiece("abcd", 4, nullptr, &cursor, 1);  // nothing copied to a null block
    EXPECT_EQ(cursor, INT32_MAX);

    cursor = 3;
    // A negative length must not move the cursor backwards, or later pieces would overwrite
    // earlier ones.
    services.WritePiece("abcd", -4, nullptr, &cursor, 1);
    EXPECT_EQ(cursor, 3);
}

TEST_F(ServicesTest, Hex8WritesEightUpperCaseDigitsAndReadsThemBack) {
    // The values with the top bit set check that the word is handled as unsigned; the small ones
    // check that leading zeros are written, as 0x12ABCF gives 0012ABCF.
    const struct {
        uint32_t value;
        const char *digits;
    } cases[] = {{0x12ABCF, "0012ABCF"},
                 {0, "00000000"},
                 {0xFFFFFFFFu, "FFFFFFFF"},
                 {0x80000001u, "80000001"},
                 {0xDEADBEEFu, "DEADBEEF"}};
    for (const auto &c : cases) {
        // Eight digits are written into ten bytes, so the '#' at index 8 shows whether anything
        // was written after them.
        char text[10];
        std::memset(text, '#', sizeof text);
        char *cursor = text;
        services.WriteHex8(c.value, &cursor);
        EXPECT_EQ(cursor, text + 8);
        EXPECT_EQ(std::string(text, 8), c.digits);
        EXPECT_EQ(text[8], '#') << "no NUL written";

        const char *reading = text;
        EXPECT_EQ(services.ReadHex8(&reading), c.value);
        EXPECT_EQ(reading, text + 8);
    }
}

TEST_F(ServicesTest, ReadHex8OfOtherBytesIsDefined) {
    // Where char is signed these bytes are negative, and digit arithmetic on them could shift or
    // overflow signed values. Only the cursor is checked: it moves by eight whatever the bytes
    // are.
    const char text[] = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    const char *cursor = text;
    services.ReadHex8(&cursor);  // meaningless value, but no undefined arithmetic
    EXPECT_EQ(cursor, text + 8);
}

// ---------------------------------------------------------------------------
// Searching

TEST_F(ServicesTest, FindFirstAndFindLast) {
    // Offsets in this string: msg at 0, the first #DESTBEGIN# from 3 to 13, a at 14, #DESTEND#
    // from 15 to 23, x at 24 and the second #DESTBEGIN# from 25 to 35, 36 bytes in total. With a
    // length of 13 the first marker lacks its last byte, so it is not found. The empty text is
    // found last at 36, just past the final byte.
    const std::string data = "msg#DESTBEGIN#a#DESTEND#x#DESTBEGIN#";
    const int32_t n = static_cast<int32_t>(data.size());
    const struct {
        const char *text;
        int32_t length;
        int32_t first, last;
    } cases[] = {
        {"#DESTBEGIN#", n, 3, 25},
        {"#DESTEND#", n, 15, 15},
        {"absent", n, -1, -1},
        {"msg", n, 0, 0},
        {"#DESTBEGIN#", 13, -1, -1},  // longer than the range searched
        {"", n, 0, n},                // an empty text is found at once
        {"m", 0, -1, -1},
        {"m", -5, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(services.FindFirst(data.data(), c.length, c.text), c.first)
            << c.text << " " << c.length;
        EXPECT_EQ(services.FindLast(data.data(), c.length, c.text), c.last)
            << c.text << " " << c.length;
    }
}

// The plain definition of both searches: every position compared in turn.
int32_t NaiveFind(const std::string &data, int32_t length, const std::string &text, bool last) {
    // Stays -1 when the text is longer than the range, because the loop is then not entered. The
    // search for the last match runs on and keeps overwriting this with later positions.
    int32_t found = -1;
    for (int32_t i = 0; i + static_cast<int32_t>(text.size()) <= length; ++i) {
        if (data.compare(i, text.size(), text) == 0) {
            found = i;
            if (!last) break;
        }
    }
    return found;
}

TEST_F(ServicesTest, SearchesAgreeWithComparingEveryPosition) {
    // The fixed seed gives the same sequence in each run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 random(2026);
    // Few letters, so that first bytes and partial matches are frequent.
    auto letters = [&](int count) {
        std::string s;
        // The index stays within the four letters and never reaches the literal's terminator. No
        // zero byte gets into the text, so c_str() below passes it on whole.
        for (int i = 0; i < count; ++i) s += static_cast<char>("ab#\xff"[random() % 4]);
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string data = letters(static_cast<int>(random() % 40));
        const std::string text = letters(1 + static_cast<int>(random() % 4));
        // The range may be shorter than the data, so matches that start inside it but end beyond
        // it occur and must not be reported.
        const int32_t length = static_cast<int32_t>(random() % (data.size() + 1));
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " text " << text << " length " << length);
        EXPECT_EQ(services.FindFirst(data.data(), length, text.c_str()),
                  NaiveFind(data, length, text, false));
        EXPECT_EQ(services.FindLast(data.data(), length, text.c_str()),
                  NaiveFind(data, length, text, true));
    }
}

// ---------------------------------------------------------------------------
// Byte order

TEST_F(ServicesTest, IsLittleEndianDescribesThisMachine) {
    const uint16_t probe = 0x0102;
    uint8_t first;
    // On a little-endian machine the low byte 0x02 is stored first. Reading it through memcpy
    // gives the expected answer independently of the services.
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(services.IsLittleEndian(), first == 0x02 ? 1 : 0);
}

TEST_F(ServicesTest, SwapsMakeNumbersBigEndian) {
    const uint32_t value = 0x11223344;
    uint32_t word = value;
    // On a little-endian machine the word lies in memory as 44 33 22 11 and becomes 11 22 33 44.
    // On a big-endian one it already has that order and must stay. The bytes are therefore checked
    // in memory, not as a number.
    services.Swap32(&word);
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);
    // Swap32Alt reverses the same four bytes, so applying it to the swapped word restores the
    // value.
    services.Swap32Alt(&word);
    EXPECT_EQ(word, value);

    const uint16_t half = 0xA1B2;
    uint16_t h = half;
    services.Swap16(&h);
    std::memcpy(bytes, &h, 2);
    EXPECT_EQ(bytes[0], 0xA1);
    EXPECT_EQ(bytes[1], 0xB2);
}

TEST(SystemServicesByteOrderTest, BigEndianMachineLeavesBytesAlone) {
    BigEndianServices services;
    uint8_t word[4] = {1, 2, 3, 4};
    services.Swap32(word);
    services.Swap32Alt(word);
    services.Swap16(word);
    EXPECT_EQ(word[0], 1);
    EXPECT_EQ(word[1], 2);
    EXPECT_EQ(word[3], 4);
}

// ---------------------------------------------------------------------------
// Windows / Mac text conventions

// The letters both conversions translate, as (Windows-1252, Mac Roman).
const uint8_t kPairs[][2] = {{0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E},
                             {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99},
                             {0xF9, 0x9D}, {0xFB, 0x9F}, {0xB0, 0xA1}, {0x8C, 0xCE}, {0x9C, 0xCF}};

// Column(0) is the Windows text and Column(1) the Mac text, with the letters in the same order, so
// converting one whole column must give the other.
std::string Column(int which) {
    std::string s;
    for (const auto &p : kPairs) s.push_back(static_cast<char>(p[which]));
    return s;
}

TEST_F(ServicesTest, WinToMacTranslatesLettersInPlaceWhenThereIsNoLineFeed) {
    // Each byte here maps to exactly one byte and the CR is already a Mac line break, so the
    // length does not change and the caller's block can be reused. The quotation mark 0x92 becomes
    // a plain apostrophe.
    const std::string windows = Column(0) + "\x92 plain\r";
    uint8_t *text = Block(services, windows);
    uint8_t *const before = text;
    int32_t length = static_cast<int32_t>(windows.size());

    ASSERT_EQ(services.WinToMac(&text, &length), kOk);
    EXPECT_EQ(text, before);
    EXPECT_EQ(Bytes(text, length), Column(1) + "' plain\r");
    services.Free(reinterpret_cast<void **>(&text), length);
}

TEST_F(ServicesTest, WinToMacKeepsEveryLineBreakAsCR) {
    // An LF right after a CR is dropped, any other LF becomes CR, and a CR is kept. In a CR CR LF
    // b the first CR stands alone and the second belongs to the pair, giving a CR CR b. The a in
    // the last case is written as \x61 because a hexadecimal escape would otherwise take it in as
    // a further digit.
    const struct {
        std::string windows, mac;
    } cases[] = {
        {"Caf\xE9\r\nx\ny", "Caf\x8E\rx\ry"},  // CR LF pair and a lone LF
        {"\n", "\r"},
        {"\na\n\n", "\ra\r\r"},
        {"a\r\n\r\nb", "a\r\rb"},
        {"a\r\r\nb", "a\r\rb"},
        {"\r\n", "\r"},
        {"l\x92\x61\n\xE9", "l'a\r\x8E"},
    };
    for (const auto &c : cases) {
        uint8_t *text = Block(services, c.windows);
        int32_t length = static_cast<int32_t>(c.windows.size());
        ASSERT_EQ(services.WinToMac(&text, &length), kOk);
        EXPECT_EQ(Bytes(text, length), c.mac);
        services.Free(reinterpret_cast<void **>(&text), length);
    }
}

TEST_F(ServicesTest, MacToWinTranslatesLettersAndWritesLineEnds) {
    // Each CR becomes two bytes, so the text can grow: two CRs give four bytes. The length
    // returned, not the one passed in, is the size of the new block.
    const struct {
        std::string mac, windows;
    } cases[] = {
        {"a\rb", "a\r\nb"},
        {"\r\r", "\r\n\r\n"},
        {"no break", "no break"},
        {Column(1) + "\x92\n",
         Column(0) + "\x92\n"},  // 0x92 and LF are not Mac letters to translate
    };
    for (const auto &c : cases) {
        uint8_t *text = Block(services, c.mac);
        uint8_t *const before = text;
        int32_t length = static_cast<int32_t>(c.mac.size());
        ASSERT_EQ(services.MacToWin(&text, &length), kOk);
        EXPECT_NE(text, before) << "always a new block";
        EXPECT_EQ(Bytes(text, length), c.windows);
        services.Free(reinterpret_cast<void **>(&text), length);
    }
}

TEST_F(ServicesTest, RoundTripKeepsLineBreaksButNotTheQuotationMark) {
    // Both kinds of line break become CR on the way to Mac, so the lone LF comes back as CR LF.
    // 0x92 becomes an apostrophe, which the way back leaves as it is.
    const std::string windows = "one\r\ntwo\nthree \x92\xE9t\xE9\x92";
    uint8_t *text = Block(services, windows);
    int32_t length = static_cast<int32_t>(windows.size());
    ASSERT_EQ(services.WinToMac(&text, &length), kOk);
    ASSERT_EQ(services.MacToWin(&text, &length), kOk);
    EXPECT_EQ(Bytes(text, length), "one\r\ntwo\r\nthree '\xE9t\xE9'");
    services.Free(reinterpret_cast<void **>(&text), length);
}

TEST_F(ServicesTest, ConversionsLeaveEmptyAndInvalidTextsAlone) {
    uint8_t *text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(services.WinToMac(&text, &length), kOk);
    EXPECT_EQ(services.MacToWin(&text, &length), kOk);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);

    // Null is accepted only together with a length of 0. With any bytes claimed there is nothing
    // to read, and both conversions answer kGeneralFailure.
    length = 4;  // a null block claiming bytes
    EXPECT_EQ(services.WinToMac(&text, &length), kGeneralFailure);
    EXPECT_EQ(services.MacToWin(&text, &length), kGeneralFailure);

    // This array is not from the services' heap, so the calls below must refuse their arguments
    // before they replace or free anything.
    uint8_t bytes[] = {'a', '\n'};
    text = bytes;
    length = -2;
    EXPECT_EQ(services.WinToMac(&text, &length), kGeneralFailure);
    EXPECT_EQ(services.MacToWin(&text, &length), kGeneralFailure);
    EXPECT_EQ(services.WinToMac(nullptr, &length), kGeneralFailure);
    EXPECT_EQ(services.MacToWin(&text, nullptr), kGeneralFailure);
    EXPECT_EQ(text, bytes);
    EXPECT_EQ(bytes[1], '\n');
}

TEST(SystemServicesNoMemoryTest, ConversionsAnswerMinus7AndChangeNothing) {
    // With no memory to be had, a conversion must ask for its block before it writes to the old
    // one. The WinToMac input contains line feeds because a text without them is converted in
    // place and would not need an allocation.
    FailingServices services(FailingServices::kRefuseAll);
    const struct {
        const char *name;
        StatusCode (SystemServices::*convert)(uint8_t **, int32_t *);
        std::string input;
    } cases[] = {
        {"WinToMac", &SystemServices::WinToMac, "caf\xE9\r\nx\n"},
        {"MacToWin", &SystemServices::MacToWin, "caf\x8E\rx"},
        {"MacToWin without CR", &SystemServices::MacToWin, "caf\x8E"},
    };
    for (const auto &c : cases) {
        // The vector owns these bytes. That is possible only because a refused conversion does not
        // free the block it was given.
        std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        uint8_t *text = bytes.data();
        int32_t length = static_cast<int32_t>(bytes.size());
        EXPECT_EQ((services.*c.convert)(&text, &length), kNoMemory) << c.name;
        EXPECT_EQ(text, bytes.data()) << c.name;
        EXPECT_EQ(length, static_cast<int32_t>(c.input.size())) << c.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.input)
            << c.name << ": bytes untouched";
    }
}

TEST_F(ServicesTest, LineEndIsCRLF) { EXPECT_STREQ(services.LineEnd(), "\r\n"); }

// ---------------------------------------------------------------------------
// Key folder, key files, year suffix

std::string KeyPath(const std::string &folder, const std::string &name) {
    // Nothing is put between the parts, so the folder must bring its own trailing separator, as
    // "/keys/" does.
    return folder + platform::kKeySubFolder + name;
}

// The downcast is unchecked: it holds only for the StdioFile objects that the services hand out,
// and the pointer must not be null.
std::string PathOf(EngineFile *file) { return static_cast<StdioFile *>(file)->path; }

TEST_F(ServicesTest, OpenKeyFileJoinsFolderClefsAndName) {
    ASSERT_EQ(services.SetKeyFolder("/keys/"), kOk);
    std::unique_ptr<EngineFile> file(services.OpenKeyFile("Master.107"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(PathOf(file.get()), KeyPath("/keys/", "Master.107"));
    // OpenKeyFile gives a file object that carries the path but is not open yet, so these tests
    // need no such folder on disk.
    EXPECT_EQ(file->IsOpen(), kNotOpen);
    file->Release();
}

TEST_F(ServicesTest, InitializeEmptiesTheKeyFolder) {
    ASSERT_EQ(services.SetKeyFolder("/keys/"), kOk);
    ASSERT_EQ(services.Initialize(0), kOk);
    EXPECT_STREQ(services.KeyFolder(), "");
}

TEST_F(ServicesTest, KeyFolderAndKeyPathLimitsRefuseInsteadOfCutting) {
    // One byte of the buffer is kept for the terminator, so this is the longest folder that fits.
    // One character more is refused, and the previous folder stays in force.
    const std::string longest(kKeyFolderBufferSize - 1, 'f');
    EXPECT_EQ(services.SetKeyFolder(longest.c_str()), kOk);
    EXPECT_EQ(services.KeyFolder(), longest);

    EXPECT_EQ(services.SetKeyFolder((longest + "g").c_str()), kGeneralFailure);
    EXPECT_EQ(services.KeyFolder(), longest) << "folder unchanged";
    EXPECT_EQ(services.SetKeyFolder(nullptr), kGeneralFailure);

    const std::string folder = "/k/";
    ASSERT_EQ(services.SetKeyFolder(folder.c_str()), kOk);
    // The characters left for the name once the folder, the subfolder and the terminator are
    // counted. A name of this size fills the path buffer exactly; one more must give null, since a
    // shortened path would name another file.
    const size_t room = kPathBufferSize - 1 - KeyPath(folder, "").size();
    std::unique_ptr<EngineFile> fits(services.OpenKeyFile(std::string(room, 'n').c_str()));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(PathOf(fits.get()).size(), static_cast<size_t>(kPathBufferSize - 1));
    EXPECT_EQ(services.OpenKeyFile(std::string(room + 1, 'n').c_str()), nullptr);
    EXPECT_EQ(services.OpenKeyFile(nullptr), nullptr);
}

KeyHeader Header(const std::string &name, int32_t year) {
    KeyHeader h;
    std::memset(&h, 0, sizeof h);
    h.version = 1;
    h.year = year;
    h.nameLength = static_cast<int32_t>(name.size());
    // The copy is held to the size of the field, while nameLength above keeps the full size of the
    // name. Bytes after the name stay zero from the memset.
    std::memcpy(h.name, name.data(), name.size() < sizeof h.name ? name.size() : sizeof h.name);
    return h;
}

class KeyFileForHeaderTest : public ServicesTest {
protected:
    void SetUp() override {
        // The base SetUp has to come first: it calls Initialize, which would empty a key folder
        // set before it.
        ServicesTest::SetUp();
        ASSERT_EQ(services.SetKeyFolder("/keys/"), kOk);
    }
    // The path opened for the header, or "" when no key file is given.
    std::string PathFor(const KeyHeader &h) {
        // The file object is deleted on return; the path is handed back as a copy and outlives it.
        std::unique_ptr<EngineFile> file(services.KeyFileForHeader(&h));
        return file ? PathOf(file.get()) : std::string();
    }
};

TEST_F(KeyFileForHeaderTest, NamesTheKeyFileOfTheHeadersYear) {
    // The extension is the year minus 1900 without padding: 2007 gives 107 and 1999 gives 99.
    EXPECT_EQ(PathFor(Header("Master", 2007)), KeyPath("/keys/", "Master.107"));
    EXPECT_EQ(PathFor(Header("dupont", 1999)), KeyPath("/keys/", "dupont.99"));
    // Spaces, hyphens and bytes above 0x7F are allowed. Where char is signed 0xE8 is negative, so
    // a check for control characters must compare it as unsigned or it would refuse this name.
    EXPECT_EQ(PathFor(Header("Dr Martin-Lef\xE8vre", 2026)),
              KeyPath("/keys/", "Dr Martin-Lef\xE8vre.126"));
}

TEST_F(KeyFileForHeaderTest, OnlyVersionOneIsAccepted) {
    // 0x01000000 is 1 with its bytes reversed, so a header in the other byte order is refused too.
    for (int32_t version : {0, 2, -1, 0x01000000}) {
        KeyHeader h = Header("Master", 2007);
        h.version = version;
        EXPECT_EQ(PathFor(h), "") << version;
    }
}

TEST_F(KeyFileForHeaderTest, NameLengthIsClampedToTheHeader) {
    KeyHeader h = Header("", 2007);
    // Name field and the following header bytes all letters: a length of
    // 100 takes the first 63 bytes from the name field onwards.
    uint8_t *raw = reinterpret_cast<uint8_t *>(&h);
    // The fill has no zero byte, which would end the name early, and neighbouring letters differ,
    // so a wrong starting offset would show. nameLength is set after it, in case the fill has run
    // over that field.
    for (size_t i = offsetof(KeyHeader, name); i < sizeof h; ++i)
        raw[i] = static_cast<uint8_t>('a' + i % 26);
    h.nameLength = 100;
    const std::string expected(reinterpret_cast<const char *>(raw) + offsetof(KeyHeader, name), 63);
    EXPECT_EQ(PathFor(h), KeyPath("/keys/", expected + ".107"));

    h.nameLength = INT32_MAX;
    EXPECT_EQ(PathFor(h), KeyPath("/keys/", expected + ".107"));
}

TEST_F(KeyFileForHeaderTest, TheNameEndsAtItsFirstZeroByte) {
    // The explicit count of 5 keeps the zero inside the string; built from the literal alone it
    // would stop at ab. nameLength is thus 5, yet only two letters are used.
    KeyHeader h = Header(std::string("ab\0cd", 5), 2007);
    EXPECT_EQ(PathFor(h), KeyPath("/keys/", "ab.107"));
}

TEST_F(KeyFileForHeaderTest, RefusesNamesThatCouldLeaveTheKeyFolder) {
    // Refused are the empty name, both slashes, the colon of a drive and control characters. Two
    // dots in a row are refused even inside a name, as in a..b.
    const std::string unsafe[] = {
        "",         "../Master", "..",    "a..b", "sub/Master",  "sub\\Master",
        "C:Master", "tab\tx",    "nl\nx", "\x1f", "/etc/passwd",
    };
    for (const std::string &name : unsafe) {
        EXPECT_EQ(PathFor(Header(name, 2007)), "") << name;
    }
    KeyHeader negative = Header("Master", 2007);
    negative.nameLength = -5;  // counts as 0: an empty name
    EXPECT_EQ(PathFor(negative), "");
    KeyHeader zero = Header(std::string("\0Master", 7), 2007);  // empty up to its first zero
    EXPECT_EQ(PathFor(zero), "");
}

TEST_F(KeyFileForHeaderTest, ExtremeYearsNeedNoOverflow) {
    // 2147483647 - 1900 is 2147481747. At the other end INT32_MIN + 1900 still gives INT32_MIN,
    // the lowest number that can be written, while INT32_MIN itself would fall below the range and
    // gets no file.
    EXPECT_EQ(PathFor(Header("Master", INT32_MAX)), KeyPath("/keys/", "Master.2147481747"));
    EXPECT_EQ(PathFor(Header("Master", INT32_MIN + 1900)), KeyPath("/keys/", "Master.-2147483648"));
    EXPECT_EQ(PathFor(Header("Master", INT32_MIN)), "");
    EXPECT_EQ(services.KeyFileForHeader(nullptr), nullptr);
}

class YearSuffixTest : public ::testing::Test {
protected:
    // The replaced clock belongs to the process, not to the fixture. Putting it back here works
    // even after a failed assertion, so later tests read the real time.
    void TearDown() override { platform::SetClockForTesting(nullptr); }
    std::string SuffixAt(int yearsSince1900) {
        std::tm t{};
        t.tm_year = yearsSince1900;
        t.tm_mon = 5;
        t.tm_mday = 15;
        // Set before Initialize and YearSuffix, so the fixed date applies whichever of them reads
        // the clock.
        platform::SetClockForTesting(&t);
        WinSystemServices services;
        services.Initialize(0);
        char text[16] = {0};
        services.YearSuffix(text);
        return text;
    }
};

TEST_F(YearSuffixTest, YearsSince1900WithOldClocksMovedOneCentury) {
    // Counts below 90 have 100 added once, and those from 90 on are kept: 89 gives 189, 0 gives
    // 100 and -10 gives 90.
    const struct {
        int yearsSince1900;
        const char *suffix;
    } cases[] = {{107, "107"}, {126, "126"}, {90, "90"}, {99, "99"},
                 {89, "189"},  {0, "100"},   {-10, "90"}};
    for (const auto &c : cases) EXPECT_EQ(SuffixAt(c.yearsSince1900), c.suffix) << c.yearsSince1900;
}

TEST_F(YearSuffixTest, RealClockGivesThisYear) {
    platform::SetClockForTesting(nullptr);
    const std::time_t now = std::time(nullptr);
    const std::tm local = test::LocalCalendar(now);
    WinSystemServices services;
    services.Initialize(0);
    char text[16] = {0};
    services.YearSuffix(text);
    // The present year lies well past 1990, so no century is added and the suffix is simply
    // tm_year.
    EXPECT_EQ(std::string(text), std::to_string(local.tm_year));
}

}  // namespace
}  // namespace velmarix
