// The lab report reader on records made by the test generator: record
// lengths, the run-length code, keys, the head fields and charset code, both
// charset translations with the results section, and the header block.
#include "lab/lab_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tests/lab_report/lab_record_maker.h"

namespace {

using namespace std::string_literals;
using velmarix::ExtractLabReport;
using velmarix::HprimHeader;
using velmarix::HprimReader;
using velmarix::LabReport;
using velmarix::test::LabHead;

// The C calendar struct counts years from 1900 and months from 0, so At(2026, 3, 7, 9, 5, 3)
// stores tm_year 126 and tm_mon 2. The fields not set here, such as the weekday, stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A fixed time keeps the Date and Heure lines the same on every run. Its one-digit day, month,
// hour, minute and second also show the zero padding.
const std::tm kWhen = At(2026, 3, 7, 9, 5, 3);

// A head whose charset code translates nothing.
LabHead PlainHead() { return LabHead{"LABO CENTRAL", "CABINET DU PARC", "DR MARTIN", "07"}; }

// Runs ExtractLabReport on exactly record.size() bytes held in their own
// block, so that a read past the record is caught by the sanitizers.
velmarix::StatusCode Extract(const std::string &record, int32_t length, const char *key,
                             LabReport *out) {
    std::vector<uint8_t> bytes(record.begin(), record.end());
    // The stated length is passed on apart from the real size, so a test can state a shorter or
    // negative one. data() of an empty vector may or may not be null, so an empty record is given
    // as an explicit null pointer.
    return ExtractLabReport(bytes.empty() ? nullptr : bytes.data(), length, key, kWhen, out);
}

velmarix::StatusCode Extract(const std::string &record, const char *key, LabReport *out) {
    return Extract(record, static_cast<int32_t>(record.size()), key, out);
}

// The decoded text: what follows the header block.
std::string TextOf(const LabReport &r) {
    // The mark starts with the LF of the blank line, and the first match is the right one because
    // the header block comes before the decoded text.
    const std::string mark = "\n[Texte]\n";
    const size_t at = r.text.find(mark);
    // Without the check, npos plus the 9 bytes of the mark would wrap round to 8 and return part
    // of the header as if it were the text.
    return at == std::string::npos ? "<no text line>" : r.text.substr(at + mark.size());
}

// The report line that starts with `name`, without its LF.
std::string LineOf(const LabReport &r, const std::string &name) {
    // The leading LF ties the name to the start of a line. The very first line of the report has
    // no LF before it and so cannot be found this way.
    const size_t at = r.text.find("\n" + name);
    if (at == std::string::npos) return "<missing " + name + ">";
    // The count leaves out both LFs: in "x\nASCII = 7\n" they stand at 1 and 11, which gives 11 -
    // 1 - 1 = 9 characters from index 2. With no closing LF the count is huge and substr stops at
    // the end of the text.
    return r.text.substr(at + 1, r.text.find('\n', at + 1) - at - 1);
}

// Takes the payload already run-length coded, so a test can place malformed codes and must supply
// the last byte that the reader drops. A failed extraction is recorded without stopping, and the
// placeholder from TextOf then comes back.
std::string DecodePayload(const std::string &codedPayload, const std::string &key = "",
                          const std::string &charset = "07") {
    LabHead head = PlainHead();
    head.charset = charset;
    LabReport r;
    EXPECT_EQ(
        Extract(velmarix::test::MakeRecordFromPayload(head, codedPayload, key), key.c_str(), &r),
        0);
    return TextOf(r);
}

// Unlike DecodePayload, this takes plain text and leaves the coding to MakeLabRecord, so the cases
// differ only in the charset code.
std::string DecodeText(const std::string &text, const std::string &charset) {
    LabHead head = PlainHead();
    head.charset = charset;
    LabReport r;
    EXPECT_EQ(Extract(velmarix::test::MakeLabRecord(head, text, "k"), "k", &r), 0);
    return TextOf(r);
}

// --- record length --------------------------------------------------------

TEST(LabRecordLength, ShortRecordsFailAndLeaveTheOutputsAlone) {
    const std::string full = velmarix::test::MakeHead(PlainHead()) + "abc";
    // 254 is the longest length refused; the next test shows that 255 is enough.
    for (int32_t length : {254, 200, 1, 0, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        LabReport r{"old text", "old sender", "old physician"};
        // A negative length cast to size_t would become enormous, so it is held at 0. The record
        // is then empty and Extract passes a null pointer with the negative length.
        const std::string record = full.substr(0, length > 0 ? static_cast<size_t>(length) : 0);
        EXPECT_EQ(Extract(record, length, "", &r), velmarix::kGeneralFailure);
        EXPECT_EQ(r.text, "old text");
        EXPECT_EQ(r.sender, "old sender");
        EXPECT_EQ(r.physician, "old physician");
    }
    LabReport r;
    // The length of 300 would be enough for a record, so here the null pointer alone must cause
    // the failure.
    EXPECT_EQ(ExtractLabReport(nullptr, 300, "", kWhen, &r), velmarix::kGeneralFailure);
}

TEST(LabRecordLength, NoPayloadGivesAnEmptyTextAfterTheTextLine) {
    const std::string head = velmarix::test::MakeHead(PlainHead());
    ASSERT_EQ(head.size(), 256u);
    struct Case {
        std::string record;
        std::string text;
    };
    // The last byte of the expanded payload is not part of the text: "a" leaves nothing and "ab"
    // leaves "a". A payload of no bytes is a success too, and the head fields are still read.
    const Case cases[] = {
        {head.substr(0, 255), ""},  // the last unused head byte is missing
        {head, ""},
        {head + "a", ""},  // one expanded byte, dropped
        {head + "ab", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record.size());
        LabReport r;
        ASSERT_EQ(Extract(c.record, "", &r), 0);
        EXPECT_EQ(TextOf(r), c.text);
        EXPECT_EQ(r.sender, "LABO CENTRAL");
        EXPECT_EQ(r.physician, "DR MARTIN");
    }
}

TEST(LabRecordLength, PayloadIsReadByTheStatedLength) {
    const std::string record = velmarix::test::MakeHead(PlainHead()) + "abcdef";
    LabReport r;
    // The record holds 262 bytes but 259 are stated, so the payload is "abc" and dropping its last
    // byte leaves "ab".
    ASSERT_EQ(Extract(record, 259, "", &r), 0);
    EXPECT_EQ(TextOf(r), "ab");

    HprimReader reader;
    HprimHeader header;
    const uint8_t *payload = nullptr;
    // Neither starting value is a valid answer here, so an output that the reader left unset would
    // show.
    int64_t payloadLength = -1;
    const auto *bytes = reinterpret_cast<const uint8_t *>(record.data());
    ASSERT_EQ(reader.ReadLabRecord(bytes, 262, &header, &payload, &payloadLength), 0);
    // The payload is a pointer into the caller's record and not a copy, so the record must outlive
    // its use. Its length, 262 - 256 = 6, still counts the final byte that the text loses.
    EXPECT_EQ(payload, bytes + 256);
    EXPECT_EQ(payloadLength, 6);
}

// --- run-length code and key ----------------------------------------------

TEST(LabPayload, RunLengthEscapes) {
    struct Case {
        const char *name;
        std::string coded;
        std::string text;
    };
    // A run is 02, the byte, then a count: "Hi", 02 '!' 03 and '.' expand to "Hi!!!." and lose the
    // '.'. The pair 02 00 is complete without a count; if it took one, it would swallow the 02 of
    // the next run. An escape cut short adds nothing, so the final drop then takes a real
    // character: "abc" becomes "ab". The s suffix keeps zero bytes, and split literals stop a hex
    // escape from absorbing the letters after it.
    const Case cases[] = {
        {"run then last byte dropped", "Hi\x02!\x03."s, "Hi!!!"},
        {"run is the last expansion", "\x02!\x03"s, "!!"},
        {"02 00 gives nothing, next byte normal", "a\x02\x00\x02Z\x02."s, "aZZ"},
        {"zero count gives nothing",
         "a\x02Z\x00"s
         "bc",
         "ab"},
        {"longest run", "\x02Z\xFF."s, std::string(255, 'Z')},
        {"run of the escape byte", "\x02\x02\x03."s, "\x02\x02\x02"s},
        {"zero byte stands for itself",
         "\x00"s
         "ab",
         "\x00"s
         "a"},
        {"escape cut after 02", "abc\x02"s, "ab"},
        {"escape cut after 02 c", "abc\x02Z"s, "ab"},
        {"02 00 at the end", "abc\x02\x00"s, "ab"},
        {"only an escape byte", "\x02"s, ""},
        {"no payload", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodePayload(c.coded), c.text);
    }
}

// Run codes stand for up to 85 times their size: the expanded text is
// capped, and a record beyond the cap is refused before it is expanded.
TEST(LabPayload, ExpandedTextIsCapped) {
    // The expansion must come to the cap plus one, since its last byte is dropped. Were the cap
    // 1000, 1001 / 255 would give 3 full runs and a rest of 1001 - 765 = 236 plain bytes.
    const uint64_t runs = (velmarix::kLabMaxExpandedText + 1) / 255;
    const size_t rest = static_cast<size_t>(velmarix::kLabMaxExpandedText + 1 - runs * 255);
    std::string atCap;
    for (uint64_t i = 0; i < runs; ++i) atCap += "\x02Z\xFF";
    atCap += std::string(rest, 'Z');  // the text and the dropped last byte
    LabHead head = PlainHead();
    head.charset = "07";
    LabReport r;
    ASSERT_EQ(Extract(velmarix::test::MakeRecordFromPayload(head, atCap, ""), "", &r), 0);
    EXPECT_EQ(TextOf(r).size(), velmarix::kLabMaxExpandedText);
    LabReport refused;
    refused.text = "untouched";
    // One more plain byte makes the text one longer than the cap. The call must fail and leave the
    // output as it was.
    EXPECT_EQ(Extract(velmarix::test::MakeRecordFromPayload(head, atCap + "Z", ""), "", &refused),
              velmarix::kGeneralFailure);
    EXPECT_EQ(refused.text, "untouched");
}

TEST(LabPayload, KeyIsRepeatedOverThePayload) {
    const std::string text = "Glycemie 1.02 g/l\r\nCholesterol .......... 2.10 g/l\r\n";
    // RunLengthCode codes only the text, so the "x" is added as the last byte for the reader to
    // drop.
    EXPECT_EQ(DecodePayload(velmarix::test::RunLengthCode(text) + "x", "clef"), text);
    // Any key decodes to some text; a wrong one gives a different text.
    LabReport r;
    const std::string record = velmarix::test::MakeLabRecord(PlainHead(), text, "clef");
    // A wrong key still returns 0, so a caller cannot learn from the status that the key was
    // wrong.
    ASSERT_EQ(Extract(record, "cleF", &r), 0);
    EXPECT_NE(TextOf(r), text);
}

TEST(LabPayload, EmptyOrNullKeyLeavesThePayloadAsItIs) {
    const std::string record = velmarix::test::MakeLabRecord(PlainHead(), "Hello", "");
    LabReport empty, null;
    ASSERT_EQ(Extract(record, "", &empty), 0);
    ASSERT_EQ(Extract(record, nullptr, &null), 0);
    EXPECT_EQ(TextOf(empty), "Hello");
    EXPECT_EQ(TextOf(null), "Hello");
}

TEST(LabPayload, KeyOverNinetyNineBytesUsesItsFirstNinetyNine) {
    std::string key;
    // The key goes through the alphabet again and again, so the byte at index 99 is 'V' (99 % 26 =
    // 21) and differs from the 'A' at index 0.
    for (int i = 0; i < 150; ++i) key += static_cast<char>('A' + i % 26);
    std::string text;  // no runs, long enough for the key to wrap three times
    // Neighbouring letters are 7 apart modulo 26 and so never equal. The 300 characters go past 3
    // * 99 = 297, the third wrap of the key.
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i * 7 % 26);
    const std::string cut = velmarix::test::MakeLabRecord(PlainHead(), text, key.substr(0, 99));
    const std::string longer = velmarix::test::MakeLabRecord(PlainHead(), text, key.substr(0, 100));
    LabReport r;
    ASSERT_EQ(Extract(cut, key.c_str(), &r), 0);
    EXPECT_EQ(TextOf(r), text);
    // The maker had 100 key bytes and the reader uses 99. They agree up to payload offset 98; at
    // 99 one is at 'V' while the other is back at 'A'.
    ASSERT_EQ(Extract(longer, key.c_str(), &r), 0);
    EXPECT_NE(TextOf(r), text);
}

// Texts of every kind of byte, runs and escapes, through the generator and
// back: the reader gives the text with the spaces before line ends trimmed.
TEST(LabPayload, GeneratedRecordsDecodeToTheirText) {
    // The fixed seed and plain remainders make the same texts on every platform. Library
    // distributions would not, as their results are left to each implementation.
    std::mt19937 random(20260307);
    // The alphabet mixes spaces with line ends, for the trimming, and includes the escape byte 02
    // and the zero byte. The s suffix keeps the zero byte and what follows it.
    const std::string alphabet = "ab \r\n\x02\x00\xE9|*"s;
    HprimReader reader;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int pieces = static_cast<int>(random() % 40);
        for (int p = 0; p < pieces; ++p) {
            const char c = alphabet[random() % alphabet.size()];
            // About one piece in three is a run of 1 to 600 bytes. A count byte reaches only 255,
            // so the longer runs need more than one code.
            text.append(random() % 3 == 0 ? 1 + random() % 600 : 1, c);
        }
        std::string key;
        const int keyLength = static_cast<int>(random() % 12);
        // Key bytes run from 1 to 255, since the key is passed as a C string and a zero would end
        // it early. A key length of 0 also occurs and tests the empty key.
        for (int k = 0; k < keyLength; ++k) key += static_cast<char>(1 + random() % 255);
        SCOPED_TRACE(round);
        LabReport r;
        ASSERT_EQ(Extract(velmarix::test::MakeLabRecord(PlainHead(), text, key), key.c_str(), &r),
                  0);
        // Charset code 07 translates nothing but still trims, so the expected text is trimmed by
        // the reader's own method. The trimming itself is checked separately in
        // TrimLineEndsRemovesSpacesBeforeLineEnds.
        EXPECT_EQ(TextOf(r), reader.TrimLineEnds(text));
    }
}

// --- head fields ----------------------------------------------------------

TEST(LabHead, SenderAndPracticeLoseOnlyTheirTrailingSpaces) {
    struct Case {
        std::string field;
        std::string read;
    };
    // The fields are 40 bytes wide, and a full one has no terminator, so the width must end it.
    // Leading and inner spaces stay, and accented bytes pass unchanged.
    const Case cases[] = {
        {"ABCDEF" + std::string(34, ' '), "ABCDEF"},
        {"X" + std::string(39, ' '), "X"},
        {"Labo d'Analyses / Sud \xE9t\xE9", "Labo d'Analyses / Sud \xE9t\xE9"},
        {"  inner  spaces  ", "  inner  spaces"},
        {std::string(40, 'S'), std::string(40, 'S')},
        {std::string(40, ' '), ""},
        {"AB\x00"
         "CD"s,
         "AB"},  // the text ends at a zero byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read);
        LabHead head = PlainHead();
        head.sender = c.field;
        head.practice = c.field;
        LabReport r;
        ASSERT_EQ(Extract(velmarix::test::MakeLabRecord(head, "", ""), "", &r), 0);
        EXPECT_EQ(r.sender, c.read);
        EXPECT_EQ(LineOf(r, "Emetteur = "), "Emetteur = " + c.read);
        EXPECT_EQ(LineOf(r, "Cabinet = "), "Cabinet = " + c.read);
    }
}

TEST(LabHead, PhysicianKeepsOnlyNameCharacters) {
    struct Case {
        std::string field;
        std::string read;
    };
    // Letters, digits, space, '_', '-' and '.' are kept, and other bytes each become one '?'. A
    // zero byte is replaced as well and does not end the name, unlike in the sender and practice
    // fields.
    const Case cases[] = {
        {"Dr Az09_ -.", "Dr Az09_ -."},
        {"Dr Andr\xE9", "Dr Andr?"},
        {"Dr Andr\x82", "Dr Andr?"},
        {"Dr A/B", "Dr A?B"},
        {"a\tb\x00"s
         "c",
         "a?b?c"},
        {"Dr X" + std::string(36, ' '), "Dr X"},
        {"\xE9" + std::string(39, ' '), "?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read);
        LabHead head = PlainHead();
        head.physician = c.field;
        LabReport r;
        ASSERT_EQ(Extract(velmarix::test::MakeLabRecord(head, "", ""), "", &r), 0);
        EXPECT_EQ(r.physician, c.read);
        // The label is split after the hex escape because 'd', 'e' and 'c' are hex digits and
        // would be read as part of it.
        EXPECT_EQ(LineOf(r, "M\x8E"),
                  "M\x8E"
                  "decin = " +
                      c.read);
    }
}

// The code is read from bytes 120 and 121 alone, even when the unused bytes
// after them are digits.
TEST(LabHead, CharsetCodeComesFromTwoBytes) {
    struct Case {
        std::string bytes;
        char unused;
        int32_t code;
    };
    // The number may have a space on either side or a sign, and it stops at the first other
    // character, so "9x" is 9. No digits give 0. The unused bytes catch reading too far: "12"
    // before '3' must not become 123, nor two spaces before '4' become 4.
    const Case cases[] = {
        {"01", ' ', 1}, {" 1", ' ', 1}, {"1 ", ' ', 1}, {"12", '3', 12}, {" 7", '5', 7},
        {"9x", ' ', 9}, {"  ", '4', 0}, {"ab", ' ', 0}, {"-3", ' ', -3}, {"+4", ' ', 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        LabHead head = PlainHead();
        head.charset = c.bytes;
        head.unused = c.unused;
        const std::string record = velmarix::test::MakeLabRecord(head, "", "");
        HprimHeader header;
        const uint8_t *payload = nullptr;
        int64_t payloadLength = 0;
        ASSERT_EQ(HprimReader().ReadLabRecord(reinterpret_cast<const uint8_t *>(record.data()),
                                              static_cast<int32_t>(record.size()), &header,
                                              &payload, &payloadLength),
                  0);
        EXPECT_EQ(header.charsetCode, c.code);
        LabReport r;
        ASSERT_EQ(Extract(record, "", &r), 0);
        // The report prints the parsed number and not the two bytes, so "01" shows as "ASCII = 1".
        EXPECT_EQ(LineOf(r, "ASCII = "), "ASCII = " + std::to_string(c.code));
    }
}

// --- text translation -----------------------------------------------------

TEST(LabText, TrimLineEndsRemovesSpacesBeforeLineEnds) {
    struct Case {
        std::string in, out;
    };
    // Only spaces directly before a CR or LF go. Tabs stay, and so do spaces at the end of a text
    // that has no line end after them.
    const Case cases[] = {
        {"abc   \r\n", "abc\r\n"},
        {"a \n  \nb", "a\n\nb"},
        {"a \r \r", "a\r\r"},
        {"end   ", "end   "},
        {"a\t\r", "a\t\r"},
        {"   \n", "\n"},
        {"", ""},
    };
    HprimReader reader;
    for (const Case &c : cases) EXPECT_EQ(reader.TrimLineEnds(c.in), c.out) << c.in;
}

TEST(LabText, PcTextBecomesMacRoman) {
    // Most entries pair two source bytes for one letter: 0x82 is e acute in the DOS code pages and
    // 0xE9 is the same letter in Latin-1, and both become 0x8E, its Mac Roman code.
    const std::vector<std::pair<std::string, uint8_t>> letters = {
        {"\x82\xE9", 0x8E}, {"\x85\xE0", 0x88}, {"\x86\xE2", 0x89}, {"\x87\xE7", 0x8D},
        {"\x88\xEA", 0x90}, {"\x89\xEB", 0x91}, {"\x8A\xE8", 0x8F}, {"\x8C\xEE", 0x94},
        {"\x93\xF4", 0x99}, {"\x96\xFB", 0x9F}, {"\x97\xF9", 0x9D}, {"\xA7\xBA", 0xA1},
        {"\xA9\xEF", 0x95}, {"\xB4", 0xD5},     {"\xFC", 0x7C},
    };
    velmarix::CharsetTranslator t;
    for (const auto &l : letters) {
        // Each source byte gives exactly one output byte, so a pair must come out as the same Mac
        // Roman byte twice.
        const std::string expected(l.first.size(), static_cast<char>(l.second));
        EXPECT_EQ(t.TranslatePcText(l.first), expected)
            << static_cast<int>(static_cast<uint8_t>(l.first[0]));
    }
    // An LF is dropped only right after a CR. A lone LF stays, and "\r\r\n\r" becomes three CRs.
    EXPECT_EQ(t.TranslatePcText("a\r\nb\rc\nd\r\r\n\r"), "a\rb\rc\nd\r\r\r");
    // Bytes without an entry pass through, zero included. Braces and the bar are ordinary
    // characters here, unlike in the 7-bit French set.
    EXPECT_EQ(t.TranslatePcText("A{|}\x80\xC9\xFF"s
                                "\x00"s),
              "A{|}\x80\xC9\xFF"s
              "\x00"s);
}

TEST(LabText, French7BitBecomesMacRomanOutsideTheResults) {
    velmarix::CharsetTranslator t;
    // In the French 7-bit set these ASCII positions hold accented letters and signs: '{' is e
    // acute, '}' is e grave and '|' is u grave.
    EXPECT_EQ(t.TranslateFrench7Bit("@[\\]{}|"), "\x88\xA1\x8D\xA4\x8E\x8F\x9D");
    EXPECT_EQ(t.TranslateFrench7Bit("\x7B\x74\x7D"), "\x8E\x74\x8F");
    EXPECT_EQ(t.TranslateFrench7Bit("a\r\nb#\xE9"), "a\rb#\xE9");
    struct Case {
        const char *name;
        std::string in, out;
    };
    // Between the markers '|' separates fields and must survive, while the other codes are still
    // translated: "RES|GLY|{" ends in 0x8E. A section without an end marker runs to the end of the
    // text. Partial or lower-case markers open nothing, and an end marker alone has no effect.
    const Case cases[] = {
        {"outside", "a|b",
         "a\x9D"
         "b"},
        {"inside", "****LAB****a|b****FIN****", "****LAB****a|b****FIN****"},
        {"around", "a|b\r\n****LAB****\r\nRES|GLY|{\r\n****FIN****\r\na|b",
         "a\x9D"
         "b\r****LAB****\rRES|GLY|\x8E\r****FIN****\ra\x9D"
         "b"},
        {"no end marker", "****LAB****a|b", "****LAB****a|b"},
        {"two sections", "****LAB****|****FIN****|****LAB****|****FIN****|",
         "****LAB****|****FIN****\x9D****LAB****|****FIN****\x9D"},
        {"markers are case-sensitive", "****lab****a|b",
         "****lab****a\x9D"
         "b"},
        {"cut marker", "***LAB****a|b",
         "***LAB****a\x9D"
         "b"},
        {"end without start", "****FIN****a|b",
         "****FIN****a\x9D"
         "b"},
        {"marker at the very end", "a|****LAB***", "a\x9D****LAB***"},
    };
    for (const Case &c : cases) EXPECT_EQ(t.TranslateFrench7Bit(c.in), c.out) << c.name;
}

TEST(LabText, CharsetCodeSelectsTheTranslation) {
    const std::string text = "\xE9{a|b   \r\nz";
    struct Case {
        std::string code;
        std::string out;
    };
    // Codes 0, 2 and 3 use the PC table, which changes 0xE9 and leaves '{' and '|'. Code 1 uses
    // the French 7-bit table, which does the reverse. The other codes tried only trim, so their CR
    // LF stays whole.
    const Case cases[] = {
        {"00", "\x8E{a|b\rz"},
        {"02", "\x8E{a|b\rz"},
        {"03", "\x8E{a|b\rz"},
        {"01",
         "\xE9\x8E"
         "a\x9D"
         "b\rz"},
        {"07", "\xE9{a|b\r\nz"},
        {"04", "\xE9{a|b\r\nz"},
        {"-1", "\xE9{a|b\r\nz"},
    };
    for (const Case &c : cases) EXPECT_EQ(DecodeText(text, c.code), c.out) << c.code;
    EXPECT_EQ(DecodeText("abc   \r\n", "00"), "abc\r");
    EXPECT_EQ(DecodeText("abc   \r\n", "07"), "abc\r\n");
}

// --- header block ---------------------------------------------------------

TEST(LabReportText, HeaderBlockByteForByte) {
    const LabHead head{"LABO CENTRAL", "Cabinet du Parc", "Dr Andr\xE9 Martin", "01"};
    LabReport r;
    ASSERT_EQ(Extract(velmarix::test::MakeLabRecord(head, "Glyc{mie   \r\n", "clef"), "clef", &r),
              0);
    // Header lines end in LF, while the translated text keeps a bare CR. The header's accents are
    // Mac Roman bytes whatever the charset code, and the physician's 0xE9 has become '?'.
    EXPECT_EQ(r.text,
              "[En-t\x90te]\n"
              "Emetteur = LABO CENTRAL\n"
              "Cabinet = Cabinet du Parc\n"
              "M\x8E"
              "decin = Dr Andr? Martin\n"
              "ASCII = 1\n"
              "Date = 07/03/2026\n"
              "Heure = 09:05:03\n"
              "\n[Texte]\n"
              "Glyc\x8Emie\r");
    EXPECT_EQ(r.sender, "LABO CENTRAL");
    EXPECT_EQ(r.physician, "Dr Andr? Martin");
}

TEST(LabReportText, DateAndTimeAreTwoDigitsAndAFourDigitYear) {
    struct Case {
        std::tm when;
        const char *date;
        const char *time;
    };
    // December is stored as month 11 and must print as 12, and midnight must print as zeros. The
    // values come from the time passed in and not from the clock.
    const Case cases[] = {
        {At(2026, 3, 7, 9, 5, 3), "Date = 07/03/2026", "Heure = 09:05:03"},
        {At(2026, 12, 31, 23, 59, 58), "Date = 31/12/2026", "Heure = 23:59:58"},
        {At(2027, 1, 1, 0, 0, 0), "Date = 01/01/2027", "Heure = 00:00:00"},
        {At(2030, 10, 10, 10, 10, 10), "Date = 10/10/2030", "Heure = 10:10:10"},
    };
    const std::string record = velmarix::test::MakeHead(PlainHead());
    const auto *bytes = reinterpret_cast<const uint8_t *>(record.data());
    for (const Case &c : cases) {
        LabReport r;
        ASSERT_EQ(ExtractLabReport(bytes, 256, "", c.when, &r), 0);
        EXPECT_EQ(LineOf(r, "Date = "), c.date);
        EXPECT_EQ(LineOf(r, "Heure = "), c.time);
    }
}

}  // namespace
