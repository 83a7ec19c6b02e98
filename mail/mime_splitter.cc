#include "mail/mime_splitter.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "mail/mime_primitives.h"
#include "names/received_name.h"

namespace velmarix {
namespace mail {

namespace {

// Longest Subject line looked at for its charset.
constexpr size_t kSubjectLimit = 255;

bool InHeader(std::string_view needle, std::string_view text) { return FindInHeader(needle, text, 0) >= 0; }
bool Anywhere(std::string_view needle, std::string_view text) { return FindNoCase(needle, text, 0) >= 0; }

std::string_view Tail(std::string_view text, int64_t from) { return text.substr(static_cast<size_t>(from)); }

bool DeclaresQuotedPrintable(std::string_view part) {
    return InHeader("Content-transfer-encoding: 7bit", part) ||
           InHeader("Content-Transfer-Encoding: quoted-printable", part);
}

bool HasHtmlMarkers(std::string_view text) { return Anywhere("<html>", text) && Anywhere("</html>", text); }

std::string QuotedPrintable(std::string_view text) {
    std::string out;
    QuotedPrintableDecode(text, &out);
    return out;
}

std::string Base64(std::string_view text) {
    std::string out;
    Base64DecodeBody(text, &out);
    return out;
}

enum class WriteOutcome { kWritten, kNotCreated, kShort, kCloseFailed };

// Creates or truncates `path`, writes the bytes and closes. A path holding a
// zero byte would name another file, so it is refused like one that cannot
// be created. A file that could not be written in full and closed is
// removed, so that no piece of a part is left behind as if it were whole.
WriteOutcome WriteWholeFile(const std::string &path, std::string_view bytes) {
    if (path.find('\0') != std::string::npos) return WriteOutcome::kNotCreated;
    std::FILE *file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) return WriteOutcome::kNotCreated;
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool closed = std::fclose(file) == 0;
    if (written == bytes.size() && closed) return WriteOutcome::kWritten;
    // Only a file of our own making: never a device such as /dev/full.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    return written != bytes.size() ? WriteOutcome::kShort : WriteOutcome::kCloseFailed;
}

std::string JoinPath(std::string_view folder, std::string_view name, bool folderIsFile) {
    std::string path(folder);
    if (!folderIsFile) path.append(name);
    return path;
}

// Status of the one file a mail without a boundary writes: 0 when written in
// full and closed, -1 when only closing failed, -3 otherwise.
StatusCode SingleBodyStatus(WriteOutcome outcome) {
    switch (outcome) {
    case WriteOutcome::kWritten: return kOk;
    case WriteOutcome::kCloseFailed: return kGeneralFailure;
    default: return kCheckMismatch;
    }
}

// The one body of a mail without a boundary.
StatusCode WriteSinglePart(std::string_view mail, const Destinations &to) {
    const std::string_view body = Tail(mail, HeaderLength(mail));
    if (Anywhere("application/x-pkcs7-mime", mail) || Anywhere("application/pkcs7-mime", mail)) {
        const std::string path(to.pjFolder);
        if (path.size() > kMaxPathLength) return kCheckMismatch;
        return SingleBodyStatus(WriteWholeFile(path, Base64(body)));
    }
    const bool html = InHeader("Content-Type: text/html", mail) || HasHtmlMarkers(mail);
    const std::string_view folder = html ? to.htmlFolder : to.mailFolder;
    if (to.foldersAreFiles && folder.empty()) return kCheckMismatch;
    const std::string path = JoinPath(folder, html ? "corps.html" : "corps.txt", to.foldersAreFiles);
    if (path.size() > kMaxPathLength) return kCheckMismatch;
    return SingleBodyStatus(DeclaresQuotedPrintable(mail) ? WriteWholeFile(path, QuotedPrintable(body))
                                                          : WriteWholeFile(path, body));
}

// Result of a walk that handled no chunk.
constexpr StatusCode kNothingHandled = kGeneralFailure;

// WalkMultipart, also telling through *lost whether any part's file was
// begun but could not be written in full or closed (a full disk): such a
// part is lost even when a later part is written.
StatusCode Walk(std::string_view text, std::string_view delimiter, const Destinations &destinations,
                CharsetKind kind, int depth, bool *lost);

}  // namespace

StatusCode SplitMail(std::string_view mail, const Destinations &destinations) {
    try {
        mail = mail.substr(0, mail.find('\0'));
        const CharsetKind kind = SubjectCharset(mail);
        std::string delimiter;
        const int64_t end = ExtractBoundary(mail, &delimiter);
        if (end > 0) {
            bool lost = false;
            const StatusCode walked = Walk(Tail(mail, end), delimiter, destinations, kind, 1, &lost);
            return walked == kOk && !lost ? kOk : kCheckMismatch;
        }
        return WriteSinglePart(mail, destinations);
    } catch (const std::bad_alloc &) {
        return kCheckMismatch;
    } catch (const std::length_error &) {
        return kCheckMismatch;
    }
}

CharsetKind SubjectCharset(std::string_view mail) {
    const int64_t subject = FindInHeader("Subject: ", mail, 0);
    const int64_t headerEnd = FindInHeader("\r\n\r\n", mail, 0);
    if (subject < 0 || headerEnd < 0 || subject >= headerEnd) return kCharsetNone;
    const int64_t lineEnd = FindInHeader("\r", mail, subject);
    if (lineEnd < 0) return kCharsetNone;
    std::string_view line = mail.substr(static_cast<size_t>(subject), static_cast<size_t>(lineEnd - subject));
    if (line.size() > kSubjectLimit) line = line.substr(0, kSubjectLimit);
    std::string decoded;
    return DecodeEncodedWords(line, &decoded);
}

namespace {

// WritePart, also telling how the file's write ended (kNotCreated when no
// file was begun).
StatusCode WritePartFile(PartKind kind, const Destinations &destinations, std::string_view bytes,
                         std::string_view name, WriteOutcome *outcome) {
    std::string_view folder;
    std::string_view fileName;
    switch (kind) {
    case kPartText: folder = destinations.mailFolder; fileName = "corps.txt"; break;
    case kPartHtml: folder = destinations.htmlFolder; fileName = "corps.html"; break;
    case kPartRtf: folder = destinations.pjFolder; fileName = "message.rtf"; break;
    default: folder = destinations.pjFolder; fileName = name; break;
    }
    if (destinations.foldersAreFiles && folder.empty()) {
        return (kind == kPartText || kind == kPartHtml) ? kOk : kGeneralFailure;
    }
    if (kind == kPartAttachment && !destinations.foldersAreFiles &&
        (name.empty() || IsRefusedReceivedName(name))) {
        return kGeneralFailure;
    }
    const std::string path = JoinPath(folder, fileName, destinations.foldersAreFiles);
    if (path.size() > kMaxPathLength) return kGeneralFailure;
    *outcome = WriteWholeFile(path, bytes);
    switch (*outcome) {
    case WriteOutcome::kWritten: return kOk;
    case WriteOutcome::kShort: return kCheckMismatch;
    default: return kGeneralFailure;
    }
}

StatusCode Walk(std::string_view text, std::string_view delimiter, const Destinations &destinations,
                CharsetKind kind, int depth, bool *lost) {
    const int64_t first = FindNoCase(delimiter, text, 0);
    if (first < 0) return kNothingHandled;
    const int64_t regionStart = first + static_cast<int64_t>(delimiter.size());
    const std::string closing = std::string(delimiter) + "--";
    const int64_t close = FindNoCase(closing, text, regionStart);
    if (close < 0) return kNothingHandled;
    const std::string_view region = text.substr(static_cast<size_t>(regionStart),
                                                static_cast<size_t>(close + static_cast<int64_t>(closing.size()) -
                                                                    regionStart));
    StatusCode result = kNothingHandled;
    int64_t pos = 0;
    while (pos >= 0) {
        const int64_t next = FindNoCase(delimiter, region, pos + 1);
        // A chunk's header lies inside the chunk: every search below stays
        // within it, which keeps the walk linear in the mail's size.
        const std::string_view chunk =
            next < 0 ? Tail(region, pos) : region.substr(static_cast<size_t>(pos), static_cast<size_t>(next - pos));
        pos = next;
        const int64_t type = FindInHeader("Content-Type:", chunk, 0);
        if (type < 0) continue;
        if (FindInHeader("multipart/", chunk, type) >= 0) {
            std::string nested;
            if (depth >= kMaxMultipartNesting || ExtractBoundary(Tail(chunk, type), &nested) == 0) continue;
            result = Walk(chunk, nested, destinations, kind, depth + 1, lost);
            if (result == kOk) continue;
        }
        const DecodedPart part = AnalysePart(chunk, kind);
        WriteOutcome outcome = WriteOutcome::kNotCreated;
        result = WritePartFile(part.kind, destinations, part.bytes, part.name, &outcome);
        if (outcome == WriteOutcome::kShort || outcome == WriteOutcome::kCloseFailed) *lost = true;
    }
    return result;
}

}  // namespace

StatusCode WalkMultipart(std::string_view text, std::string_view delimiter, const Destinations &destinations,
                         CharsetKind kind, int depth) {
    bool lost = false;
    return Walk(text, delimiter, destinations, kind, depth, &lost);
}

DecodedPart AnalysePart(std::string_view part, CharsetKind kind) {
    DecodedPart out;
    const bool attach =
        InHeader("Content-disposition: attachment", part) || InHeader("Content-disposition: inline", part);
    const bool b64 = InHeader("Content-Transfer-Encoding: base64", part);
    const bool rtf = !attach && InHeader("Content-Type: application/rtf", part);
    const bool htmlType = InHeader("Content-Type: text/html", part);
    const int64_t headerLength = HeaderLength(part);
    const std::string_view body = Tail(part, headerLength);
    const PartKind bodyKind = rtf ? kPartRtf : kPartText;

    if (attach) {
        out.kind = kPartAttachment;
        if (headerLength > 0) out.name = AttachmentName(part.substr(0, static_cast<size_t>(headerLength)));
        out.bytes = b64 ? Base64(body) : std::string(body);
    } else if (b64) {
        out.kind = htmlType ? kPartHtml : bodyKind;
        out.bytes = Base64(body);
    } else if (htmlType || HasHtmlMarkers(part)) {
        out.kind = kPartHtml;
        out.bytes = InHeader("Content-Transfer-Encoding: quoted-printable", part) ? QuotedPrintable(body)
                                                                                  : std::string(body);
    } else if (kind == kCharsetUtf8) {
        out.kind = bodyKind;
        std::string decoded;
        out.bytes = Base64DecodeBody(body, &decoded) == 0 ? FoldUtf8(decoded) : FoldUtf8(QuotedPrintable(body));
    } else {
        out.kind = bodyKind;
        out.bytes = (kind == kCharsetLatin1 || DeclaresQuotedPrintable(part)) ? QuotedPrintable(body)
                                                                               : std::string(body);
    }
    return out;
}

StatusCode WritePart(PartKind kind, const Destinations &destinations, std::string_view bytes,
                     std::string_view name) {
    WriteOutcome outcome = WriteOutcome::kNotCreated;
    return WritePartFile(kind, destinations, bytes, name, &outcome);
}


std::string AttachmentName(std::string_view header) {
    std::string value;
    ExtractParameter(header, "filename=", &value);
    if (value.empty()) ExtractParameter(header, "name=", &value);
    std::string name;
    DecodeEncodedWords(value, &name);
    const size_t lastSeparator = name.find_last_of("\\/:");
    if (lastSeparator != std::string::npos) name.erase(0, lastSeparator + 1);
    if (name.size() > kMaxAttachmentName) name.erase(0, name.size() - kMaxAttachmentName);
    if (name == "." || name == "..") name.clear();
    return name;
}

}  // namespace mail
}  // namespace velmarix
