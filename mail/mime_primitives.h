// MIME primitives: the searching, decoding and header-parameter reading the
// rest of mail processing is built from.
//
// Received mail is untrusted. Every operation here takes its text as a byte
// view with an explicit length and never reads or writes outside the views
// and buffers it is given, whatever the bytes. Letter classes are ASCII only
// ("a" to "z" fold onto "A" to "Z"; every other byte, 0x80 and above
// included, compares as it is); no locale is consulted.
//
// Positions are byte indexes into the text given, -1 when nothing was found.
// They are 64-bit so that no length or position arithmetic can overflow.
// None of the operations keeps state between calls; the one carried state,
// Base64DecodeState, belongs to the caller.
#ifndef VELMARIX_MAIL_MIME_PRIMITIVES_H
#define VELMARIX_MAIL_MIME_PRIMITIVES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmarix {
namespace mail {

// First position at or after `start` where `needle` matches `text` with
// letters in either case, or -1. An empty needle matches at `start` (when
// start is within the text). A negative start counts as 0.
int64_t FindNoCase(std::string_view needle, std::string_view text, int64_t start);

// Where the header block that starts at `start` ends: the position of its
// first blank line, of any form (CR LF CR LF, CR CR or LF LF, whichever
// comes first), and that separator's length. position -1 when the rest of
// the text holds no blank line.
struct HeaderEnd {
    int64_t position;
    int64_t separatorLength;
    // Bytes from the text's start to the end of the separator; 0 without one.
    int64_t BlockLength() const { return position < 0 ? 0 : position + separatorLength; }
};
HeaderEnd FindHeaderEnd(std::string_view text, int64_t start);

// As FindNoCase, but -1 when the match starts after the end of the header
// block that begins at `start`. A text with no blank line after `start` is
// all header. The search never looks further than the header's end.
int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start);

// FindInHeader with the header's end already found: `end` must be
// FindHeaderEnd(text, s) for an s at or before `start` with no blank line
// between s and start (so that it is also the end seen from `start`), which
// lets several searches of one header share one FindHeaderEnd.
int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start,
                     const HeaderEnd &end);

// Bytes of the header block including its blank-line separator; 0 when the
// text holds no blank line (it is then all body).
int64_t HeaderLength(std::string_view text);

// Base64 of `length` bytes into `out` (no line breaks, "=" padding).
// The needed length, ((length + 2) / 3) * 4, is stored in *needed (when not
// null) before the capacity is checked. Answers -2 when capacity < needed,
// writing nothing; else 0, with a NUL after the text when it fits.
int32_t Base64Encode(const uint8_t *data, int64_t length, char *out, int64_t capacity,
                     int64_t *needed);

// Decoding state carried from one Base64Decode call to the next; a decode
// starts with every field zero.
struct Base64DecodeState {
    int16_t phase = 0;        // characters of the current group consumed, 0 to 3
    int32_t errorTotal = 0;   // sum of the error counts of all calls so far
    int32_t pendingPads = 0;  // "=" seen since the last data character
    uint8_t partial = 0;      // high bits of the byte being assembled
    uint8_t spare = 0;        // carried through unchanged
};

// Decodes `length` characters of base64. Alphabet characters are data; TAB,
// LF, CR and space are skipped; "=" is a pending pad (pads followed by more
// data count as errors); every other byte counts as one error and is
// skipped. On entry *capacity is the room in `out`, on return the bytes
// produced. Answers 1, with *capacity, *state and *errors untouched, when
// the output would not fit; nothing is written past the capacity. A call
// with length 0 finishes a stream: it produces nothing and counts the
// errors of an unfinished group. Otherwise answers 0.
int16_t Base64Decode(const char *text, int64_t length, uint8_t *out, int64_t *capacity,
                     Base64DecodeState *state, int32_t *errors);

// Base64Decode of a whole body with a fresh state into *out; answers the
// error count.
int32_t Base64DecodeBody(std::string_view body, std::string *out);

// Receives decoded bytes piece by piece; Take answers false to stop.
class PieceSink {
public:
    virtual bool Take(const uint8_t *bytes, size_t size) = 0;

protected:
    ~PieceSink() = default;
};

// Room of the working buffer of Base64DecodeInPieces (on its stack).
constexpr size_t kBase64PieceBuffer = 64 * 1024;

// Base64DecodeBody without holding the decoded body: its bytes go to the
// sink in order, in pieces of at least kBase64PieceBuffer / 2 bytes but the
// last (no piece when there are no bytes). Answers false when the sink
// stopped it, else true with the error count in *errors.
bool Base64DecodeInPieces(std::string_view body, PieceSink *sink, int32_t *errors);

// (value(a) * 16 + value(b)) modulo 256, value being the hexadecimal digit
// of "0" to "9", "A" to "F" and "a" to "f", and c - 48 for any other byte.
uint8_t HexPairValue(uint8_t a, uint8_t b);

// Quoted-printable decoding into *out (never longer than the text).
// "=" and two hexadecimal digits (either case) give their byte; "=" then
// only spaces or TABs up to a line end (LF, CR LF or CR) or up to the end of
// the text is a soft line break and gives nothing; every other "=" is not
// an escape and stays as it is, with the bytes after it (so "= 1" and "=A"
// are kept). Underscores stay as they are.
void QuotedPrintableDecode(std::string_view text, std::string *out);

// A delimiter line of a multipart body: "--" and the boundary (letters in
// either case) at the start of a line, optionally "--" (the closing
// delimiter), then nothing but spaces or TABs up to the line end. Lines end
// at LF, at CR LF, or at a CR not followed by LF.
struct DelimiterLine {
    int64_t start = -1;    // where the line starts; -1 when none was found
    int64_t next = -1;     // where the line after it starts (the text's size at its end)
    bool closing = false;  // the closing delimiter
};

// Finds the delimiter lines of one text in order. Next(from) is the first
// delimiter line for `delimiter` ("--" and the boundary) that starts at or
// after `from` (a line start, or the next line when `from` is inside a
// line); `from` must not decrease from call to call. Each line is read at
// most twice over all the calls, so a whole walk over a text is linear in
// its size whatever the delimiter.
class DelimiterFinder {
public:
    DelimiterFinder(std::string_view text, std::string_view delimiter)
        : text_(text), delimiter_(delimiter) {}
    DelimiterLine Next(int64_t from);

private:
    int64_t LineEnd(int64_t from);  // the first CR or LF at or after from, or the size
    std::string_view text_;
    std::string_view delimiter_;
    int64_t nextCr_ = -1;  // last CR found (searched again once passed)
    int64_t nextLf_ = -1;
};

// DelimiterFinder(text, delimiter).Next(from).
DelimiterLine FindDelimiterLine(std::string_view text, std::string_view delimiter, int64_t from);

// Longest delimiter ExtractBoundary produces: "--" and 248 value bytes.
constexpr size_t kMaxDelimiter = 250;

// Reads the value of the first "boundary=" anywhere in `text` and stores it
// as a delimiter, "--" in front, in *out (at most kMaxDelimiter bytes; a
// longer value is cut while the scan goes on to its end). A value in double
// quotes ends at the closing quote; a value on the next line (a CR right
// after the "=") ends at CR; a plain value ends at ";"; a plain or next-line
// value also ends at CR or LF once a byte of it was collected. Answers the
// position at which the value ended, or 0 when there is no "boundary=" (out
// empty) or the text ends first (out keeps what was collected).
int64_t ExtractBoundary(std::string_view text, std::string *out);

// Value of a header parameter such as "filename=" (the name with its "=",
// matched with letters in either case anywhere in the text, so "name=" also
// matches the tail of "filename="). When the value starts with a double
// quote, it is the bytes up to the next double quote. Otherwise, and when
// that quoted value is empty or unclosed, it ends at ";", CR, LF or the end
// of the text, with trailing spaces and TABs removed. Empty when the name is
// absent.
void ExtractParameter(std::string_view header, std::string_view name, std::string *out);

// The base64 round trip of the RBTest script method, through working
// buffers of 500 bytes: `text` is encoded and decoded again and byte index 5
// of the decoded bytes is set to zero. Answers the decoder's result (0) with
// the decoded bytes in *result, or -2 with *result empty when the encoding
// of the text would not fit the buffer (more than 375 bytes).
int32_t Base64RoundTrip(std::string_view text, std::string *result);

}  // namespace mail
}  // namespace velmarix

#endif
