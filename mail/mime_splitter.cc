#include "mail/mime_splitter.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

#include "mail/mime_primitives.h"
#include "names/received_name.h"

namespace velmarix {
namespace mail {

namespace {

// Longest Subject line looked at for its charset.
constexpr size_t kSubjectLimit = 255;

bool Anywhere(std::string_view needle, std::string_view text) { return FindNoCase(needle, text, 0) >= 0; }

std::string_view Tail(std::string_view text, int64_t from) { return text.substr(static_cast<size_t>(from)); }

// The searches of one chunk's header block, its end found once.
class Header {
public:
    explicit Header(std::string_view part) : part_(part), end_(FindHeaderEnd(part, 0)) {}
    bool Has(std::string_view needle) const { return Find(needle, 0) >= 0; }
    // FindInHeader(needle, part, from) for a `from` inside the header block.
    int64_t Find(std::string_view needle, int64_t from) const { return FindInHeader(needle, part_, from, end_); }
    int64_t Length() const { return end_.BlockLength(); }

private:
    std::string_view part_;
    HeaderEnd end_;
};

bool DeclaresQuotedPrintable(const Header &header) {
    return header.Has("Content-transfer-encoding: 7bit") ||
           header.Has("Content-Transfer-Encoding: quoted-printable");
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

// What a file is given: bytes held elsewhere, or a base64 text that is
// decoded piece by piece as it is written, so that a decoded body is never
// held whole.
struct FileBody {
    std::string_view bytes;
    std::string_view base64;
    bool decode = false;

    static FileBody Held(std::string_view bytes) { return FileBody{bytes, {}, false}; }
    static FileBody Decoded(std::string_view base64) { return FileBody{{}, base64, true}; }
};

// How a part's body becomes its file's bytes.
enum class Coding { kAsIs, kBase64, kQuotedPrintable, kUtf8Text };

// A part classified, before its body is decoded.
struct PartPlan {
    PartKind kind = kPartText;
    std::string name;
    Coding coding = Coding::kAsIs;
    std::string_view body;
};

PartPlan PlanPart(std::string_view part, const Header &header, CharsetKind kind) {
    PartPlan plan;
    const bool attach =
        header.Has("Content-disposition: attachment") || header.Has("Content-disposition: inline");
    const bool b64 = header.Has("Content-Transfer-Encoding: base64");
    const bool rtf = !attach && header.Has("Content-Type: application/rtf");
    const bool htmlType = header.Has("Content-Type: text/html");
    const int64_t headerLength = header.Length();
    plan.body = Tail(part, headerLength);
    const PartKind bodyKind = rtf ? kPartRtf : kPartText;

    if (attach) {
        plan.kind = kPartAttachment;
        if (headerLength > 0) plan.name = AttachmentName(part.substr(0, static_cast<size_t>(headerLength)));
        plan.coding = b64 ? Coding::kBase64 : Coding::kAsIs;
    } else if (b64) {
        plan.kind = htmlType ? kPartHtml : bodyKind;
        plan.coding = Coding::kBase64;
    } else if (htmlType || HasHtmlMarkers(part)) {
        plan.kind = kPartHtml;
        plan.coding = header.Has("Content-Transfer-Encoding: quoted-printable") ? Coding::kQuotedPrintable
                                                                                  : Coding::kAsIs;
    } else if (kind == kCharsetUtf8) {
        plan.kind = bodyKind;
        plan.coding = Coding::kUtf8Text;
    } else {
        plan.kind = bodyKind;
        plan.coding = (kind == kCharsetLatin1 || DeclaresQuotedPrintable(header)) ? Coding::kQuotedPrintable
                                                                                   : Coding::kAsIs;
    }
    return plan;
}

// The decoded bytes of a planned body, for the codings that need them whole
// (a UTF-8 text body is tried as base64 first, then as quoted-printable).
std::string DecodeWhole(const PartPlan &plan) {
    switch (plan.coding) {
    case Coding::kAsIs: return std::string(plan.body);
    case Coding::kBase64: return Base64(plan.body);
    case Coding::kQuotedPrintable: return QuotedPrintable(plan.body);
    default: {
        std::string decoded;
        return Base64DecodeBody(plan.body, &decoded) == 0 ? FoldUtf8(decoded) : FoldUtf8(QuotedPrintable(plan.body));
    }
    }
}

// What to write for a planned body: the body itself or its base64 decoded
// while writing; else its decoded bytes, made into *held.
FileBody BodyToWrite(const PartPlan &plan, std::string *held) {
    if (plan.coding == Coding::kAsIs) return FileBody::Held(plan.body);
    if (plan.coding == Coding::kBase64) return FileBody::Decoded(plan.body);
    *held = DecodeWhole(plan);
    return FileBody::Held(*held);
}

enum class WriteOutcome { kWritten, kNotCreated, kShort, kCloseFailed };

// Writes the pieces of a decoded body to a file; stops at a short write.
class FileSink final : public PieceSink {
public:
    explicit FileSink(std::FILE *file) : file_(file) {}
    bool Take(const uint8_t *bytes, size_t size) override { return std::fwrite(bytes, 1, size, file_) == size; }

private:
    std::FILE *file_;
};

// Creates or truncates `path`, writes the body and closes. A path holding a
// zero byte would name another file, so it is refused like one that cannot
// be created. A file that could not be written in full and closed is
// removed, so that no piece of a part is left behind as if it were whole.
WriteOutcome WriteWholeFile(const std::string &path, const FileBody &body) {
    if (path.find('\0') != std::string::npos) return WriteOutcome::kNotCreated;
    std::FILE *file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) return WriteOutcome::kNotCreated;
    bool whole;
    if (body.decode) {
        FileSink sink(file);
        int32_t ignoredErrors = 0;
        whole = Base64DecodeInPieces(body.base64, &sink, &ignoredErrors);
    } else {
        whole = body.bytes.empty() || std::fwrite(body.bytes.data(), 1, body.bytes.size(), file) == body.bytes.size();
    }
    const bool closed = std::fclose(file) == 0;
    if (whole && closed) return WriteOutcome::kWritten;
    // Only a file of our own making: never a device such as /dev/full.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    return whole ? WriteOutcome::kCloseFailed : WriteOutcome::kShort;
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
    const Header header(mail);
    const std::string_view body = Tail(mail, header.Length());
    if (Anywhere("application/x-pkcs7-mime", mail) || Anywhere("application/pkcs7-mime", mail)) {
        const std::string path(to.pjFolder);
        if (path.size() > kMaxPathLength) return kCheckMismatch;
        return SingleBodyStatus(WriteWholeFile(path, FileBody::Decoded(body)));
    }
    const bool html = header.Has("Content-Type: text/html") || HasHtmlMarkers(mail);
    const std::string_view folder = html ? to.htmlFolder : to.mailFolder;
    if (to.foldersAreFiles && folder.empty()) return kCheckMismatch;
    const std::string path = JoinPath(folder, html ? "corps.html" : "corps.txt", to.foldersAreFiles);
    if (path.size() > kMaxPathLength) return kCheckMismatch;
    if (!DeclaresQuotedPrintable(header)) return SingleBodyStatus(WriteWholeFile(path, FileBody::Held(body)));
    const std::string decoded = QuotedPrintable(body);
    return SingleBodyStatus(WriteWholeFile(path, FileBody::Held(decoded)));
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
StatusCode WritePartFile(PartKind kind, const Destinations &destinations, const FileBody &body,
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
    *outcome = WriteWholeFile(path, body);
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
        const Header header(chunk);
        const int64_t type = header.Find("Content-Type:", 0);
        if (type < 0) continue;
        if (header.Find("multipart/", type) >= 0) {
            std::string nested;
            if (depth >= kMaxMultipartNesting || ExtractBoundary(Tail(chunk, type), &nested) == 0) continue;
            result = Walk(chunk, nested, destinations, kind, depth + 1, lost);
            if (result == kOk) continue;
        }
        const PartPlan plan = PlanPart(chunk, header, kind);
        std::string held;
        const FileBody body = BodyToWrite(plan, &held);
        WriteOutcome outcome = WriteOutcome::kNotCreated;
        result = WritePartFile(plan.kind, destinations, body, plan.name, &outcome);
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
    PartPlan plan = PlanPart(part, Header(part), kind);
    DecodedPart out;
    out.bytes = DecodeWhole(plan);
    out.kind = plan.kind;
    out.name = std::move(plan.name);
    return out;
}

StatusCode WritePart(PartKind kind, const Destinations &destinations, std::string_view bytes,
                     std::string_view name) {
    WriteOutcome outcome = WriteOutcome::kNotCreated;
    return WritePartFile(kind, destinations, FileBody::Held(bytes), name, &outcome);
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
