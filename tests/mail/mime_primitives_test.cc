/*
 * Checks the building blocks of mail parsing one by one: searches without regard to case, the end
 * of the header block, base64, quoted-printable, and the reading of boundaries and parameters.
 * Most tests are tables of input and expected output; the searches are also compared with slow,
 * simple versions on seeded random texts. Output strings often start with stale content and
 * counters with odd values, so that a result which was not written shows up. The base64 decoding
 * tests pass a state from call to call, and there the order of the calls is part of what is
 * tested.
 */
#include "mail/mime_primitives.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmarix {
namespace mail {
namespace {

using namespace std::string_literals;

// Shared by the two search tables. expected counts from the beginning of the text and not from
// start, so "ab" in "abxab" from 1 gives 3; -1 means no match.
struct FindCase {
    const char *what;
    std::string needle;
    std::string text;
    int64_t start;
    int64_t expected;
};

TEST(FindNoCaseTest, Table) {
    // The pairs "@" and "`", "[" and "{", and C9 and E9 each differ by 32, exactly like a letter's
    // two cases. Folding by that bit alone would wrongly match them.
    const std::vector<FindCase> cases = {
        {"letters in either case", "subject: ", "SUBJECT: x", 0, 0},
        {"bytes above 127 compare as they are", "\xE9", "\xC9", 0, -1},
        {"needle longer than the text", "abcdef", "abc", 0, -1},
        {"empty needle matches at start", "", "abc", 2, 2},
        {"empty needle past the end", "", "abc", 4, -1},
        {"first match at or after start", "ab", "abxab", 1, 3},
        {"match at the very end", "yz", "xyz", 0, 1},
        {"start past the last position", "z", "xyz", 3, -1},
        {"negative start counts as 0", "x", "xyz", -5, 0},
        {"punctuation is not folded", "[", "{", 0, -1},
        {"only a-z fold: @ is not `", "@", "`", 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FindNoCase(c.needle, c.text, c.start), c.expected) << c.what;
    }
}

TEST(FindInHeaderTest, Table) {
    // A match must begin no later than the first blank line at or after start. In the row that
    // starts at 3, the blank line at 1 is already behind, so the one at 7 ends the header and the
    // field at 3 is found.
    const std::vector<FindCase> cases = {
        {"field only after the blank line", "To:", "A: b\r\n\r\nTo: x", 0, -1},
        {"no blank line: all header", "To:", "A: b\r\nTo: x", 0, 6},
        {"field in the header", "To:", "To: x\r\n\r\nbody", 0, 0},
        // The first blank line of any form ends the header block.
        {"CR LF header, LF LF in the body", "X:", "A: b\r\n\r\nbody\n\nX: y", 0, -1},
        {"LF LF before CR LF CR LF", "X:", "A: b\n\nX: c\r\n\r\n", 0, -1},
        {"CR CR ends the header", "X:", "A: b\r\rX: c", 0, -1},
        {"match starting at the separator counts", "\r\n\r\n", "A: b\r\n\r\nc", 0, 4},
        {"header counted from start", "X:", "A\n\nX: 1\n\nbody", 3, 3},
        {"missing field", "Z:", "A: b\r\n\r\n", 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FindInHeader(c.needle, c.text, c.start), c.expected) << c.what;
    }
}

// Plain references for the searches: every position in turn, each byte
// folded before it is compared.
uint8_t Folded(char c) {
    // Where char is signed, bytes above 127 are negative; the cast brings them to 128 to 255
    // before they are compared.
    const auto b = static_cast<uint8_t>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 32) : b;
}

int64_t NaiveFindNoCase(const std::string &needle, const std::string &text, int64_t start) {
    const auto n = static_cast<int64_t>(needle.size());
    // The bound is tested before any byte is read, in signed arithmetic, so a needle longer than
    // the text or a start beyond it simply ends the loop. An empty needle still matches at the
    // text's size: in "abc" it is found from 3 but not from 4.
    for (int64_t p = start < 0 ? 0 : start; p + n <= static_cast<int64_t>(text.size()); ++p) {
        int64_t i = 0;
        while (i < n &&
               Folded(text[static_cast<size_t>(p + i)]) == Folded(needle[static_cast<size_t>(i)]))
            ++i;
        if (i == n) return p;
    }
    return -1;
}

int64_t NaiveHeaderEnd(const std::string &text, int64_t start) {
    // i + 1 on the left keeps an empty text from wrapping round, as size() - 1 would.
    for (size_t i = static_cast<size_t>(start < 0 ? 0 : start); i + 1 < text.size(); ++i) {
        // compare shortens its range at the end of the text, so asking for four bytes near the end
        // is allowed and just fails to match.
        if (text.compare(i, 2, "\n\n") == 0 || text.compare(i, 2, "\r\r") == 0 ||
            text.compare(i, 4, "\r\n\r\n") == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// Random texts over a few bytes that the searches treat differently (both
// cases of letters, their neighbours "@" "`" "[" "{", line ends, bytes above
// 127), so that matches, near-misses and overlaps are frequent.
TEST(SearchTest, AgreesWithPlainReferencesOnSeededTexts) {
    // E1 and C1 are 32 apart as well, so they reveal a search that folds bytes above 127.
    const std::string alphabet = "aAbB-@`[{\r\n\xE1\xC1"s;
    std::mt19937 random(20261223);
    auto pick = [&](size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char &c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = pick(48), needle = pick(4);
        // Runs from -2 to one past the size, which covers negative starts, the very end and a
        // start outside the text.
        const int64_t start = static_cast<int64_t>(random() % (text.size() + 4)) - 2;
        ASSERT_EQ(FindNoCase(needle, text, start), NaiveFindNoCase(needle, text, start))
            << "needle of " << needle.size() << " in a text of " << text.size() << " from "
            << start;
        const int64_t end = NaiveHeaderEnd(text, start);
        const HeaderEnd found = FindHeaderEnd(text, start);
        ASSERT_EQ(found.position, end) << "text of " << text.size() << " from " << start;
        // Without a blank line only the position of -1 is laid down; the separator length is not
        // checked then.
        if (end >= 0) {
            // The three forms can be told apart by their first two bytes: CR LF can only open the
            // four-byte form, while LF LF and CR CR are two bytes long.
            ASSERT_EQ(found.separatorLength,
                      text.compare(static_cast<size_t>(end), 2, "\r\n") == 0 ? 4 : 2);
        }
        // Keeping needle.size() bytes past the end allows a match to begin at the separator itself
        // but not one byte later. In "A: b\r\n\r\nc" the end is 4, and a needle of four bytes can
        // still match at 4.
        const std::string header =
            end < 0 ? text : text.substr(0, static_cast<size_t>(end) + needle.size());
        ASSERT_EQ(FindInHeader(needle, text, start), NaiveFindNoCase(needle, header, start));
    }
}

TEST(HeaderLengthTest, Table) {
    // The length includes the separator: four bytes of header and CR LF CR LF make 8. A blank line
    // is at least two bytes long, so 0 can only mean that none was found.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"A: b\r\n\r\nbody", 8},
        {"A: b\n\nbody", 6},
        {"A: b\r\rbody", 6},
        {"A: b\r\nno blank line", 0},
        {"\r\n\r\nbody", 4},
        {"A: b\r\n\r\nbody\n\nmore", 8},
        {"A: b\n\nbody\r\n\r\nmore", 6},  // the first blank line wins, whatever its form
        {"", 0},
        {"\n", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(HeaderLength(c.first), c.second) << c.first;
}

std::string Encode(const std::string &data, int64_t capacity, int32_t *status, int64_t *needed) {
    // The "#" fill stays visible wherever the encoder doesn't write, which is how a refused call
    // is shown to have left the buffer alone.
    std::string out(static_cast<size_t>(capacity), '#');
    *status = Base64Encode(reinterpret_cast<const uint8_t *>(data.data()),
                           static_cast<int64_t>(data.size()), &out[0], capacity, needed);
    return out;
}

TEST(Base64EncodeTest, PaddingCapacityAndNeededLength) {
    struct Case {
        std::string data;
        int64_t capacity;
        int32_t status;
        int64_t needed;
        std::string out;  // the whole buffer afterwards
    };
    // needed counts the characters without the NUL and is reported even when the call fails. For
    // "a", 0x61 splits into 24 and 16, which gives "YQ", and two pads complete the four.
    const std::vector<Case> cases = {
        {"abc", 5, 0, 4, "YWJj\0"s},
        {"ab", 5, 0, 4, "YWI=\0"s},
        {"a", 5, 0, 4, "YQ==\0"s},
        {"abc", 4, 0, 4, "YWJj"},  // fills the capacity: no NUL
        {"abc", 3, -2, 4, "###"},  // too small: nothing written
        {"", 1, 0, 0, "\0"s},
        {"\xFF\xFE\x00"s, 5, 0, 4, "//4A\0"s},
        {"abcd", 9, 0, 8, "YWJjZA==\0"s},
    };
    for (const auto &c : cases) {
        int32_t status = 99;
        int64_t needed = -1;
        EXPECT_EQ(Encode(c.data, c.capacity, &status, &needed), c.out) << c.data;
        EXPECT_EQ(status, c.status) << c.data;
        EXPECT_EQ(needed, c.needed) << c.data;
    }
    char one[1];
    // A null pointer is accepted for the needed length, and the buffer of one byte is still
    // refused with -2.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t *>("abc"), 3, one, 1, nullptr), -2);
}

struct DecodeResult {
    int16_t status;
    std::string bytes;
    int32_t errors;
};

DecodeResult Decode(const std::string &text, Base64DecodeState *state, int64_t capacity = 100) {
    // One byte more than the decoder is told of, as a guard against writing past the capacity.
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xAA);
    int64_t room = capacity;
    int32_t errors = -7;
    const int16_t status = Base64Decode(text.data(), static_cast<int64_t>(text.size()), out.data(),
                                        &room, state, &errors);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], 0xAA) << "written past the capacity";
    // After a failure room still holds the capacity and not a count of decoded bytes, so it must
    // not be used to cut the buffer.
    if (status != 0) return {status, {}, errors};
    return {status, std::string(out.begin(), out.begin() + room), errors};
}

TEST(Base64DecodeTest, Table) {
    struct Case {
        std::string text;
        std::string bytes;
        int32_t errors;
    };
    // Pads don't restart a group. In "QQ==QQ" the first two symbols, 16 and 16, give 0x41 and
    // leave the decoder in phase 2. The next two go on from there: 16 >> 2 gives 0x04, and 16 in
    // the last place gives 0x10.
    const std::vector<Case> cases = {
        {"YW\r\nJj", "abc", 0},         // line breaks skipped
        {"YW*Jj", "abc", 1},            // an invalid byte counts and is skipped
        {"QQ==", "A", 0},               // pads at the end are not errors
        {"QQ==QQ", "\x41\x04\x10", 2},  // pads before further data count
        {"Y W\tJ j", "abc", 0},         // spaces and TABs skipped
        {"", "", 0},
        {"\xC3\xA9", "", 2},  // bytes above 127 are invalid
        {"Zm9v\r\nYmFy", "foobar", 0},
    };
    for (const auto &c : cases) {
        Base64DecodeState state;
        const DecodeResult r = Decode(c.text, &state);
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.bytes, c.bytes) << c.text;
        EXPECT_EQ(r.errors, c.errors) << c.text;
        EXPECT_EQ(state.errorTotal, c.errors) << c.text;
    }
}

TEST(Base64DecodeTest, StateCarriesAGroupAcrossCalls) {
    Base64DecodeState state;
    DecodeResult a = Decode("YW", &state);
    EXPECT_EQ(a.bytes, "a");
    // Y is 24 and W is 22: 24 << 2 with the top bits of 22 makes 97, "a". The low four bits of W
    // wait as the partial byte 0x60, and J (9) adds 2 to it in the next call to make 0x62, "b".
    EXPECT_EQ(state.phase, 2);
    DecodeResult b = Decode("Jj*", &state);
    EXPECT_EQ(b.bytes, "bc");
    EXPECT_EQ(b.errors, 1);
    // The "*" comes after the completed group, so it counts as an error without changing the
    // phase.
    EXPECT_EQ(state.errorTotal, 1);
    EXPECT_EQ(state.phase, 0);
}

TEST(Base64DecodeTest, FinishingCallCountsAnUnfinishedGroup) {
    struct Case {
        std::string text;  // decoded first, then the stream is finished
        int32_t finishErrors;
    };
    // A finished stream should end with a full group or the right pads. "QQ" lacks two pads and
    // "QQ=" one, a lone "Q" counts as one error, and the two pads after the complete group "QUJD"
    // are surplus and count as two.
    const std::vector<Case> cases = {
        {"", 0},    {"QUJD", 0}, {"Q", 1},   {"QQ", 2},     {"QQ==", 0},
        {"QQ=", 1}, {"QUI=", 0}, {"QUI", 1}, {"QUJD==", 2},
    };
    for (const auto &c : cases) {
        Base64DecodeState state;
        Decode(c.text, &state);
        // Pads are only held as pending by the first call; it is the finishing call that turns the
        // wrong ones into errors and adds them to the total.
        const int32_t before = state.errorTotal;
        const DecodeResult fin = Decode("", &state);
        EXPECT_EQ(fin.status, 0) << c.text;
        EXPECT_EQ(fin.bytes, "") << c.text;
        EXPECT_EQ(fin.errors, c.finishErrors) << c.text;
        EXPECT_EQ(state.errorTotal, before + c.finishErrors) << c.text;
    }
}

TEST(Base64DecodeTest, OverflowStopsAndLeavesEverythingAlone) {
    Base64DecodeState state;
    state.spare = 7;
    std::vector<uint8_t> out(3, 0xAA);
    int64_t room = 2;
    int32_t errors = -7;
    // The fourth symbol would produce a third byte where only two fit. The call stops there, so
    // the "*" is not reached, and the state and both counters stay as they were before the call.
    EXPECT_EQ(Base64Decode("YWJj*", 5, out.data(), &room, &state, &errors), 1);
    EXPECT_EQ(room, 2);
    EXPECT_EQ(errors, -7);
    EXPECT_EQ(state.phase, 0);
    EXPECT_EQ(state.errorTotal, 0);
    EXPECT_EQ(state.spare, 7);
    EXPECT_EQ(out[2], 0xAA);
    // Since the state was not advanced, the same text can be decoded again from its beginning once
    // there is more room.
    room = 3;
    EXPECT_EQ(Base64Decode("YWJj", 4, out.data(), &room, &state, &errors), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    EXPECT_EQ(state.spare, 7);
}

TEST(Base64DecodeBodyTest, RoundTripsEveryByteValue) {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    // 256 bytes take 86 groups of four, 344 characters, so 400 is ample; the rest of the buffer is
    // cut off before decoding.
    std::string encoded(400, '\0');
    int64_t needed = 0;
    ASSERT_EQ(Base64Encode(reinterpret_cast<const uint8_t *>(data.data()), 256, &encoded[0], 400,
                           &needed),
              0);
    std::string decoded;
    EXPECT_EQ(Base64DecodeBody(encoded.substr(0, static_cast<size_t>(needed)), &decoded), 0);
    EXPECT_EQ(decoded, data);
}

TEST(HexPairValueTest, Table) {
    struct Case {
        char a, b;
        uint8_t value;
    };
    // The function doesn't check its digits. "G" is 71, and 71 - 48 = 23, so "G1" gives 23 * 16 +
    // 1 = 369, which is 0x71 modulo 256. Whoever calls it has to make sure that both bytes are
    // hexadecimal digits.
    const std::vector<Case> cases = {
        {'E', '9', 0xE9}, {'e', '9', 0xE9}, {'a', 'F', 0xAF},
        {'0', '0', 0x00}, {'F', 'f', 0xFF}, {'G', '1', 0x71},  // not a digit: c - 48, modulo 256
        {'/', '0', 0xF0},                                      // (-1) * 16 modulo 256
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HexPairValue(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)), c.value)
            << c.a << c.b;
    }
}

TEST(QuotedPrintableDecodeTest, Table) {
    // After an "=" that is kept, decoding goes on with the very next byte. That is why "==41"
    // gives "=A": the first "=" stands for itself and the second one opens the escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf=E9", "caf\xE9"},
        {"caf=e9", "caf\xE9"},  // lower-case digits
        {"a=\r\nb", "ab"},      // soft line breaks of every form
        {"a=\nb", "ab"},
        {"a=\rb", "ab"},  // the byte after "=" CR is decoded as usual
        {"a=\r=41", "aA"},
        {"a=\r\r", "a\r"},
        {"a= \t\r\nb", "ab"},  // spaces and TABs before the line end
        {"a=  ", "a"},         // and before the end of the text
        {"x=4", "x=4"},        // not an escape: kept as it is
        {"a = 1", "a = 1"},
        {"=A=41", "=AA"},
        {"=G1", "=G1"},
        {"a_b", "a_b"},  // underscores stay
        {"==41", "=A"},
        {"=", ""},
        {"", ""},
        {"=00z", "\0z"s},
        {"=A\n", "=A\n"},
    };
    for (const auto &c : cases) {
        std::string out = "stale";
        QuotedPrintableDecode(c.first, &out);
        EXPECT_EQ(out, c.second) << c.first;
        // Escapes and soft line breaks only remove bytes, so the input's size is an upper limit
        // for the output.
        EXPECT_LE(out.size(), c.first.size());
    }
}

TEST(ExtractBoundaryTest, Table) {
    struct Case {
        std::string text;
        std::string delimiter;
        int64_t end;
    };
    // The result is the offset of the byte that ended the value: in the first row the closing
    // quote at 9 + 1 + 3 = 13. It is 0 when the text ends first, even though the delimiter was
    // collected, so only an empty string tells that there is no parameter.
    const std::vector<Case> cases = {
        {"boundary=\"abc\"", "--abc", 13},
        {"boundary=abc; charset=x", "--abc", 12},
        {"boundary=abc", "--abc", 0},  // the text ends first
        {"no parameter", "", 0},
        {"Content-Type: x; BOUNDARY=\"q\"\r\n", "--q", 28},
        {"boundary=abc\r\nX: y", "--abc", 12},
        {"boundary=abc\nX: y", "--abc", 12},          // LF ends a plain value too
        {"boundary=\r\n abc\r\n", "-- abc", 15},      // next-line value ends at CR
        {"boundary=\r\n abc\nX: 1\r", "-- abc", 15},  // ... and at LF once collected
        {"boundary=\"a\r\nb\"", "--a", 11},           // CR ends any value once collected
        {"boundary=\"a\nb\"", "--ab", 13},            // a quoted value runs over LF
        {"boundary=a b\t;", "--a b\t", 13},           // spaces and TABs are kept
        {"boundary=\"\"", "--", 10},
    };
    for (const auto &c : cases) {
        std::string out = "stale";
        EXPECT_EQ(ExtractBoundary(c.text, &out), c.end) << c.text;
        EXPECT_EQ(out, c.delimiter) << c.text;
    }
}

TEST(ExtractBoundaryTest, LongValueIsCutButScannedToItsEnd) {
    const std::string value(600, 'v');
    std::string out;
    // The offset still points at the closing quote, 9 + 1 + 600, so a caller can go on behind the
    // value although only 248 of its bytes were kept. With the two dashes that makes 250.
    EXPECT_EQ(ExtractBoundary("boundary=\"" + value + "\"", &out), 610);
    EXPECT_EQ(out.size(), kMaxDelimiter);
    EXPECT_EQ(out, "--" + std::string(248, 'v'));
}

TEST(ExtractParameterTest, Table) {
    struct Case {
        std::string header;
        std::string name;
        std::string value;
    };
    // The rows with an empty or unclosed quoted value keep their quotes in the result: neither
    // counts as a proper quoted value, so both are read like unquoted ones.
    const std::vector<Case> cases = {
        {"filename=\"a b.pdf\"", "filename=", "a b.pdf"},
        {"filename=a.pdf; size=3", "filename=", "a.pdf"},
        {"FILENAME=\"x\"", "filename=", "x"},
        {"Content-Type: x; name=\"n.txt\"", "name=", "n.txt"},
        {"filename=\"r.pdf\"", "name=", "r.pdf"},  // "name=" matches inside "filename="
        {"no parameter here", "filename=", ""},
        // An unquoted value ends at its line; trailing blanks go.
        {"filename=a.txt\r\nContent-Id: <1>\r\n", "filename=", "a.txt"},
        {"filename=a.txt\nX: 1", "filename=", "a.txt"},
        {"filename=a.txt \t\r\n", "filename=", "a.txt"},
        // A quoted value only when it starts with a quote.
        {"filename=a.txt; charset=\"x\"", "filename=", "a.txt"},
        {"filename=\"\"; x", "filename=", "\"\""},
        {"filename=\"open.txt\r\n", "filename=", "\"open.txt"},
        {"filename=", "filename=", ""},
        {"filename=;", "filename=", ""},
    };
    for (const auto &c : cases) {
        // A missing parameter must clear the old content, since the function is not asked for a
        // status here.
        std::string out = "stale";
        ExtractParameter(c.header, c.name, &out);
        EXPECT_EQ(out, c.value) << c.header;
    }
}

TEST(Base64RoundTripTest, Table) {
    struct Case {
        std::string text;
        int32_t status;
        std::string result;
    };
    // 375 bytes encode to 125 * 4 = 500 characters, the largest size that is accepted; 376 bytes
    // would need 504.
    const std::string longest(375, 'x');
    std::string longestResult = longest;
    // The result has a zero byte at index 5 whenever the text is longer than five bytes, whatever
    // stood there: "hello!" loses its "!", while "hello" comes back unchanged.
    longestResult[5] = '\0';
    const std::vector<Case> cases = {
        {"hello world", 0, "hello\0world"s},
        {"abc", 0, "abc"},
        {"", 0, ""},
        {"hello", 0, "hello"},
        {"hello!", 0, "hello\0"s},
        {longest, 0, longestResult},
        {std::string(376, 'x'), -2, ""},  // its encoding would not fit 500 bytes
        {std::string(100000, 'x'), -2, ""},
    };
    for (const auto &c : cases) {
        std::string out = "stale";
        EXPECT_EQ(Base64RoundTrip(c.text, &out), c.status) << c.text.size();
        // Comparing whole strings checks the length too, so the text after the zero byte must
        // still be there.
        EXPECT_EQ(out, c.result) << c.text.size();
    }
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
