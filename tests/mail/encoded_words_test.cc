/*
 * Runs two tables of cases against converters of mail text. One feeds header text with encoded
 * words to DecodeEncodedWords and checks the written text and the returned charset kind
 * separately, since a word can stay undecoded and still set the kind. The other checks that
 * FoldUtf8 turns two-byte UTF-8 sequences into single bytes and drops lead bytes that have no
 * fitting second byte. Rows are independent of one another, and a row's label is printed when it
 * fails.
 */
#include "mail/encoded_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmarix {
namespace mail {
namespace {

using namespace std::string_literals;

TEST(DecodeEncodedWordsTest, Table) {
    struct Case {
        const char *what;
        std::string text;
        std::string decoded;
        CharsetKind kind;
    };
    // The last two rows pin the 100-byte limit on the charset name. 95 fillers plus the five bytes
    // of "utf-8" just fit, and the name is recognised inside the longer one; after 100 fillers it
    // lies wholly beyond the limit, so the kind stays none although the word itself is still
    // decoded.
    const std::vector<Case> cases = {
        {"Q word, iso-8859-1", "=?iso-8859-1?Q?caf=E9?=", "caf\xE9", kCharsetLatin1},
        {"B word, UTF-8", "=?UTF-8?B?w6k=?=", "\xC3\xA9", kCharsetUtf8},
        {"lower-case b is base64 too", "=?utf-8?b?w6k=?=", "\xC3\xA9", kCharsetUtf8},
        {"lower-case b name", "=?utf-8?b?cmFwcG9ydC5wZGY=?=", "rapport.pdf", kCharsetUtf8},
        {"underscore stays, literal text kept", "Re: =?utf-8?q?a_b?= x", "Re: a_b x", kCharsetUtf8},
        {"unclosed word copied, kind still noted", "=?iso-8859-1?Q?caf=E9", "=?iso-8859-1?Q?caf=E9",
         kCharsetLatin1},
        {"no encoded word", "plain text", "plain text", kCharsetNone},
        {"iso-8859-15 counts as iso-8859-1", "=?ISO-8859-15?Q?x?=", "x", kCharsetLatin1},
        {"unknown charset", "=?koi8-r?Q?x?=", "x", kCharsetNone},
        {"last recognised charset wins", "=?utf-8?Q?a?= =?iso-8859-1?Q?b?= =?x?Q?c?=", "a b c",
         kCharsetLatin1},
        {"space between words stays", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "a b", kCharsetUtf8},
        {"invalid base64 characters skipped", "=?utf-8?B?w6*k=?=", "\xC3\xA9", kCharsetUtf8},
        {"lower-case hex in Q words", "=?utf-8?Q?=c3=a9?=", "\xC3\xA9", kCharsetUtf8},
        {"=? without a ? after it", "a =?utf-8", "a =?utf-8", kCharsetNone},
        {"word without encoding token", "=?utf-8?", "=?utf-8?", kCharsetUtf8},
        {"a decoded zero byte ends the text", "a=?x?Q?b=00c?=d", "ab", kCharsetNone},
        {"empty", "", "", kCharsetNone},
        {"text after the word", "=?utf-8?Q?x?=tail", "xtail", kCharsetUtf8},
        {"charset name: first 100 bytes", "=?" + std::string(100, 'x') + "utf-8?Q?y?=", "y",
         kCharsetNone},
        {"charset within 100 bytes", "=?" + std::string(95, 'x') + "utf-8?Q?y?=", "y",
         kCharsetUtf8},
    };
    for (const auto &c : cases) {
        // The old content must be replaced even when the result is empty.
        std::string out = "stale";
        EXPECT_EQ(DecodeEncodedWords(c.text, &out), c.kind) << c.what;
        EXPECT_EQ(out, c.decoded) << c.what;
        // Decoding may shorten the text but not lengthen it.
        EXPECT_LE(out.size(), c.text.size()) << c.what;
    }
}

TEST(FoldUtf8Test, Table) {
    struct Case {
        const char *what;
        std::string text;
        std::string folded;
    };
    // After a C3 lead the folded byte is the second byte plus 0x40, so C3 A9 gives E9; after C2 it
    // is the second byte itself, from A0 up. C5 93 and C3 A6 both end as 9C.
    const std::vector<Case> cases = {
        {"e acute", "caf\xC3\xA9", "caf\xE9"},
        {"oe ligature and ae", "\xC5\x93\xC3\xA6", "\x9C\x9C"},
        {"capital letters", "\xC3\x89\xC3\x80\xC3\x87", "\xC9\xC0\xC7"},
        {"C3 80 and C3 BF bounds", "\xC3\x80\xC3\xBF", "\xC0\xFF"},
        {"sharp s, n tilde, division, o stroke", "\xC3\x9F\xC3\xB1\xC3\xB7\xC3\xB8",
         "\xDF\xF1\xF7\xF8"},
        {"C2 A0 to C2 BF", "\xC2\xA0\xC2\xB0\xC2\xB5\xC2\xBF", "\xA0\xB0\xB5\xBF"},
        {"capital OE ligature", "\xC5\x92", "\x8C"},
        {"lone lead at the end dropped", "ab\xC3", "ab"},
        {"lead before an ASCII byte dropped",
         "\xC3"
         "A",
         "A"},
        {"C2 below A0 dropped, next byte kept", "\xC2\x80", "\x80"},
        {"C5 with another byte", "\xC5\x41", "A"},
        {"two leads in a row", "\xC3\xC3\xA9", "\xE9"},
        {"other bytes copied", "\xE2\x82\xAC\x00z"s, "\xE2\x82\xAC\x00z"s},
        {"empty", "", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(FoldUtf8(c.text), c.folded) << c.what;
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
