// Laboratory report records and the readable report made from them.
//
// A record is one binary block of `length` bytes:
//
//   offset  size        content
//   0       40          sender (the laboratory), padded with spaces
//   40      40          practice, padded with spaces
//   80      40          physician (the recipient), padded with spaces
//   120     2           charset code, decimal digits
//   122     134         not used
//   256     length-256  payload: the report text, run-length coded, then
//                       enciphered by repeating-key XOR
//
// Run-length code of the deciphered payload: 0x02 c n (c non-zero) stands for
// n copies of c, 0x02 0x00 for nothing; every other byte stands for itself.
// The report text is in one of several French character sets and is turned
// into Mac Roman, the code of the report's own header lines.
//
// HprimReader and CharsetTranslator hold no data; they are made for one call
// and thrown away. Texts are byte strings with no encoding assumed.
#ifndef VELMARIX_LAB_REPORT_H
#define VELMARIX_LAB_REPORT_H

#include <cstdint>
#include <ctime>
#include <string>

#include "status/status_codes.h"

namespace velmarix {

// The shortest record ReadLabRecord accepts, and where the payload starts.
constexpr int32_t kLabRecordMinLength = 255;
constexpr int32_t kLabPayloadOffset = 256;
// Head field widths and the longest key taken (longer keys are cut).
constexpr int32_t kLabFieldLength = 40;
constexpr int32_t kLabKeyMaxLength = 99;
// The longest expanded report text (64 MiB) a record may give: its run
// codes can stand for 85 times their size, and a report is a few pages.
// A record that expands further is refused (-1) before anything is made.
constexpr uint64_t kLabMaxExpandedText = uint64_t{64} * 1024 * 1024;

// The head as read: each field without its trailing spaces.
struct HprimHeader {
    std::string practice;   // at most 40 bytes, as in the record up to a zero byte
    std::string sender;     // at most 40 bytes, as in the record up to a zero byte
    std::string physician;  // at most 40 bytes; bytes outside [0-9A-Za-z_ .-] read "?"
    int32_t charsetCode = 0;
};

// What ExtractLabReport hands back.
struct LabReport {
    std::string text;       // header block then the decoded report text
    std::string sender;     // HprimHeader::sender
    std::string physician;  // HprimHeader::physician
};

// The two French character sets a report may come in, turned into Mac Roman.
// Both turn CR LF into a single CR; bytes they do not list are copied.
class CharsetTranslator {
public:
    // Charset codes 0, 2 and 3: PC code-page and ISO-8859-1 accented letters.
    std::string TranslatePcText(const std::string &text) const;
    // Charset code 1: the 7-bit French national characters. Between
    // "****LAB****" and "****FIN****" (the results section) the vertical bar
    // is the field separator and stays as it is.
    std::string TranslateFrench7Bit(const std::string &text) const;
};

class HprimReader {
public:
    // Reads the head of a record. Answers kGeneralFailure (-1), touching
    // nothing, when length is below 255 or record is null; otherwise fills
    // *header and points *payload at the bytes from offset 256 to length - 1
    // (*payloadLength is 0 for a record of 255 or 256 bytes). The charset code
    // is the decimal value of bytes 120 and 121 alone, read as the standard
    // text-to-integer conversion reads them.
    StatusCode ReadLabRecord(const uint8_t *record, int32_t length, HprimHeader *header,
                             const uint8_t **payload, int64_t *payloadLength) const;

    // Deciphers the payload with the key (up to its NUL; an empty or null key
    // leaves it as it is), expands the run-length code, drops the last
    // expanded byte, trims the spaces before line ends and translates the
    // charset the code selects (0, 2, 3: PC text; 1: 7-bit French; any other
    // value: unchanged). An escape cut short by the end of the payload yields
    // nothing. Answers 0 with *text set, or kGeneralFailure (*text unchanged)
    // when the expansion would be longer than kLabMaxExpandedText or working
    // memory cannot be had.
    StatusCode DecodeLabPayload(const uint8_t *payload, int64_t length, const char *key,
                                int32_t charsetCode, std::string *text) const;

    // Removes the spaces that stand directly before each CR or LF; spaces at
    // the very end stay.
    std::string TrimLineEnds(const std::string &text) const;
};

// Opens a record with a key (the first 99 bytes of it at most) and builds the
// report: the header block with the head's fields and `when`, the moment of
// extraction in local calendar time (the caller reads the clock: the script
// method passes the engine's), then the decoded text. Answers 0 with *report
// set, or kGeneralFailure (-1) with *report unchanged when the record is
// shorter than 255 bytes, its text expands beyond kLabMaxExpandedText, or
// working memory cannot be had. The record is read by `length` alone: the
// caller guarantees that many bytes.
StatusCode ExtractLabReport(const uint8_t *record, int32_t length, const char *key,
                            const std::tm &when, LabReport *report);

}  // namespace velmarix

#endif
