// The MIME splitter: writes the parts of a received mail into files, the
// plain-text body, the HTML body, an RTF body, each attachment, or the
// decoded body of an S/MIME message.
//
// SplitMail reads the mail (header block and body) and, when it names a
// boundary, walks its multipart structure (WalkMultipart), classifying and
// decoding each part (AnalysePart) and writing it (WritePart). The charset
// of the Subject's encoded words (SubjectCharset) steers how text parts are
// decoded. Header texts are matched with letters in either case and every
// other byte as written ("Content-Type: text/html": exactly one space).
//
// The mail is untrusted: nothing in it makes the splitter read or write
// outside its buffers, the work grows linearly with the mail's size,
// multipart nesting is followed 32 levels deep at most, and attachment names
// never leave the destination folder. Files are written with the standard
// file streams ("w+b", write, close); a file that cannot be written in full
// is removed, and a later failure does not remove files already written.
#ifndef VELMARIX_MAIL_MIME_SPLITTER_H
#define VELMARIX_MAIL_MIME_SPLITTER_H

#include <cstddef>
#include <string>
#include <string_view>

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
// path of the one file to write.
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

constexpr size_t kMaxPathLength = 499;        // longer paths are not written
constexpr size_t kMaxAttachmentName = 255;    // longer names keep their last bytes
constexpr int kMaxMultipartNesting = 32;      // deeper nested chunks are skipped

// Splits a whole mail. The mail is read up to its first zero byte, as the
// NUL-terminated text the host hands over.
//   multipart: 0 when the last part handled was written and no part's file
//     was lost to a short write or a failed close, else -3 (missing closing
//     delimiter, no part with a Content-Type, last part not written, a part
//     lost on a full disk);
//   S/MIME (an "application/pkcs7-mime" or "application/x-pkcs7-mime" type
//     anywhere): the base64-decoded body goes to the file pjFolder itself;
//     0 when written in full and closed, -1 when closing failed, else -3;
//   one part: the body, quoted-printable decoded when declared so (never
//     base64-decoded), goes to corps.txt or corps.html; 0, -1 when closing
//     failed, -3 when the path is empty (foldersAreFiles), over 499 bytes,
//     cannot be created, or the write is short.
// Working memory that cannot be had answers -3.
StatusCode SplitMail(std::string_view mail, const Destinations &destinations);

// CharsetKind of the encoded words on the Subject line of the header block
// (the line up to its CR, label included, at most 255 bytes); 0 when there
// is no Subject line before the CR LF CR LF that ends the header.
CharsetKind SubjectCharset(std::string_view mail);

// Walks the multipart text that follows a boundary parameter: from the first
// delimiter to the closing delimiter (delimiter + "--"), each chunk with a
// Content-Type header is a nested multipart (walked at depth + 1 when that
// is at most 32 and it names a usable boundary; handled as a leaf when that
// walk fails) or a leaf, decoded and written. Chunks without a
// Content-Type, and nested multiparts without a boundary or too deep, are
// skipped. Answers the status of the last chunk handled (0 for a successful
// nested walk), or -1 when there was none or no closing delimiter (then
// nothing is written). `depth` is 1 for the mail's own multipart.
StatusCode WalkMultipart(std::string_view text, std::string_view delimiter, const Destinations &destinations,
                         CharsetKind kind, int depth);

// Classifies and decodes one chunk (its header block and body, the body
// running up to the next delimiter).
DecodedPart AnalysePart(std::string_view part, CharsetKind kind);

// Writes one decoded part to the file its kind names. Answers 0; -1 when
// the path is over 499 bytes, an attachment has no name (folders) or, on
// Windows, a name that is a device name or holds a byte below 0x20
// (names/received_name.h), an attachment or RTF path is empty, the file
// cannot be created, or closing
// fails; -3 when the write is short. An empty text or HTML path with
// foldersAreFiles writes nothing and answers 0.
StatusCode WritePart(PartKind kind, const Destinations &destinations, std::string_view bytes,
                     std::string_view name);

// Name of an attachment from its header block: the "filename=" parameter,
// else "name=", with its encoded words decoded and everything up to the last
// backslash, slash or colon removed; cut to its last 255 bytes (which keeps
// its extension) when longer. "." and ".." count as no name.
std::string AttachmentName(std::string_view header);

}  // namespace mail
}  // namespace velmarix

#endif
