// The mail commands: demime, which splits a received mail into files, and
// words, which decodes encoded words through RBDeISOChaine; and the mail
// section of the demo tour.
//
// demime is the one command that does not call its script method through
// the host: RBDEMIMER answers only a status, and the command lists every
// part it could not write with the reason (its number, kind and target),
// which only the splitter's report holds. So it runs the splitter RBDEMIMER
// runs, mail::SplitMail, with the destinations RBDEMIMER would be given;
// cli/CMakeLists.txt and the README's layout tour say the same.
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <dirent.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "mail/encoded_words.h"
#include "mail/mime_splitter.h"
#include "status/status_codes.h"

namespace velmarix {
namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr char kSampleMail[] = "examples/sample-mail.eml";

struct Destinations {
    std::string text, html, attachments;
    bool files = false;
};

// What a file looked like before the split: a file written by it is new,
// or changed in size or modification time.
struct Stamp {
    uintmax_t size = 0;
    int64_t modified = 0;             // seconds (the file clock's ticks on Windows)
    int64_t modifiedNanoseconds = 0;  // within the second (0 on Windows)
    bool operator==(const Stamp &o) const {
        return size == o.size && modified == o.modified &&
               modifiedNanoseconds == o.modifiedNanoseconds;
    }
};

using PathText = fs::path::string_type;

// A regular file seen in a place the split writes to: its path as text and
// the folder read it came from (the paths of one folder read share their
// folder part and differ only in their names).
struct Entry {
    PathText path;
    size_t folder = 0;
    Stamp stamp;
};

#if !defined(_WIN32)
// The stamp of what stat found; false when it is not a regular file.
bool StampOf(const struct stat &info, Stamp *stamp) {
    if (!S_ISREG(info.st_mode)) return false;
    stamp->size = static_cast<uintmax_t>(info.st_size);
    stamp->modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp->modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}
#endif

// Size and modification time of a regular file (links followed); false for
// anything else or when it cannot be read.
bool StampOf(const fs::path &path, Stamp *stamp) {
#if defined(_WIN32)
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    stamp->size = fs::file_size(path, ec);
    if (ec) return false;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) return false;
    stamp->modified = static_cast<int64_t>(time.time_since_epoch().count());
    return true;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return StampOf(info, stamp);
#endif
}

// The sizes of files the split wrote by their paths, for the files new
// since the first look: such a file needs no stat of its own after the split.
using KnownSizes = std::unordered_map<PathText, uintmax_t>;

// Appends the regular files directly in `folder` (not "." and "..") as
// entries of folder read number `index`, their paths spelt as the folder's
// path joined with the name. A regular file with a known size is taken as
// it is (its time is of no use: it was not there before).
void ReadFolder(const fs::path &folder, size_t index, std::vector<Entry> *shot,
                const KnownSizes *known) {
    PathText prefix = folder.native();
    if (folder.has_filename()) prefix += fs::path::preferred_separator;
    Entry entry;
    entry.folder = index;
#if defined(_WIN32)
    (void)known;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entry.path = prefix + it->path().filename().native();
        if (StampOf(fs::path(entry.path), &entry.stamp)) shot->push_back(entry);
    }
#else
    // The names are stat'ed relative to the open folder, each path looked up once.
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int descriptor = ::dirfd(dir);
    while (const struct dirent *found = ::readdir(dir)) {
        const char *name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entry.path = prefix + name;
        if (known != nullptr && found->d_type == DT_REG) {
            const auto size = known->find(entry.path);
            if (size != known->end()) {
                entry.stamp = Stamp{};
                entry.stamp.size = size->second;
                shot->push_back(entry);
                continue;
            }
        }
        struct stat info {};
        if (::fstatat(descriptor, name, &info, 0) != 0 || !StampOf(info, &entry.stamp)) continue;
        shot->push_back(entry);
    }
    ::closedir(dir);
#endif
}

// The regular files the split may write, in the order found: with folders,
// every file directly in them (a folder given twice is read once); with
// files, the three paths themselves. One path may be listed under two
// spellings (out/ and out//); Written keeps the first.
std::vector<Entry> Take(const Destinations &d, const KnownSizes *known = nullptr) {
    std::vector<Entry> shot;
    std::vector<const std::string *> read;
    for (const std::string *place : {&d.text, &d.html, &d.attachments}) {
        if (place->empty() && d.files) continue;
        if (d.files) {
            Entry entry;
            entry.path = fs::path(*place).native();
            entry.folder = read.size();
            read.push_back(place);
            if (StampOf(fs::path(entry.path), &entry.stamp)) shot.push_back(std::move(entry));
            continue;
        }
        bool seen = false;
        for (const std::string *earlier : read) seen = seen || *earlier == *place;
        if (seen) continue;
        ReadFolder(place->empty() ? fs::path(".") : fs::path(*place), read.size(), &shot, known);
        read.push_back(place);
    }
    return shot;
}

// Path order (fs::path's, element by element) and sameness of two entries.
// Two paths of one folder read share their folder part and their names hold
// no separator, so comparing them as text gives the same answers.
bool PathLess(const Entry &a, const Entry &b) {
    if (a.folder == b.folder) return a.path < b.path;
    return fs::path(a.path) < fs::path(b.path);
}

bool SamePath(const Entry &a, const Entry &b) {
    if (a.folder == b.folder) return a.path == b.path;
    return fs::path(a.path) == fs::path(b.path);
}

// Files new or changed since `before`, with their sizes, in path order.
std::vector<std::pair<PathText, uintmax_t>> Written(const std::vector<Entry> &before,
                                                    std::vector<Entry> after) {
    std::unordered_map<PathText, Stamp> was;
    was.reserve(before.size());
    for (const Entry &e : before) was.emplace(e.path, e.stamp);
    std::stable_sort(after.begin(), after.end(), PathLess);
    after.erase(std::unique(after.begin(), after.end(), SamePath), after.end());
    std::vector<std::pair<PathText, uintmax_t>> written;
    for (Entry &e : after) {
        const auto old = was.find(e.path);
        if (old == was.end() || !(old->second == e.stamp))
            written.emplace_back(std::move(e.path), e.stamp.size);
    }
    return written;
}

const char *KindName(velmarix::mail::PartKind kind) {
    switch (kind) {
    case velmarix::mail::kPartText: return "text body";
    case velmarix::mail::kPartHtml: return "HTML body";
    case velmarix::mail::kPartRtf: return "RTF body";
    default: return "attachment";
    }
}

// Splits the mail with the splitter of RBDEMIMER, prints the files it wrote
// and, on `problems`, every part it could not write with the reason;
// answers the split's status.
int32_t Demime(std::string_view mail, const Destinations &d, std::ostream &out,
               std::ostream &problems) {
    const std::vector<Entry> before = Take(d);
    velmarix::mail::SplitReport report;
    const int32_t status = velmarix::mail::SplitMail(
        mail, velmarix::mail::Destinations{d.text, d.html, d.attachments, d.files}, &report);
    // The files the split says it wrote that were not there before: their
    // sizes are known.
    KnownSizes known;
    known.reserve(report.written.size());
    for (const velmarix::mail::FileWritten &file : report.written) {
        known.emplace(fs::path(file.path).native(), static_cast<uintmax_t>(file.size));
    }
    for (const Entry &e : before) known.erase(e.path);
    const auto written = Written(before, Take(d, &known));
    // The listing is put together first and printed at once.
    std::string listing;
    for (const auto &[path, size] : written) {
#if defined(_WIN32)
        listing += "wrote " + Readable(fs::path(path).string());
#else
        listing += "wrote " + Readable(path);
#endif
        listing += " (" + std::to_string(size) + " bytes)\n";
    }
    if (written.empty()) listing = "wrote nothing\n";
    out << listing;
    std::string failures;
    for (const velmarix::mail::PartNotWritten &part : report.notWritten) {
        failures +=
            "not written: part " + std::to_string(part.number) + " (" + KindName(part.kind) + ")";
        if (!part.path.empty()) failures += " to " + Readable(part.path);
        failures += ": " + part.reason + " (" + std::to_string(part.status) + ")\n";
    }
    problems << failures;
    return status;
}

// Makes the folders the split writes into (with files, the folders of the
// files); false, with a message naming the folder, when one cannot be made
// or is not a folder.
bool MakeFolders(const Destinations &d) {
    for (const std::string *place : {&d.text, &d.html, &d.attachments}) {
        if (place->empty()) continue;
        const fs::path folder = d.files ? fs::path(*place).parent_path() : fs::path(*place);
        if (folder.empty()) continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            FailMessage("cannot write into the folder " + Readable(folder.string()) + ": " +
                        (ec ? ec.message() : std::string("it is not a folder")));
            return false;
        }
    }
    return true;
}

// The failure line of RBDEMIMER in the words of the command; the parts not
// written are listed before it, each with its reason.
int FailDemime(int32_t status, const Destinations &d) {
    std::error_code ec;
    for (const std::string *place : {&d.text, &d.html, &d.attachments}) {
        if (place->empty()) continue;
        const fs::path folder = d.files ? fs::path(*place).parent_path() : fs::path(*place);
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            return FailWith(status, "the mail was not split in full",
                            "the folder " + Readable(folder.string()) + " is missing");
        }
    }
    return FailWith(status, "the mail was not split in full",
                    "the parts listed above were not written; a mail with no delimiter or no "
                    "part to write gives nothing to write");
}

const char *CharsetName(velmarix::mail::CharsetKind kind) {
    switch (kind) {
    case velmarix::mail::kCharsetLatin1: return "ISO-8859-1 (1)";
    case velmarix::mail::kCharsetUtf8: return "UTF-8 (2)";
    default: return "none recognised (0)";
    }
}

// The text with its encoded words decoded, through RBDeISOChaine.
std::string DecodeWords(Context &ctx, const std::string &text) {
    const velmarix::host::CallResult r =
        ctx.Call("RBDeISOChaine", {velmarix::host::Arg::Str(text), velmarix::host::Arg::Ref()});
    return r.refs.at(0).value_or("");
}

// A text body as the splitter writes it (Windows-1252 letters, CR LF line
// ends) shown in UTF-8 with LF line ends.
std::string ForTerminal(const std::string &bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\r') continue;
        out += Windows1252AsUtf8(static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

void SetUpDemime(CLI::App *demime, Context &, int *exitCode) {
    struct Options {
        Destinations to;
        bool textGiven = false, htmlGiven = false, attachmentsGiven = false;
        std::string file;
    };
    auto options = std::make_shared<Options>();
    CLI::Option *text =
        demime->add_option("--text", options->to.text, "folder of the text body (default: .)");
    CLI::Option *html =
        demime->add_option("--html", options->to.html, "folder of the HTML body (default: .)");
    CLI::Option *attachments = demime->add_option(
        "--attachments", options->to.attachments,
        "folder of the attachments, the RTF body and the S/MIME body (default: .)");
    demime->add_flag(
        "--files", options->to.files,
        "the three options name files instead of folders (foldersarefiles); one left out "
        "is empty, and a text or HTML body with an empty path is not written");
    demime
        ->add_option(
            "MAILFILE", options->file,
            "the raw mail, header block and body (\"-\": standard input); it is read up to "
            "its first zero byte")
        ->required();
    demime->callback([exitCode, options, text, html, attachments] {
        Destinations to = options->to;
        if (!to.files) {
            // Folders end with the separator: file names are appended to them.
            for (auto [value, option] : {std::pair{&to.text, text}, std::pair{&to.html, html},
                                         std::pair{&to.attachments, attachments}}) {
                *value = option->count() == 0 ? std::string(".") : *value;
                *value = WithSeparator(*value);
            }
        }
        std::string mail, error;
        if (!ReadInput(options->file, &mail, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        if (!MakeFolders(to)) {
            *exitCode = 1;
            return;
        }
        const int32_t status = Demime(mail, to, Info(), std::cerr);
        if (status != velmarix::kOk) *exitCode = FailDemime(status, to);
    });
}

void SetUpWords(CLI::App *wordsCommand, Context &ctx, int *exitCode) {
    auto words = std::make_shared<std::string>();
    CLI::Option *given =
        wordsCommand->add_option("TEXT", *words, "the text (\"-\" or left out: standard input)");
    wordsCommand->callback([&ctx, exitCode, words, given] {
        std::string input = *words, error;
        if ((given->count() == 0 || IsStdStream(*words)) && !ReadInput("-", &input, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        const std::string decoded = DecodeWords(ctx, input);
        const std::string shown = EscapeControls(decoded, true);
        std::cout << shown << (shown.empty() || shown.back() != '\n' ? "\n" : "");
        // The method gives no charset; the report reads it with the same decoder.
        std::string ignored;
        std::cout << "charset: " << CharsetName(velmarix::mail::DecodeEncodedWords(input, &ignored))
                  << "\n";
    });
}

bool MailDemo(Context &ctx) {
    std::string mail, error;
    if (!ReadInput(ExamplePath(kSampleMail), &mail, &error)) {
        FailMessage(error);
        return false;
    }
    const std::string subjectLine = "Subject: =?UTF-8?B?UsOpc3VsdGF0cyBkJ2FuYWx5c2U=?=";
    if (mail.find(subjectLine) == std::string::npos) {
        FailMessage(std::string(kSampleMail) + " is not the sample mail");
        return false;
    }
    std::cout
        << kSampleMail << ": " << mail.size()
        << " bytes, multipart/mixed holding a multipart/alternative (text and HTML) and a "
           "base64 attachment\nRBDeISOChaine -> \""
        << DecodeWords(ctx, subjectLine)
        << "\": a UTF-8 subject, so text bodies are tried as base64, then as quoted-printable, "
           "and their UTF-8 letters folded into Windows-1252\n\n";

    const std::string folder =
        ctx.DemoRoot() + "mail" + static_cast<char>(fs::path::preferred_separator);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const Destinations to{folder, folder, folder, false};
    std::cout << "RBDEMIMER into " << folder << ":\n";
    const int32_t status = Demime(mail, to, std::cout, std::cerr);
    std::cout << "RBDEMIMER -> " << status << " (" << velmarix::StatusText(status) << ")\n";
    std::string body;
    if (ReadInput(folder + "corps.txt", &body, &error)) {
        std::cout << "\ncorps.txt (Windows-1252, shown here in UTF-8):\n" << ForTerminal(body);
    }
    return status == velmarix::kOk && fs::exists(folder + "corps.txt") &&
           fs::exists(folder + "corps.html") && fs::exists(folder + "compte-rendu.txt");
}

}  // namespace cli
}  // namespace velmarix
