// Encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=") and the
// folding of two-byte UTF-8 French letters into single Windows-1252 bytes.
// Plain functions over byte views; the results are new strings the caller
// owns.
#ifndef VELMARIX_MAIL_ENCODED_WORDS_H
#define VELMARIX_MAIL_ENCODED_WORDS_H

#include <string>
#include <string_view>

namespace velmarix {
namespace mail {

// Charset named by the last recognised encoded word of a text.
enum CharsetKind : int {
    kCharsetNone = 0,    // no recognised charset
    kCharsetLatin1 = 1,  // the name contains "iso-8859-1" (so iso-8859-15 too)
    kCharsetUtf8 = 2,    // the name contains "utf-8"
};

// How DecodeEncodedWords treats what surrounds and fills the words.
enum class EncodedWordRules {
    // Literal text between words, spaces included, is kept; underscores in
    // quoted-printable words stay underscores (the RBDeISOChaine method).
    kKeepSpacing,
    // Header rules, for attachment names: spaces, TABs and line breaks
    // between two adjacent encoded words are dropped, and an underscore in
    // a quoted-printable word is a space.
    kHeader,
};

// Copies `text` into *out with each encoded word replaced by its decoded
// bytes, and answers the charset of the last word whose charset was
// recognised. The encoding token "B" or "b" means base64 (invalid
// characters skipped); every other token quoted-printable (underscores stay
// underscores). The charset is noted before the word's end is looked for,
// so a word without its closing "?=" still counts; such a word, or an "=?"
// with no "?" after it, ends the decoding and the rest is copied as it
// stands. Literal text between words, spaces included, is kept. The result
// ends at its first zero byte, as a NUL-terminated text would; it is never
// longer than the text. Decoded bytes are not converted.
CharsetKind DecodeEncodedWords(std::string_view text, std::string *out,
                               EncodedWordRules rules = EncodedWordRules::kKeepSpacing);

// Copies `text`, folding C3 80 to C3 BF into the byte plus 0x40 (but C3 A6
// into 9C), C2 A0 to C2 BF into their second byte, C5 92 into 8C and C5 93
// into 9C. A C2, C3 or C5 followed by any other byte, or standing last, is
// dropped and the byte after it handled on its own; every other byte is
// copied.
std::string FoldUtf8(std::string_view text);

}  // namespace mail
}  // namespace velmarix

#endif
