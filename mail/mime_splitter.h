// The MIME splitter: writes the parts of a received mail into files, the
// plain-text body, the HTML body, an RTF body, each attachment, or the
// decoded body of an S/MIME message.
//
// SplitMail reads the mail's header block and, when its Content-Type names
// a boundary, walks the multipart structure: a delimiter is a whole line
// ("--" and the boundary, "--" after it for the closing one, then only
// spaces or TABs), and a body whose closing delimiter is missing runs to
// the end of its text. Every leaf part is classified by its own header
// fields (names in any case, any spacing after the colon, folded lines):
//   - an attachment: Content-Disposition attachment, or inline with a name,
//     or a Content-Type that is neither text/... nor application/rtf;
//   - otherwise a body: HTML (text/html, or <html> and </html> in a part not
//     declared text/plain), RTF (application/rtf) or text (anything else,
//     a part without a Content-Type included).
// The charset of the Subject's encoded words (SubjectCharset) steers how
// text bodies are decoded. A mail without a boundary is one such part.
//
// No part of a split replaces another of the same split: later bodies of a
// kind are appended to its file in mail order (a named part after the
// first body of its kind is an attachment), and an attachment whose name
// this split already uses is written as "name (2).ext", "name (3).ext", ...
// An attachment without a usable name is "partN" and an extension for its
// type, N its position among the mail's parts. Files are written through
// platform::SafeOutput: a new file, renamed over whatever stood at its name
// (a file that existed before the split is replaced, a link is replaced
// rather than followed); a file that cannot be written in full is not left.
//
// The mail is untrusted: nothing in it makes the splitter read or write
// outside its buffers, the work grows linearly with the mail's size
// whatever its boundary, multipart nesting is followed 32 levels deep at
// most, and attachment names never leave the destination folder and go
// through the received-name policy (names/received_name.h).
#ifndef VELMARIX_MAIL_MIME_SPLITTER_H
#define VELMARIX_MAIL_MIME_SPLITTER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/encoded_words.h"
#include "status/status_codes.h"

namespace velmarix {
namespace mail {

enum PartKind : int {
    kPartText = 0,
    kPartAttachment = 1,
    kPartHtml = 2,
    kPartRtf = 3,
};

// Where the parts go. With foldersAreFiles false each folder ends with the
// path separator and file names ("corps.txt", "corps.html", "message.rtf",
// the attachment's name) are appended to it; otherwise each is the complete
// path of the file to write (a second attachment goes beside it, as
// "name (2).ext").
struct Destinations {
    std::string_view mailFolder;  // text bodies
    std::string_view htmlFolder;  // HTML bodies
    std::string_view pjFolder;    // attachments, RTF bodies, the S/MIME body
    bool foldersAreFiles = false;
};

// A part after decoding; `name` is empty for every kind but attachments.
struct DecodedPart {
    std::string bytes;
    PartKind kind = kPartText;
    std::string name;
};

constexpr size_t kMaxPathLength = 499;      // longer paths are not written
constexpr size_t kMaxAttachmentName = 255;  // longer names keep their last bytes
constexpr int kMaxMultipartNesting = 32;    // deeper nested chunks are skipped

// A part the split could not write.
struct PartNotWritten {
    int number = 0;  // its position among the mail's parts, from 1
    PartKind kind = kPartText;
    std::string path;         // where it was to go (empty when there was no path)
    StatusCode status = kOk;  // its status, as WritePart answers it
    std::string reason;       // what went wrong, in words
};

// A file the split wrote and put in place.
struct FileWritten {
    std::string path;   // as opened: the destination joined with the name
    uint64_t size = 0;  // its bytes
};

// What a split reports beside its status.
struct SplitReport {
    std::vector<PartNotWritten> notWritten;  // in mail order
    std::vector<FileWritten> written;        // in the order written
};

// Splits a whole mail. The mail is read up to its first zero byte, as the
// NUL-terminated text the host hands over. Every part that can be written
// is written.
//   multipart: 0 when every part was written; otherwise the status of the
//     first part that was not written: -1 when it has no path (an
//     attachment or RTF body with foldersAreFiles and an empty path), its
//     path is over 499 bytes, its file cannot be created or cannot be put
//     in place, -3 when it cannot be written in full; -3 when the mail
//     holds no part at all;
//   S/MIME (Content-Type application/pkcs7-mime or application/x-pkcs7-mime
//     in the header block): the base64-decoded body goes to the file
//     pjFolder itself, or to "smime.p7m" inside it when pjFolder is a
//     folder (empty, ending with the separator, or an existing folder)
//     and foldersAreFiles is false;
//   one part: decoded as a leaf part (base64 and quoted-printable bodies
//     are decoded, an attachment is saved as one) and written where its
//     kind goes;
//   S/MIME and one part: 0 when written in full, -1 when the file could
//     not be put in place, else -3 (an empty path with foldersAreFiles
//     included).
// Working memory that cannot be had answers -3. With a report, each part
// not written is listed in it.
StatusCode SplitMail(std::string_view mail, const Destinations &destinations,
                     SplitReport *report = nullptr);

// CharsetKind of the encoded words of the Subject field of the header
// block: the field's first line (or, when that holds nothing after the
// colon, its first continuation line), at most 246 bytes of it; 0 when the
// mail has no header block (no blank line) or no Subject field in it. The
// label matches in any case with any spacing after its colon, whatever the
// mail's line ends.
CharsetKind SubjectCharset(std::string_view mail);

// Classifies and decodes one part: its header block and body, the body
// running up to the next delimiter. The part may start with its delimiter
// line or with the line end after it. An attachment's body loses the line
// end before the next delimiter, which belongs to the delimiter; its name
// is empty when it has none that can be used (the split then names it).
DecodedPart AnalysePart(std::string_view part, CharsetKind kind);

// Writes one decoded part to the file its kind names. Answers 0; -1 when
// the path is over 499 bytes, an attachment has no name (folders) or one
// the received-name policy refuses, an attachment or RTF path is empty, the
// file cannot be created or cannot be put in place; -3 when it cannot be
// written in full. An empty text or HTML path with foldersAreFiles writes
// nothing and answers 0.
StatusCode WritePart(PartKind kind, const Destinations &destinations, std::string_view bytes,
                     std::string_view name);

// Name of an attachment from its header block: the parameter filename of
// Content-Disposition (or Content-Type), else filename* (RFC 2231: the
// extended form charset'language'percent-encoded and its numbered
// continuations), else name of Content-Type (or Content-Disposition), else
// name*; when no field holds one, the first "filename=" or "name=" anywhere
// in the header. Encoded words are decoded (header rules), line breaks and
// what follows a zero byte are dropped, everything up to the last
// backslash, slash or colon is removed; cut to its last 255 bytes (which
// keeps its extension) when longer. "." and ".." count as no name.
std::string AttachmentName(std::string_view header);

// Name given to attachment number `number` that has no usable name:
// "part" and the number, then the extension of its media type (".pdf",
// ".jpg", ".png", ".gif", ".tif", ".zip", ".eml", ".ics", ".txt"; ".bin"
// for every other type).
std::string UnnamedAttachmentName(int number, std::string_view mediaType);

}  // namespace mail
}  // namespace velmarix

#endif
