#include "mail/mime_splitter.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/services/platform.h"
#include "engine/services/safe_output.h"
#include "mail/mime_primitives.h"
#include "names/received_name.h"

namespace velmarix {
namespace mail {

namespace {

// Longest Subject value looked at for its charset (the 255 bytes of a
// "Subject: " line).
constexpr size_t kSubjectLimit = 246;

// Bytes gathered before they go to a file.
constexpr size_t kWriteBuffer = 64 * 1024;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = LowerAscii(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsLineByte(char c) { return c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsSpace(text.front()) || IsLineByte(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && (IsSpace(text.back()) || IsLineByte(text.back())))
        text.remove_suffix(1);
    return text;
}

// One header field: its name and its value as written (folded lines
// included), from just after the colon; `end` is where the field's last
// line ends in the part.
struct Field {
    std::string_view name;
    std::string_view value;
    size_t end = 0;
};

// The header fields of a block: a line that starts with a space or a TAB
// continues the field before it; any other line with a colon after a name
// starts a field; other lines are passed over.
std::vector<Field> ReadFields(std::string_view header) {
    std::vector<Field> fields;
    size_t at = 0;
    bool open = false;
    while (at < header.size()) {
        size_t end = at;
        while (end < header.size() && !IsLineByte(header[end])) ++end;
        const std::string_view line = header.substr(at, end - at);
        if (!line.empty() && IsSpace(line[0])) {
            if (open) {
                Field &f = fields.back();
                f.value = std::string_view(
                    f.value.data(), static_cast<size_t>(header.data() + end - f.value.data()));
                f.end = end;
            }
        } else {
            const size_t colon = line.find(':');
            size_t nameEnd = colon;
            while (colon != std::string_view::npos && nameEnd > 0 && IsSpace(line[nameEnd - 1]))
                --nameEnd;
            open = colon != std::string_view::npos && nameEnd > 0 &&
                   line.substr(0, nameEnd).find_first_of(" \t") == std::string_view::npos;
            if (open) fields.push_back(Field{line.substr(0, nameEnd), line.substr(colon + 1), end});
        }
        // The line end: CR LF, LF or CR.
        if (end + 1 < header.size() && header[end] == '\r' && header[end + 1] == '\n') {
            end += 2;
        } else if (end < header.size()) {
            ++end;
        }
        at = end;
    }
    return fields;
}

// A field's value with its folds removed (line ends dropped, the spaces
// kept) and trimmed.
std::string Unfolded(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (!IsLineByte(c)) out.push_back(c);
    }
    return std::string(Trim(out));
}

// One parameter of a structured field ("; name = value").
struct Parameter {
    std::string name;   // lower case
    std::string value;  // a quoted value without its quotes and line ends
};

// The parameters after the first ";" of a field value. A value in double
// quotes runs to the next double quote (its line ends dropped); any other
// value ends at ";" or a line end, its trailing spaces removed.
std::vector<Parameter> ReadParameters(std::string_view value) {
    std::vector<Parameter> parameters;
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past the ";"
        while (i < value.size() && (IsSpace(value[i]) || IsLineByte(value[i]))) ++i;
        const size_t nameStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';' && !IsLineByte(value[i])) ++i;
        if (i >= value.size() || value[i] != '=') {
            i = value.find(';', i);
            continue;
        }
        Parameter p;
        p.name = Lower(Trim(value.substr(nameStart, i - nameStart)));
        ++i;  // past the "="
        while (i < value.size() && (IsSpace(value[i]) || IsLineByte(value[i]))) ++i;
        if (i < value.size() && value[i] == '"') {
            const size_t close = value.find('"', i + 1);
            const size_t stop = close == std::string_view::npos ? value.size() : close;
            for (size_t k = i + 1; k < stop; ++k) {
                if (!IsLineByte(value[k])) p.value.push_back(value[k]);
            }
            i = close == std::string_view::npos ? value.size() : value.find(';', close);
        } else {
            const size_t start = i;
            while (i < value.size() && value[i] != ';' && !IsLineByte(value[i])) ++i;
            size_t end = i;
            while (end > start && IsSpace(value[end - 1])) --end;
            p.value.assign(value.substr(start, end - start));
            i = value.find(';', i);
        }
        if (!p.name.empty()) parameters.push_back(std::move(p));
    }
    return parameters;
}

// A part's header block and body, and the fields read from the block.
class PartHeader {
public:
    PartHeader(std::string_view header, std::string_view body)
        : header_(header), body_(body), fields_(ReadFields(header)) {}

    const Field *Find(std::string_view name) const {
        for (const Field &f : fields_) {
            if (EqualNoCase(f.name, name)) return &f;
        }
        return nullptr;
    }
    // The first token of a field's value (before ";"), lower case; empty
    // when the field is absent.
    std::string Token(std::string_view name) const {
        const Field *f = Find(name);
        if (f == nullptr) return {};
        const std::string value = Unfolded(f->value);
        return Lower(Trim(std::string_view(value).substr(0, value.find(';'))));
    }
    std::vector<Parameter> Parameters(std::string_view name) const {
        const Field *f = Find(name);
        return f == nullptr ? std::vector<Parameter>{} : ReadParameters(f->value);
    }
    std::string_view header() const { return header_; }
    std::string_view body() const { return body_; }

private:
    std::string_view header_;
    std::string_view body_;
    std::vector<Field> fields_;
};

// Whether a text's first line reads as a header field ("Name: ...").
bool StartsWithField(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && !IsLineByte(text[i]) && text[i] != ':' && !IsSpace(text[i])) ++i;
    return i > 0 && i < text.size() && text[i] == ':';
}

// The header and body of a part as it follows its delimiter line: a part
// that starts with a line end has no header; a header ends at its first
// blank line; a part without one is all header when it starts with a
// field, else all body.
PartHeader ReadPart(std::string_view part) {
    if (!part.empty() && IsLineByte(part[0])) {
        const size_t skip = part.size() > 1 && part[0] == '\r' && part[1] == '\n' ? 2 : 1;
        return PartHeader({}, part.substr(skip));
    }
    const HeaderEnd end = FindHeaderEnd(part, 0);
    if (end.position >= 0) {
        return PartHeader(part.substr(0, static_cast<size_t>(end.position)),
                          part.substr(static_cast<size_t>(end.BlockLength())));
    }
    if (StartsWithField(part)) return PartHeader(part, {});
    return PartHeader({}, part);
}

// The mail's own header and body: the header ends at the first blank line;
// a mail without one is all body, and its fields are read from all of it.
PartHeader ReadMail(std::string_view mail) {
    const HeaderEnd end = FindHeaderEnd(mail, 0);
    if (end.position < 0) return PartHeader(mail, mail);
    return PartHeader(mail.substr(0, static_cast<size_t>(end.position)),
                      mail.substr(static_cast<size_t>(end.BlockLength())));
}

bool HasHtmlMarkers(std::string_view text) {
    return FindNoCase("<html>", text, 0) >= 0 && FindNoCase("</html>", text, 0) >= 0;
}

std::string QuotedPrintable(std::string_view text) {
    std::string out;
    QuotedPrintableDecode(text, &out);
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX escapes decoded; any other byte kept.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The extended value charset'language'text without its charset and
// language (the bytes are kept in the charset named, as encoded words
// keep theirs).
std::string_view WithoutCharset(std::string_view value) {
    const size_t first = value.find('\'');
    if (first == std::string_view::npos) return value;
    const size_t second = value.find('\'', first + 1);
    return second == std::string_view::npos ? value : value.substr(second + 1);
}

// The value of `name` in its extended form: name* alone, or the numbered
// continuations name*0, name*1, ... (each "*" at the end marking a
// percent-encoded piece). Empty when there is none.
std::string ExtendedParameter(const std::vector<Parameter> &parameters, const std::string &name) {
    const std::string star = name + "*";
    for (const Parameter &p : parameters) {
        if (p.name == star) return PercentDecoded(WithoutCharset(p.value));
    }
    std::map<int, const Parameter *> pieces;
    for (const Parameter &p : parameters) {
        if (p.name.compare(0, star.size(), star) != 0) continue;
        std::string_view number(p.name);
        number.remove_prefix(star.size());
        if (!number.empty() && number.back() == '*') number.remove_suffix(1);
        if (number.empty() || number.size() > 4 ||
            number.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        pieces.emplace(std::stoi(std::string(number)), &p);
    }
    std::string out;
    int expected = 0;
    for (const auto &[index, p] : pieces) {
        if (index != expected++) break;  // the pieces run from 0 without a gap
        const bool encoded = p->name.back() == '*';
        std::string_view value(p->value);
        if (index == 0 && encoded) value = WithoutCharset(value);
        out += encoded ? PercentDecoded(value) : std::string(value);
    }
    return out;
}

// The value of a plain parameter; empty when absent.
std::string PlainParameter(const std::vector<Parameter> &parameters, const std::string &name) {
    for (const Parameter &p : parameters) {
        if (p.name == name && !p.value.empty()) return p.value;
    }
    return {};
}

// The raw name of an attachment, before decoding.
std::string RawAttachmentName(const PartHeader &header) {
    const std::vector<Parameter> disposition = header.Parameters("Content-Disposition");
    const std::vector<Parameter> type = header.Parameters("Content-Type");
    std::string value = PlainParameter(disposition, "filename");
    if (value.empty()) value = PlainParameter(type, "filename");
    if (value.empty()) value = ExtendedParameter(disposition, "filename");
    if (value.empty()) value = ExtendedParameter(type, "filename");
    if (value.empty()) value = PlainParameter(type, "name");
    if (value.empty()) value = PlainParameter(disposition, "name");
    if (value.empty()) value = ExtendedParameter(type, "name");
    if (value.empty()) value = ExtendedParameter(disposition, "name");
    if (value.empty()) ExtractParameter(header.header(), "filename=", &value);
    if (value.empty()) ExtractParameter(header.header(), "name=", &value);
    return value;
}

std::string CleanName(std::string_view value) {
    std::string name;
    DecodeEncodedWords(value, &name, EncodedWordRules::kHeader);
    name.erase(std::remove_if(name.begin(), name.end(), IsLineByte), name.end());
    const size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    const size_t lastSeparator = name.find_last_of("\\/:");
    if (lastSeparator != std::string::npos) name.erase(0, lastSeparator + 1);
    if (name.size() > kMaxAttachmentName) name.erase(0, name.size() - kMaxAttachmentName);
    if (name == "." || name == "..") name.clear();
    return name;
}

std::string NameOf(const PartHeader &header) { return CleanName(RawAttachmentName(header)); }

// Whether a decoded text is well-formed UTF-8.
bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        uint32_t min;
        uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, min = 0x80, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, min = 0x800, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= static_cast<size_t>(more)) return false;
        for (int k = 1; k <= more; ++k) {
            const uint8_t n = static_cast<uint8_t>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            code = (code << 6) | (n & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

bool IsBase64Byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Whether every line of a body is base64: alphabet characters, then at
// most two "=", then only spaces or TABs.
bool EveryLineIsBase64(std::string_view body) {
    size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && IsBase64Byte(body[i])) ++i;
        int pads = 0;
        while (i < body.size() && body[i] == '=') ++i, ++pads;
        while (i < body.size() && IsSpace(body[i])) ++i;
        if (pads > 2 || (i < body.size() && !IsLineByte(body[i]))) return false;
        while (i < body.size() && IsLineByte(body[i])) ++i;
    }
    return true;
}

// How a part's body becomes its file's bytes.
enum class Coding {
    kAsIs,
    kBase64,
    kQuotedPrintable,
    kQuotedPrintableUtf8,  // quoted-printable, then FoldUtf8
    kUtf8Text,             // base64 when it is UTF-8 base64, else as above
};

// A part classified, before its body is decoded.
struct PartPlan {
    int number = 0;
    PartKind kind = kPartText;
    std::string name;       // the part's own usable name (may be empty)
    std::string mediaType;  // lower case, empty when none is declared
    Coding coding = Coding::kAsIs;
    std::string_view body;
    bool named = false;
    bool base64 = false;           // declared so
    bool quotedPrintable = false;  // declared so
    bool sevenBit = false;         // declared 7bit

    // Makes the part an attachment: its declared coding, and the line end
    // before the next delimiter left to the delimiter.
    void MakeAttachment() {
        kind = kPartAttachment;
        coding = base64            ? Coding::kBase64
                 : quotedPrintable ? Coding::kQuotedPrintable
                                   : Coding::kAsIs;
        if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
        if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    }
};

// What a leaf part is, by its header (and the charset of the Subject); a
// multipart handled as a leaf (its own walk found no part) is a body.
PartPlan PlanPart(const PartHeader &header, std::string_view whole, CharsetKind kind,
                  bool multipartLeaf) {
    PartPlan plan;
    plan.mediaType = header.Token("Content-Type");
    plan.name = NameOf(header);
    plan.named = !plan.name.empty();
    const std::string disposition = header.Token("Content-Disposition");
    const std::string encoding = header.Token("Content-Transfer-Encoding");
    const bool b64 = encoding == "base64";
    const bool qp = encoding == "quoted-printable";
    const std::string &type = plan.mediaType;
    const bool textType = type.empty() || type.compare(0, 5, "text/") == 0;
    const bool rtf = type == "application/rtf";
    plan.body = header.body();

    const bool attach = disposition == "attachment" || (disposition == "inline" && plan.named) ||
                        (!multipartLeaf && !textType && !rtf);
    plan.base64 = b64;
    plan.quotedPrintable = qp;
    plan.sevenBit = encoding == "7bit";
    if (attach) {
        plan.MakeAttachment();
        return plan;
    }
    const PartKind bodyKind = rtf ? kPartRtf : kPartText;
    if (b64) {
        plan.kind = type == "text/html" ? kPartHtml : bodyKind;
        plan.coding = Coding::kBase64;
    } else if (type == "text/html" || (type != "text/plain" && HasHtmlMarkers(whole))) {
        plan.kind = kPartHtml;
        plan.coding = qp ? Coding::kQuotedPrintable : Coding::kAsIs;
    } else if (kind == kCharsetUtf8) {
        plan.kind = bodyKind;
        plan.coding = encoding.empty() ? Coding::kUtf8Text : Coding::kQuotedPrintableUtf8;
    } else {
        plan.kind = bodyKind;
        plan.coding = (kind == kCharsetLatin1 || qp || encoding == "7bit")
                          ? Coding::kQuotedPrintable
                          : Coding::kAsIs;
    }
    return plan;
}

// A UTF-8 text body: FoldUtf8 of it as quoted-printable, or of its base64
// when every line of it is base64 and the decoded bytes are UTF-8.
std::string Utf8Text(std::string_view body) {
    if (EveryLineIsBase64(body)) {
        std::string decoded;
        if (Base64DecodeBody(body, &decoded) == 0 && IsUtf8(decoded)) return FoldUtf8(decoded);
    }
    return FoldUtf8(QuotedPrintable(body));
}

// The decoded bytes of a planned body, held whole.
std::string DecodeWhole(const PartPlan &plan) {
    switch (plan.coding) {
    case Coding::kAsIs: return std::string(plan.body);
    case Coding::kBase64: {
        std::string out;
        Base64DecodeBody(plan.body, &out);
        return out;
    }
    case Coding::kQuotedPrintable: return QuotedPrintable(plan.body);
    case Coding::kQuotedPrintableUtf8: return FoldUtf8(QuotedPrintable(plan.body));
    default: return Utf8Text(plan.body);
    }
}

// Why a part was not written, with its status.
struct Failure {
    StatusCode status = kOk;
    const char *reason = "";
};

constexpr Failure kNoPath{kGeneralFailure, "no destination path was given"};
constexpr Failure kPathTooLong{kGeneralFailure, "its path is over 499 bytes"};
constexpr Failure kNotCreated{kGeneralFailure, "its file cannot be created there"};
constexpr Failure kNotPutInPlace{kGeneralFailure, "its file could not be flushed and put in place"};
constexpr Failure kShortWrite{kCheckMismatch, "its file could not be written in full"};
constexpr Failure kRefusedName{kGeneralFailure, "its name is refused as a file name"};
constexpr Failure kNoName{kGeneralFailure, "it has no name"};

// One file of the split: a SafeOutput with a buffer in front.
// With folders, the folders of one job's files are opened once for them all.
// Each file put in place is added to written, when there is one.
class OutputFile final : public PieceSink {
public:
    explicit OutputFile(platform::OutputFolders *folders = nullptr,
                        std::vector<FileWritten> *written = nullptr)
        : folders_(folders), written_(written) {}
    Failure Open(const std::string &path) {
        if (path.size() > kMaxPathLength) return kPathTooLong;
        path_ = path;
        size_ = 0;
        // What stands at the name is looked at only when it is taken.
        if (output_.Open(path, folders_, platform::Look::kWhenTaken) != kOk) return kNotCreated;
        return {};
    }
    bool Take(const uint8_t *bytes, size_t size) override {
        if (failed_) return false;
        size_ += size;
        if (buffer_.size() + size > kWriteBuffer && !Flush()) return false;
        if (size >= kWriteBuffer) {
            failed_ = output_.Write(bytes, size) != kOk;
        } else {
            buffer_.append(reinterpret_cast<const char *>(bytes), size);
        }
        return !failed_;
    }
    bool Put(std::string_view bytes) {
        return Take(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    Failure Commit() {
        if (failed_ || !Flush()) {
            output_.Abort();
            return kShortWrite;
        }
        // A name that may not be replaced (a folder, a device) is refused
        // here, as if at the opening.
        switch (output_.Commit(platform::Existing::kReplace, platform::Sync::kOrdinary)) {
        case kOk:
            if (written_ != nullptr) written_->push_back(FileWritten{std::move(path_), size_});
            return {};
        case kCannotCreateOutput: return kNotCreated;
        default: return kNotPutInPlace;
        }
    }
    bool failed() const { return failed_; }

private:
    bool Flush() {
        if (!failed_ && !buffer_.empty())
            failed_ = output_.Write(buffer_.data(), buffer_.size()) != kOk;
        buffer_.clear();
        return !failed_;
    }
    platform::OutputFolders *folders_;
    std::vector<FileWritten> *written_;
    std::string path_;
    uint64_t size_ = 0;
    platform::SafeOutput output_;
    std::string buffer_;
    bool failed_ = false;
};

// Writes a planned part's bytes into an open file: a base64 body decoded
// piece by piece, so that it is never held whole.
bool PutPart(const PartPlan &plan, OutputFile *file) {
    if (plan.coding == Coding::kAsIs) return file->Put(plan.body);
    if (plan.coding == Coding::kBase64) {
        int32_t ignored = 0;
        return Base64DecodeInPieces(plan.body, file, &ignored);
    }
    return file->Put(DecodeWhole(plan));
}

std::string JoinPath(std::string_view folder, std::string_view name, bool folderIsFile) {
    std::string path(folder);
    if (!folderIsFile) path.append(name);
    return path;
}

// The folder and the file name of a part kind.
std::string_view FolderOf(PartKind kind, const Destinations &to) {
    switch (kind) {
    case kPartText: return to.mailFolder;
    case kPartHtml: return to.htmlFolder;
    default: return to.pjFolder;
    }
}

const char *BodyName(PartKind kind) {
    switch (kind) {
    case kPartText: return "corps.txt";
    case kPartHtml: return "corps.html";
    default: return "message.rtf";
    }
}

// A path as the file system compares it: Windows names are the same in
// either case.
std::string PathKey(const std::string &path) {
#ifdef _WIN32
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
#else
    return path;
#endif
}

// "stem (n).ext" of the last component of a path.
std::string Numbered(const std::string &path, int n) {
    size_t nameStart = path.find_last_of(
#ifdef _WIN32
        "\\/"
#else
        "/"
#endif
    );
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

// Gives each file of a split its own path: a path taken already gets
// " (2)", " (3)", ... before its extension.
class PathBook {
public:
    void Reserve(const std::string &path) { taken_.insert(PathKey(path)); }
    std::string Take(const std::string &path) {
        std::string chosen = path;
        const std::string key = PathKey(path);
        if (taken_.count(key) != 0) {
            int &next = next_[key];
            if (next < 2) next = 2;
            do {
                chosen = Numbered(path, next++);
            } while (taken_.count(PathKey(chosen)) != 0);
        }
        taken_.insert(PathKey(chosen));
        return chosen;
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, int> next_;
};

// The parts of a split and where the walk found them.
struct Walker {
    CharsetKind kind = kCharsetNone;
    int count = 0;
    std::vector<PartPlan> plans;
    bool seenBody[4] = {false, false, false, false};

    void AddLeaf(const PartHeader &header, std::string_view whole, bool multipartLeaf) {
        PartPlan plan = PlanPart(header, whole, kind, multipartLeaf);
        plan.number = ++count;
        if (plan.kind != kPartAttachment) {
            // A named part after the body of its kind is an attachment.
            if (seenBody[plan.kind] && plan.named) {
                plan.MakeAttachment();
            } else {
                seenBody[plan.kind] = true;
            }
        }
        plans.push_back(std::move(plan));
    }

    // Walks the parts of a multipart text for delimiter D, looking for the
    // first delimiter line from `from`. Answers whether any part was found.
    bool Walk(std::string_view text, std::string_view delimiter, int64_t from, int depth) {
        DelimiterFinder delimiters(text, delimiter);
        DelimiterLine line = delimiters.Next(from);
        bool found = false;
        while (line.start >= 0 && !line.closing) {
            const DelimiterLine next = delimiters.Next(line.next);
            const int64_t end = next.start >= 0 ? next.start : static_cast<int64_t>(text.size());
            const std::string_view chunk =
                text.substr(static_cast<size_t>(line.next), static_cast<size_t>(end - line.next));
            found = Chunk(chunk, depth) || found;
            line = next;
        }
        return found;
    }

    // One part between two delimiters; answers whether it was handled.
    bool Chunk(std::string_view chunk, int depth) {
        if (Trim(chunk).empty()) return false;  // an empty part holds nothing
        const PartHeader header = ReadPart(chunk);
        const std::string type = header.Token("Content-Type");
        if (type.compare(0, 10, "multipart/") == 0) {
            const Field *field = header.Find("Content-Type");
            const std::string boundary =
                PlainParameter(header.Parameters("Content-Type"), "boundary");
            if (depth >= kMaxMultipartNesting || boundary.empty()) return false;
            const int64_t from = static_cast<int64_t>(field->end);
            if (Walk(chunk, "--" + boundary, from, depth + 1)) return true;
            AddLeaf(header, chunk, true);
            return true;
        }
        AddLeaf(header, chunk, false);
        return true;
    }
};

void Note(SplitReport *report, const PartPlan &plan, const std::string &path,
          const Failure &failure) {
    if (report == nullptr) return;
    PartNotWritten entry;
    entry.number = plan.number;
    entry.kind = plan.kind;
    entry.path = path;
    entry.status = failure.status;
    entry.reason = failure.reason;
    report->notWritten.push_back(std::move(entry));
}

// Writes every planned part, adding the files put in place to written (when
// there is one); answers the failures by part number.
std::map<int, Failure> WriteParts(const std::vector<PartPlan> &plans, const Destinations &to,
                                  std::vector<std::string> *paths,
                                  std::vector<FileWritten> *written) {
    std::map<int, Failure> failures;
    paths->assign(plans.size() + 1, std::string());
    PathBook book;
    platform::OutputFolders folders;
    // The bodies first: one file a kind, the parts appended in mail order.
    for (const PartKind bodyKind : {kPartText, kPartHtml, kPartRtf}) {
        std::vector<const PartPlan *> parts;
        for (const PartPlan &p : plans) {
            if (p.kind == bodyKind) parts.push_back(&p);
        }
        if (parts.empty()) continue;
        const std::string_view folder = FolderOf(bodyKind, to);
        Failure failure;
        const std::string path = JoinPath(folder, BodyName(bodyKind), to.foldersAreFiles);
        if (to.foldersAreFiles && folder.empty()) {
            if (bodyKind == kPartRtf)
                failure = kNoPath;  // a text or HTML body without a path is not wanted
        } else {
            book.Reserve(path);
            OutputFile file(&folders, written);
            failure = file.Open(path);
            for (size_t i = 0; failure.status == kOk && i < parts.size(); ++i) {
                if (!PutPart(*parts[i], &file)) failure = kShortWrite;
            }
            if (failure.status == kOk) failure = file.Commit();
        }
        for (const PartPlan *p : parts) {
            (*paths)[static_cast<size_t>(p->number)] = path;
            if (failure.status != kOk) failures[p->number] = failure;
        }
    }
    for (const PartPlan &p : plans) {
        if (p.kind != kPartAttachment) continue;
        Failure failure;
        std::string path;
        if (to.foldersAreFiles && to.pjFolder.empty()) {
            failure = kNoPath;
        } else {
            const bool usable = !p.name.empty() && !IsRefusedReceivedName(p.name);
            path = book.Take(JoinPath(
                to.pjFolder, usable ? p.name : UnnamedAttachmentName(p.number, p.mediaType),
                to.foldersAreFiles));
            OutputFile file(&folders, written);
            failure = file.Open(path);
            if (failure.status == kOk) failure = PutPart(p, &file) ? file.Commit() : kShortWrite;
        }
        (*paths)[static_cast<size_t>(p.number)] = path;
        if (failure.status != kOk) failures[p.number] = failure;
    }
    return failures;
}

// Status of the one file a mail without a boundary writes: 0 when written,
// -1 when only putting it in place failed, -3 otherwise.
StatusCode SingleFileStatus(const Failure &failure) {
    if (failure.status == kOk) return kOk;
    return failure.reason == kNotPutInPlace.reason ? kGeneralFailure : kCheckMismatch;
}

// Whether pjFolder names a folder rather than a file.
bool IsFolderPath(std::string_view path) {
    if (path.empty()) return true;
    const char last = path.back();
    if (last == '/' || last == platform::kSeparator) return true;
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ignored);
}

StatusCode WriteSmime(const PartHeader &mail, const Destinations &to, SplitReport *report) {
    std::string path(to.pjFolder);
    if (!to.foldersAreFiles && IsFolderPath(path)) path += "smime.p7m";
    PartPlan plan;
    plan.number = 1;
    plan.kind = kPartAttachment;
    plan.coding = Coding::kBase64;
    plan.body = mail.body();
    OutputFile file(nullptr, report != nullptr ? &report->written : nullptr);
    Failure failure = file.Open(path);
    if (failure.status == kOk) failure = PutPart(plan, &file) ? file.Commit() : kShortWrite;
    if (failure.status != kOk) Note(report, plan, path, failure);
    return SingleFileStatus(failure);
}

}  // namespace

std::string UnnamedAttachmentName(int number, std::string_view mediaType) {
    static const std::pair<const char *, const char *> kExtensions[] = {
        {"application/pdf", ".pdf"},
        {"image/jpeg", ".jpg"},
        {"image/jpg", ".jpg"},
        {"image/pjpeg", ".jpg"},
        {"image/png", ".png"},
        {"image/gif", ".gif"},
        {"image/tiff", ".tif"},
        {"application/zip", ".zip"},
        {"application/x-zip-compressed", ".zip"},
        {"message/rfc822", ".eml"},
        {"text/calendar", ".ics"},
        {"text/plain", ".txt"},
    };
    const std::string type = Lower(mediaType);
    const char *extension = ".bin";
    for (const auto &[name, ext] : kExtensions) {
        if (type == name) extension = ext;
    }
    return "part" + std::to_string(number) + extension;
}

StatusCode SplitMail(std::string_view mail, const Destinations &destinations, SplitReport *report) {
    try {
        if (report != nullptr) {
            report->notWritten.clear();
            report->written.clear();
        }
        mail = mail.substr(0, mail.find('\0'));
        Walker walker;
        walker.kind = SubjectCharset(mail);
        const PartHeader header = ReadMail(mail);
        const Field *type = header.Find("Content-Type");
        std::string boundary = PlainParameter(header.Parameters("Content-Type"), "boundary");
        int64_t from = type != nullptr ? static_cast<int64_t>(type->end) : 0;
        if (boundary.empty()) {
            // A boundary parameter written outside the field's syntax.
            std::string delimiter;
            const int64_t end = ExtractBoundary(header.header(), &delimiter);
            if (end > 0) {
                boundary = delimiter.substr(2);
                from = end;
            }
        }
        if (!boundary.empty()) {
            walker.Walk(mail, "--" + boundary, from, 1);
            if (walker.plans.empty()) return kCheckMismatch;
            std::vector<std::string> paths;
            const std::map<int, Failure> failures = WriteParts(
                walker.plans, destinations, &paths, report != nullptr ? &report->written : nullptr);
            for (const auto &[number, failure] : failures) {
                Note(report, walker.plans[static_cast<size_t>(number - 1)],
                     paths[static_cast<size_t>(number)], failure);
            }
            return failures.empty() ? kOk : failures.begin()->second.status;
        }
        const std::string media = header.Token("Content-Type");
        if (media == "application/pkcs7-mime" || media == "application/x-pkcs7-mime") {
            return WriteSmime(header, destinations, report);
        }
        // One part, its own header steering it; the Subject's charset steers
        // only the parts of a multipart mail.
        walker.kind = kCharsetNone;
        walker.AddLeaf(header, mail, false);
        PartPlan &plan = walker.plans.front();
        // A single HTML body declared 7bit is read as quoted-printable, as a
        // single text body is.
        if (plan.kind == kPartHtml && plan.sevenBit && plan.coding == Coding::kAsIs) {
            plan.coding = Coding::kQuotedPrintable;
        }
        if (plan.kind != kPartAttachment && destinations.foldersAreFiles &&
            FolderOf(plan.kind, destinations).empty()) {
            Note(report, plan, {}, kNoPath);
            return kCheckMismatch;
        }
        std::vector<std::string> paths;
        const std::map<int, Failure> failures = WriteParts(
            walker.plans, destinations, &paths, report != nullptr ? &report->written : nullptr);
        if (failures.empty()) return kOk;
        Note(report, plan, paths[1], failures.begin()->second);
        return SingleFileStatus(failures.begin()->second);
    } catch (const std::bad_alloc &) {
        return kCheckMismatch;
    } catch (const std::length_error &) {
        return kCheckMismatch;
    }
}

CharsetKind SubjectCharset(std::string_view mail) {
    mail = mail.substr(0, mail.find('\0'));
    if (FindHeaderEnd(mail, 0).position < 0) return kCharsetNone;  // all body: no header block
    const PartHeader header = ReadMail(mail);
    const Field *subject = header.Find("Subject");
    if (subject == nullptr) return kCharsetNone;
    // Its first line, or its first continuation line when the first holds
    // nothing after the colon.
    std::string_view value = subject->value;
    for (;;) {
        size_t end = 0;
        while (end < value.size() && !IsLineByte(value[end])) ++end;
        const std::string_view line = Trim(value.substr(0, end));
        if (!line.empty() || end >= value.size()) {
            value = line;
            break;
        }
        value.remove_prefix(end);
        while (!value.empty() && IsLineByte(value.front())) value.remove_prefix(1);
    }
    if (value.size() > kSubjectLimit) value = value.substr(0, kSubjectLimit);
    std::string decoded;
    return DecodeEncodedWords(value, &decoded);
}

DecodedPart AnalysePart(std::string_view part, CharsetKind kind) {
    // Past a delimiter line the part may start with, or the line end after it.
    if (part.size() >= 2 && part[0] == '-' && part[1] == '-') {
        size_t end = 0;
        while (end < part.size() && !IsLineByte(part[end])) ++end;
        part.remove_prefix(end);
    }
    if (!part.empty() && IsLineByte(part[0])) {
        part.remove_prefix(part.size() > 1 && part[0] == '\r' && part[1] == '\n' ? 2 : 1);
    }
    const PartHeader header = ReadPart(part);
    const PartPlan plan = PlanPart(header, part, kind, false);
    DecodedPart out;
    out.bytes = DecodeWhole(plan);
    out.kind = plan.kind;
    out.name = plan.name;
    return out;
}

StatusCode WritePart(PartKind kind, const Destinations &destinations, std::string_view bytes,
                     std::string_view name) {
    try {
        const std::string_view folder = FolderOf(kind, destinations);
        if (destinations.foldersAreFiles && folder.empty()) {
            return (kind == kPartText || kind == kPartHtml) ? kOk : kNoPath.status;
        }
        if (kind == kPartAttachment && !destinations.foldersAreFiles) {
            if (name.empty()) return kNoName.status;
            if (IsRefusedReceivedName(name)) return kRefusedName.status;
        }
        const std::string path = JoinPath(folder, kind == kPartAttachment ? name : BodyName(kind),
                                          destinations.foldersAreFiles);
        OutputFile file;
        Failure failure = file.Open(path);
        if (failure.status == kOk) failure = file.Put(bytes) ? file.Commit() : kShortWrite;
        return failure.status;
    } catch (const std::bad_alloc &) {
        return kCheckMismatch;
    }
}

std::string AttachmentName(std::string_view header) { return NameOf(PartHeader(header, {})); }

}  // namespace mail
}  // namespace velmarix
