/*
 * Gives the commands of the tool their common ground: plug-in calls through a host, error lines,
 * input and output of bytes, and text fit for a terminal. State that lasts for the whole run
 * (host, demo workspace, switches, the first failure on standard output) sits in function-local
 * statics, built on first use and torn down at exit. Helpers that return bool fill a caller's
 * error string, while the Fail functions print the line and return exit code 1. Order matters
 * around standard output: its start is noted before anything is written, and it is finished last,
 * because finishing closes it. File output is opened first and delivered later, so an unwritable
 * path shows up before the work is done.
 */
#include "cli/cli_context.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include <sys/stat.h>

#include "cli/key_files.h"
#include "cli/layer_report.h"
#include "engine/services/platform.h"
#include "engine/services/safe_output.h"
#include "status/status_codes.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace cli {

namespace fs = std::filesystem;

namespace {

using velmarix::platform::kSeparator;

constexpr int32_t kDemoKeySize = 256 * 1024;

// Returned by reference so that Context::Host() can fill it; it stays empty until a plug-in has
// loaded.
std::unique_ptr<velmarix::host::StandInHost> &TheHost() {
    static std::unique_ptr<velmarix::host::StandInHost> host;
    return host;
}

// The demo workspace; removed when the program ends (also through exit(),
// and before main leaves without the destructors).
struct DemoWorkspace {
    // Both end with a separator once set. An empty root means that there is no workspace, and this
    // is what Remove(), DemoRoot() and DemoKeys() test.
    std::string root, keys;
    ~DemoWorkspace() { Remove(); }
    // May be called again: the cleared root turns the later call from the destructor into a no-op.
    // Errors go into ec and are dropped, since a destructor has nobody to report them to.
    void Remove() {
        if (root.empty()) return;
        std::error_code ec;
        fs::remove_all(root, ec);
        root.clear();
        keys.clear();
    }
};

DemoWorkspace &Workspace() {
    static DemoWorkspace workspace;
    return workspace;
}

// Makes a fresh folder of ours (mode 0700, random name) under the
// temporary folder; its path without the separator, or "" on a failure.
std::string MakePrivateFolder(const char *prefix) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return {};
    // The six X's are the part that the calls below replace in place, so the buffer must be
    // writable and ends up holding the final path.
    std::string pattern = (temp / (std::string(prefix) + "-XXXXXX")).string();
#ifdef _WIN32
    // _mktemp_s only picks a free name, and its size counts the terminating zero; _mkdir then
    // makes the folder and fails if the name was taken in between.
    const bool made =
        _mktemp_s(&pattern[0], pattern.size() + 1) == 0 && _mkdir(pattern.c_str()) == 0;
#else
    // mkdtemp picks the name and makes the folder in one step, and leaves the chosen path in
    // pattern.
    const bool made = mkdtemp(&pattern[0]) != nullptr;
#endif
    return made ? pattern : std::string();
}

// Either completes or ends the program, so its callers need no error path.
void MakeWorkspace() {
    DemoWorkspace &w = Workspace();
    const std::string folder = MakePrivateFolder("velmarix-demo");
    if (folder.empty()) {
        std::exit(FailMessage("cannot create the demo workspace under the temporary folder: " +
                              SystemError()));
    }
    // Set before any key file is written: if WriteKeyFile fails below, std::exit destroys the
    // static workspace, and a root already in place lets that remove the half-filled folder.
    w.root = WithSeparator(folder);
    const std::string keys = w.root + "keys" + kSeparator;
    for (const char *name : {"Master", "dupont", "martin"}) {
        NewKeyFile key;
        key.keysFolder = keys;
        key.name = name;
        key.year = CurrentYear();
        key.size = kDemoKeySize;
        key.label = "demo";
        std::string path, detail;
        const velmarix::StatusCode status = WriteKeyFile(key, &path, &detail);
        if (status != velmarix::kOk) std::exit(Fail(status, detail));
    }
    // Set last, after all three key files have been written.
    w.keys = keys;
}

}  // namespace

// Loads the plug-in on the first call and returns the same host afterwards. A failed load ends the
// program, so the reference returned is to a loaded host.
velmarix::host::StandInHost &Context::Host() {
    std::unique_ptr<velmarix::host::StandInHost> &host = TheHost();
    if (!host) {
        auto loaded = std::make_unique<velmarix::host::StandInHost>();
        std::string error;
        if (!loaded->Load(velmarix::host::DefaultPluginPath(), &error)) {
            std::exit(FailMessage("cannot load the plug-in: " + error));
        }
        // Stored only after Load succeeded, so TheHost() does not hold a half-loaded host.
        host = std::move(loaded);
    }
    return *host;
}

namespace {

// A string argument or result for a trace line: its length, and its first
// bytes escaped.
std::string TracedText(const std::optional<std::string> &bytes) {
    // An absent string is told apart from an empty one, which is shown as a pair of quotes.
    if (!bytes) return "null";
    constexpr size_t kShown = 60;
    // Cut before escaping, so the limit counts raw bytes and the text shown may be longer. A
    // string of 200 bytes gives its first 60 and then "... (200 bytes)".
    std::string shown = "\"" + EscapeControls(bytes->substr(0, kShown)) + "\"";
    if (bytes->size() > kShown) shown += "... (" + std::to_string(bytes->size()) + " bytes)";
    return shown;
}

// "trace: RBSha1(donnees="abc", resultat=ByRef "")" before the call.
void TraceCall(velmarix::host::StandInHost &host, const std::string &method,
               const std::vector<velmarix::host::Arg> &args) {
    // Stays empty when no registered method has this name; the arguments are then printed without
    // names.
    std::vector<std::string> names;
    for (const velmarix::host::Registration &r : host.Registrations()) {
        if (r.kind == velmarix::host::Registration::Method && r.method.name == method)
            names = r.method.paramNames;
    }
    std::string line = "trace: " + method + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ", ";
        // More arguments than known names is possible here, so the index is checked before names
        // is read.
        if (i < names.size()) line += names[i] + "=";
        const velmarix::host::Arg &a = args[i];
        switch (a.kind) {
        case velmarix::host::ParamKind::Integer: line += std::to_string(a.integer); break;
        case velmarix::host::ParamKind::ByRefString: line += "ByRef " + TracedText(a.bytes); break;
        case velmarix::host::ParamKind::String: line += TracedText(a.bytes); break;
        default: line += "(folder)"; break;
        }
    }
    // std::endl flushes, so the line is out before the call starts, even if the call does not
    // return.
    std::cerr << line << ")" << std::endl;
}

// "trace: RBSha1 -> 0 (success); resultat="A999..."" after it.
void TraceResult(const std::string &method, const velmarix::host::CallResult &r) {
    std::string line = "trace: " + method + " -> ";
    if (!r.ok) {
        line += "refused: " + r.error;
    } else if (r.hasResult) {
        line += std::to_string(r.result) + " (" + velmarix::StatusText(r.result) + ")";
    } else {
        line += "done";
    }
    // The number shown is the place in refs counted from 1.
    for (size_t i = 0; i < r.refs.size(); ++i) {
        line += "; ByRef " + std::to_string(i + 1) + " = " + TracedText(r.refs[i]);
    }
    std::cerr << line << std::endl;
}

}  // namespace

// Only a refusal by the host ends the program. A status returned by the method itself comes back
// in the result for the caller to judge. The result is traced before the check so that a refusal
// appears in the trace too.
velmarix::host::CallResult Context::Call(const std::string &method,
                                         const std::vector<velmarix::host::Arg> &args) {
    if (Global().trace) TraceCall(Host(), method, args);
    velmarix::host::CallResult r = Host().Call(method, args);
    if (Global().trace) TraceResult(method, r);
    if (!r.ok) std::exit(FailMessage("the host refused the call: " + r.error));
    return r;
}

// The same for arguments the caller gives up, sparing a copy of large strings. The trace has to
// read them before std::move hands them on.
velmarix::host::CallResult Context::Call(const std::string &method,
                                         std::vector<velmarix::host::Arg> &&args) {
    if (Global().trace) TraceCall(Host(), method, args);
    velmarix::host::CallResult r = Host().Call(method, std::move(args));
    if (Global().trace) TraceResult(method, r);
    if (!r.ok) std::exit(FailMessage("the host refused the call: " + r.error));
    return r;
}

void RemoveDemoWorkspace() { Workspace().Remove(); }

// The reference is to the static workspace's own string, which RemoveDemoWorkspace() empties. A
// call after such a removal makes a new workspace under another name.
const std::string &Context::DemoRoot() {
    if (Workspace().root.empty()) MakeWorkspace();
    return Workspace().root;
}

const std::string &Context::DemoKeys() {
    if (Workspace().root.empty()) MakeWorkspace();
    return Workspace().keys;
}

// Returns 1 whatever the status, so a caller can return it or pass it to std::exit directly; the
// status number appears only in the text.
int Fail(int32_t status, const std::string &detail) {
    std::cerr << "error " << status << ": " << velmarix::StatusText(status);
    if (!detail.empty()) std::cerr << ": " << detail;
    std::cerr << std::endl;
    return 1;
}

// Like Fail, but with a meaning found for this case in place of the general text of the status.
int FailWith(int32_t status, const std::string &meaning, const std::string &detail) {
    std::cerr << "error " << status << ": " << meaning;
    if (!detail.empty()) std::cerr << ": " << detail;
    std::cerr << std::endl;
    return 1;
}

int FailMessage(const std::string &message) {
    std::cerr << "error: " << message << std::endl;
    return 1;
}

// Reads errno, so it must be called right after the failing call, before another library call can
// change it. With errno at 0 the text is "unknown cause".
std::string SystemError() {
    const int error = errno;
    return error == 0 ? std::string("unknown cause") : std::string(std::strerror(error));
}

// The name "Master" selects the wording for the master key, which belongs to no user; for "dupont"
// the text reads "the key file of year ... for user dupont is missing (...)".
std::string MissingKeyText(const std::string &name, int32_t year, const std::string &path) {
    const std::string shown = Readable(name);
    const std::string whose = name == "Master" ? "the master key file" : "the key file";
    const std::string forWhom = name == "Master" ? "" : " for user " + shown;
    return whose + " of year " + std::to_string(year) + forWhom + " is missing (" + Readable(path) +
           ")";
}

namespace {

// Whether a layer header read as one: version 1 and a key name of 1 to
// sizeof(KeyHeader::name) bytes (what a scheme's layer holds; anything else is other data, or a
// layer deciphered with the wrong key stream).
bool IsLayerHeader(const LayerInfo &layer) {
    return layer.header.version == 1 && layer.header.nameLength >= 1 &&
           layer.header.nameLength <= static_cast<int32_t>(sizeof(velmarix::KeyHeader::name));
}

std::string HeaderSays(const LayerInfo &layer) {
    return "version " + std::to_string(layer.header.version) + ", key name length " +
           std::to_string(layer.header.nameLength);
}

}  // namespace

// Checks from the outside in and stops at the first thing wrong: the block itself, the outer
// header, the outer key file, the inner header, the inner key file. The two texts are set only
// when the answer is something other than kNone.
LayerProblem ExplainLayers(const std::string &input, const std::string &keysFolder,
                           std::string *meaning, std::string *detail) {
    std::string bytes, note;
    if (!LayerBytes(input, &bytes, &note)) {
        *meaning = "the enciphered block is damaged (changed or cut after it was made)";
        *detail = note;
        return LayerProblem::kDamaged;
    }
    const LayerReport report = ReadLayers(bytes, keysFolder);
    if (report.layers.empty()) {
        *meaning = "this is no enciphered message or attachment";
        *detail = report.note;
        return LayerProblem::kNoLayer;
    }
    const LayerInfo &outer = report.layers[0];
    if (!IsLayerHeader(outer)) {
        *meaning = "this is no enciphered message or attachment";
        *detail = outer.header.version != 1
                      ? NotALayerText(report)
                      : "it starts with no layer header (" + HeaderSays(outer) + ")";
        return LayerProblem::kNoLayer;
    }
    // keyPresent can be unset, which says nothing about the file; only a known absence is
    // reported.
    if (outer.keyPresent && !*outer.keyPresent) {
        *meaning = "a key file is missing";
        *detail = MissingKeyText(outer.keyName, outer.header.year, outer.keyFile);
        return LayerProblem::kKeyMissing;
    }
    // The outer layer was read but nothing came out from under it. If its key file is there, a
    // note in the report says why it could not be used; without a note there is nothing to
    // explain.
    if (report.layers.size() < 2) {
        // A set keyPresent is true at this point, since the false case returned above.
        if (outer.keyPresent && !report.note.empty()) {
            *meaning = "the key file " + Readable(outer.keyFile) + " cannot be used for this layer";
            *detail = report.note;
            return LayerProblem::kKeyUnusable;
        }
        return LayerProblem::kNone;
    }
    const LayerInfo &inner = report.layers[1];
    // The inner header is what the outer key file deciphered. If it does not read as a header, the
    // key stream was wrong, although the outer header was fine.
    if (!IsLayerHeader(inner)) {
        *meaning =
            "the key file found does not decipher this layer: it is not the key file the "
            "sender enciphered with, or it was changed since";
        *detail =
            WrongKeyText("the outer layer deciphers into no layer (" + HeaderSays(inner) + ")",
                         Readable(outer.keyFile)) +
            "; key " + Readable(outer.keyName) + ", year " + std::to_string(outer.header.year) +
            ", start position " + std::to_string(outer.header.position);
        return LayerProblem::kWrongKey;
    }
    // Reached only when the outer key worked, so the name and year of the inner header can be
    // relied on in the message.
    if (inner.keyPresent && !*inner.keyPresent) {
        *meaning = "a key file is missing";
        *detail = MissingKeyText(inner.keyName, inner.header.year, inner.keyFile);
        return LayerProblem::kKeyMissing;
    }
    return LayerProblem::kNone;
}

// Tries to find a cause more telling than the bare status and falls back to the plain status text
// with the source. Each path prints one error line and returns 1.
int FailDeciphering(int32_t status, const std::string &bytes, const std::string &keysFolder,
                    const std::string &source) {
    // The statuses that a look at the layers can explain; for others ExplainLayers is not run at
    // all, as layerStatus comes first in the test below.
    const bool layerStatus =
        status == velmarix::kBadArmour || status == velmarix::kKeyFileMissing ||
        status == velmarix::kBadHeaderVersion || status == velmarix::kBadKeyPosition;
    if (status == velmarix::kNoFiles) {  // no container magic: a sign of a wrong key file
        const std::string sign = NotAContainerText(bytes, WithSeparator(keysFolder));
        // An empty sign means no hint of a wrong key file, and the plain error line at the end is
        // used.
        if (!sign.empty()) return Fail(status, sign + " (" + Readable(source) + ")");
    }
    std::string meaning, detail;
    if (layerStatus &&
        ExplainLayers(bytes, WithSeparator(keysFolder), &meaning, &detail) != LayerProblem::kNone) {
        return FailWith(status, meaning, detail + " (" + Readable(source) + ")");
    }
    return Fail(status, Readable(source));
}

// ---------------------------------------------------------------------------
// Switches.

Switches &Global() {
    static Switches switches;
    return switches;
}

// With besideData the command's own data goes to standard output, so messages move to standard
// error to keep them out of it.
std::ostream &Info(bool besideData) {
    // A stream without a buffer discards what is written to it, so callers need not test for quiet
    // themselves.
    static std::ostream dropped(nullptr);
    if (Global().quiet) return dropped;
    return besideData ? std::cerr : std::cout;
}

namespace {

// Reads the whole stream in large pieces, sized up front when the stream is
// a regular file (a 19 MB input is read in one go, not byte by byte).
bool ReadWhole(std::FILE *stream, std::string *bytes) {
    bytes->clear();
#if defined(_WIN32)
    const int descriptor = _fileno(stream);
#else
    const int descriptor = fileno(stream);
#endif
    struct stat info {};
    // Pipes and terminals have no useful size, so they skip this and grow piece by piece.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // The extra byte lets one fread finish the file: for a file of N bytes the room is at
        // least N + 1, the read returns N, and that short count ends the loop. With exactly N
        // bytes of room a second round would be needed to meet the end.
        bytes->reserve(static_cast<size_t>(info.st_size) + 1);
        velmarix::platform::AdviseHugePages(&(*bytes)[0], bytes->capacity());
    }
    constexpr size_t kPiece = 1 << 20;
    size_t used = 0;
    for (;;) {
        // Uses the capacity already there, or adds 1 MiB when at most one byte of it is left.
        const size_t room = bytes->capacity() > used + 1 ? bytes->capacity() - used : kPiece;
        bytes->resize(used + room);
        const size_t got = std::fread(&(*bytes)[used], 1, room, stream);
        used += got;
        // A short count means the end or an error; ferror tells the two apart after the loop.
        if (got < room) break;
    }
    // Drops the part of the last piece that was not filled.
    bytes->resize(used);
    return std::ferror(stream) == 0;
}

}  // namespace

// An empty path stands for standard input, as it does in ReadInput.
std::string SourceName(const std::string &path) {
    return path.empty() || IsStdStream(path) ? std::string("standard input") : path;
}

bool ReadInput(const std::string &path, std::string *bytes, std::string *error) {
    if (path.empty() || path == "-") {
#if defined(_WIN32)
        // In text mode Windows would turn CR LF into LF and stop at a Ctrl-Z byte, which would
        // spoil binary input.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (!ReadWhole(stdin, bytes)) {
            *error = "cannot read standard input: " + SystemError();
            return false;
        }
        return true;
    }
    std::error_code ec;
    // Checked beforehand because on Linux fopen opens a folder for reading without complaint, and
    // only the read fails.
    if (fs::is_directory(path, ec)) {
        *error = "cannot read " + path + ": it is a folder";
        return false;
    }
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot open " + path + ": " + SystemError();
        return false;
    }
    const bool ok = ReadWhole(in, bytes);
    // Taken before fclose, which may change errno.
    const std::string cause = ok ? std::string() : SystemError();
    std::fclose(in);
    if (!ok) {
        *error = "cannot read " + path + ": " + cause;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Standard output.

namespace {

// The first failure met on standard output ("" while there is none).
std::string &StandardOutputFailure() {
    static std::string failure;
    return failure;
}

// Whether the failure was reported already.
bool &StandardOutputFailureSaid() {
    static bool said = false;
    return said;
}

// Keeps the first cause; later failures are often mere consequences of it. It reads errno, so it
// has to follow the failed call directly.
void NoteStandardOutputFailure() {
    if (StandardOutputFailure().empty()) StandardOutputFailure() = SystemError();
}

}  // namespace

bool WriteStandardOutput(const std::string &bytes, std::string *error) {
    // Text still held by std::cout has to go out first, or it would land behind these bytes.
    std::cout.flush();
    // Cleared so that an old error is not given as the cause of a new failure.
    errno = 0;
    // fwrite may do no more than fill the buffer; the flush is what brings a full disk or a closed
    // pipe to light here.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        NoteStandardOutputFailure();
        *error = "cannot write standard output: " + StandardOutputFailure() +
                 " (what was written is incomplete)";
        // The caller now holds the message, so FinishStandardOutput() returns 1 without printing a
        // second one.
        StandardOutputFailureSaid() = true;
        return false;
    }
    return true;
}

#if !defined(_WIN32)
// Where this run's output starts in standard output when that is a regular
// file (-1 otherwise): a failed output is cut back to there, so that what
// the command wrote before the failure is not left looking whole.
off_t &StandardOutputStart() {
    static off_t start = -1;
    return start;
}
#endif

// Must run before the first output, as whatever lies after the noted place is cut off on a
// failure.
void NoteStandardOutputStart() {
#if !defined(_WIN32)
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    // In append mode writes go to the end of the file whatever the offset says, so the size is the
    // start: appending to a file of 500 bytes notes 500. Otherwise output starts at the current
    // offset.
    StandardOutputStart() =
        flags >= 0 && (flags & O_APPEND) ? info.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
#endif
}

// Has to be the last use of standard output, which it closes. Returns the exit code: 0 when
// everything went out, else 1, with an error line unless WriteStandardOutput() has already handed
// one to its caller.
int FinishStandardOutput() {
    // errno is read as the failed write left it when the stream was marked.
    if (!std::cout) NoteStandardOutputFailure();
    std::cout.flush();
    if (!std::cout) NoteStandardOutputFailure();
    errno = 0;
    // ferror also catches a failure of an earlier write whose result nobody looked at; errno was
    // cleared, so its cause then reads "unknown cause".
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteStandardOutputFailure();
#if !defined(_WIN32)
    // Done after the flushes, so that no buffered bytes follow the cut, and before fclose, while
    // the descriptor is still open. Pipes and terminals keep the start at -1 and are left alone.
    if (!StandardOutputFailure().empty() && StandardOutputStart() >= 0) {
        // Nothing more to do when this fails too: the error line says enough.
        (void)!ftruncate(STDOUT_FILENO, StandardOutputStart());
    }
#endif
    errno = 0;
    // Some file systems report a failed write only on closing.
    if (std::fclose(stdout) != 0) NoteStandardOutputFailure();
    if (StandardOutputFailure().empty()) return 0;
    if (StandardOutputFailureSaid()) return 1;
    return FailMessage("cannot write standard output: " + StandardOutputFailure() +
                       " (what was written is incomplete)");
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Can be called repeatedly and makes one folder. On a failure path_ stays empty, so the destructor
// has nothing to delete.
bool ScratchFolder::Make(std::string *error) {
    if (!path_.empty()) return true;
    const std::string folder = MakePrivateFolder("velmarix");
    if (folder.empty()) {
        *error = "cannot create a temporary folder: " + SystemError();
        return false;
    }
    path_ = WithSeparator(folder);
    return true;
}

// Gives jobs that need a real path one even for standard input, by storing the input in a scratch
// file named stdinName. That file lasts only as long as scratch_ does.
bool InputPath::Resolve(const std::string &given, const std::string &stdinName,
                        std::string *error) {
    if (!IsStdStream(given)) {
        path_ = given;
        return true;
    }
    std::string bytes;
    // Standard input is read first, so a failed read leaves no folder behind.
    if (!ReadInput("-", &bytes, error) || !scratch_.Make(error)) return false;
    path_ = scratch_.Path() + stdinName;
    if (velmarix::platform::WriteWholeFileSafely(path_.c_str(), bytes.data(), bytes.size(),
                                                 velmarix::platform::Existing::kKeep) !=
        velmarix::kOk) {
        *error = "cannot keep standard input in " + scratch_.Path() + ": " + SystemError();
        return false;
    }
    return true;
}

// For standard output the job writes to a scratch file instead, and Deliver() has to be called
// afterwards to pass it on; for a real path the job writes there directly.
bool OutputPath::Resolve(const std::string &given, std::string *error) {
    toStdout_ = IsStdStream(given);
    if (!toStdout_) {
        path_ = given;
        return true;
    }
    if (!scratch_.Make(error)) return false;
    path_ = scratch_.Path() + "output";
    return true;
}

bool OutputPath::Deliver(std::string *error) {
    if (!toStdout_) return true;
    std::string bytes;
    return ReadInput(path_, &bytes, error) && WriteStandardOutput(bytes, error);
}

// ---------------------------------------------------------------------------
// Files the tool writes.

void AddForceOption(CLI::App *command, bool *force) {
    // The command keeps a reference to *force and fills it on parsing, so the variable must live
    // until then; the same goes for the other options added here.
    command->add_flag("-f,--force", *force,
                      "replace the output file when it exists (also when it is an input)");
}

void AddOutputOptions(CLI::App *command, const std::string &what, std::string *path, bool *force) {
    command->add_option("-o,--output", *path,
                        "the file to write " + what +
                            " to (\"-\": standard output, the "
                            "default); written whole or not at all, never over an existing file "
                            "without --force");
    AddForceOption(command, force);
}

namespace {

// Whether something (a file, a folder, a link, even a dangling one) stands
// at path.
bool Taken(const std::string &path) {
    // symlink_status does not follow links, which is why a dangling one counts as taken. A path
    // that cannot be examined counts as free, and opening it will report the trouble.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// An early check for a clear message before the work starts. Inputs are compared first, because
// "is also an input" tells more than "exists".
bool MayWrite(const std::string &out, const std::vector<std::string> &inputs, bool force,
              std::string *error) {
    if (IsStdStream(out) || force) return true;
    std::error_code ec;
    for (const std::string &in : inputs) {
        // Compares the files themselves, so another spelling of the path or a hard link to the
        // input is recognised too. If out does not exist the answer is false.
        if (!IsStdStream(in) && fs::equivalent(in, out, ec)) {
            *error = out + " is also an input; give --force to replace it";
            return false;
        }
    }
    // A folder is no file to replace, --force or not: the job itself refuses
    // it (-13) before any key file advances, and says so.
    if (Taken(out) && !fs::is_directory(fs::symlink_status(out, ec))) {
        *error = out + " exists; give --force to replace it";
        return false;
    }
    return true;
}

// Called before the work so that a bad path fails early; nothing appears under the final name
// until Deliver() commits.
bool JobOutput::Open(const std::string &path, bool force, std::string *error) {
    path_ = path;
    force_ = force;
    if (IsStdStream(path)) return true;
    if (out_.Open(path) != velmarix::kOk) {
        std::error_code ec;
        *error = "cannot create " + path + ": " +
                 (fs::is_directory(path, ec) ? std::string("it is a folder")
                                             : "its folder is missing or cannot be written");
        return false;
    }
    return true;
}

bool JobOutput::Deliver(const std::string &bytes, std::string *error) {
    if (IsStdStream(path_)) return WriteStandardOutput(bytes, error);
    using velmarix::platform::Existing;
    velmarix::StatusCode status = out_.Write(bytes.data(), bytes.size());
    // Read right after the write, before the commit can change errno.
    const std::string cause = status == velmarix::kOk ? std::string() : SystemError();
    // Without force the commit itself refuses an existing file, so one that appeared after
    // MayWrite() looked is still kept.
    if (status == velmarix::kOk)
        status = out_.Commit(force_ ? Existing::kReplace : Existing::kKeep);
    if (status == velmarix::kCannotCreateOutput) {
        *error = path_ + " exists; give --force to replace it (nothing was written)";
        return false;
    }
    if (status != velmarix::kOk) {
        *error = "cannot write " + path_ + " in full: " +
                 (cause.empty() ? "the disk is full or a file size limit was reached" : cause) +
                 " (nothing was written)";
        return false;
    }
    return true;
}

// For bytes that are already complete. It does not ask MayWrite(); without force the commit is
// what protects an existing file.
bool WriteOutput(const std::string &path, const std::string &bytes, bool force,
                 std::string *error) {
    JobOutput out;
    return out.Open(path, force, error) && out.Deliver(bytes, error);
}

void AddKeyFolderOption(CLI::App *command, std::string *folder) {
    command->add_option("--keys", *folder, "key folder (holds Clefs)")->required();
}

// An empty folder stays empty, since adding a separator would turn it into the root folder.
std::string WithSeparator(const std::string &folder) {
    if (folder.empty() || folder.back() == kSeparator) return folder;
    return folder + kSeparator;
}

// Tries the path from the current folder, then from each folder upwards from the program's own:
// for a program in /a/b/bin these are /a/b/bin, /a/b, /a and /. If nothing is found the relative
// path comes back, so that a later error shows it.
std::string ExamplePath(const char *relative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(relative, ec)) return relative;
    // This link exists on Linux; where it cannot be read, the search upwards is skipped.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return relative;
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path candidate = folder / relative;
        if (fs::exists(candidate, ec)) return candidate.string();
        // The parent of the root is the root itself, so without this the loop would not end.
        if (folder == folder.root_path()) break;
    }
    return relative;
}

// ---------------------------------------------------------------------------
// Texts at the terminal.

namespace {

// The characters of Windows-1252's bytes 0x80 to 0x9F; the five bytes it
// leaves undefined stand for the control characters of the same number.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes the shortest form: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. The character is not
// checked, so callers must pass a valid one.
void AppendUtf8(uint32_t c, std::string *out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The well-formed UTF-8 sequence at text[at] (no overlong forms, no
// surrogates, at most U+10FFFF): its character and length; length 0 when
// there is none.
size_t DecodeUtf8(const std::string &text, size_t at, uint32_t *c) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    size_t length;
    // least is the smallest character that needs this length. It exposes overlong forms: C0 AF
    // decodes to 0x2F, below 0x80, and is refused.
    uint32_t value, least;
    if ((b & 0xE0) == 0xC0) {
        length = 2, value = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, value = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, value = b & 0x07, least = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // The text ends inside the sequence; checked before the loop reads those bytes.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *c = value;
    return length;
}

// The end of the run of ASCII bytes that starts at text[at], found 8 bytes
// at a time.
size_t AsciiRunEnd(const std::string &text, size_t at) {
    // Needs at to be no greater than text.size(), or the unsigned subtraction would wrap. Of 10
    // ASCII bytes, one word covers 8 and the byte loop below the other 2.
    for (uint64_t word = 0; text.size() - at >= sizeof word; at += sizeof word) {
        // Copied, because text.data() + at need not be aligned for a 64-bit read.
        std::memcpy(&word, text.data() + at, sizeof word);
        // The mask holds the top bit of each byte, which is set only outside ASCII. The byte loop
        // then finds which of the eight it was.
        if ((word & 0x8080808080808080u) != 0) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// "line L, column C (byte B)" of text[at], where everything before it is
// UTF-8: columns count characters, so continuation bytes are not counted.
std::string PlaceInText(const std::string &text, size_t at) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++line;
            column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
           std::to_string(at + 1) + ")";
}

// Characters that move the cursor, change the terminal or reorder text.
bool IsControl(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// \xNN for a byte or a character below 0x80, \uNNNN for others.
std::string Escaped(uint32_t c, bool asByte = false) {
    char text[12];
    if (c < 0x80 || asByte) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    } else {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
    }
    return text;
}

}  // namespace

bool LocaleIsUtf8() {
#if defined(_WIN32)
    return false;
#else
    // Asked once and kept, because setlocale changes the whole process.
    static const bool utf8 = [] {
        std::setlocale(LC_CTYPE, "");
        const char *codeset = nl_langinfo(CODESET);
        const bool is = codeset != nullptr &&
                        (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
        // Goes back to the "C" locale, so the user's setting does not affect character handling
        // elsewhere in the program.
        std::setlocale(LC_CTYPE, "C");
        return is;
    }();
    return utf8;
#endif
}

// From 0xA0 up, as below 0x80, the byte and the character have the same number: 0xE9 is U+00E9.
// Between them the table decides: 0x80 is U+20AC.
std::string Windows1252AsUtf8(unsigned char byte) {
    std::string out;
    AppendUtf8(byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte, &out);
    return out;
}

std::string Windows1252ToUtf8(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // Runs of ASCII bytes are appended whole.
    for (size_t at = 0; at < bytes.size();) {
        const size_t run = AsciiRunEnd(bytes, at);
        out.append(bytes, at, run - at);
        if (run == bytes.size()) break;
        const auto byte = static_cast<unsigned char>(bytes[run]);
        // The run ended here, so byte is at least 0x80 and the table index cannot go below 0.
        AppendUtf8(byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte, &out);
        at = run + 1;
    }
    return out;
}

// Empty and pure ASCII text count as UTF-8. Each round skips an ASCII run and then checks one
// longer sequence.
bool IsUtf8(const std::string &bytes) {
    uint32_t c;
    for (size_t at = AsciiRunEnd(bytes, 0); at < bytes.size(); at = AsciiRunEnd(bytes, at)) {
        const size_t length = DecodeUtf8(bytes, at, &c);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Stops at the first character that does not fit and names its place; *out is set only when the
// whole text was converted.
bool Utf8ToWindows1252(const std::string &text, const std::string &what, std::string *out,
                       std::string *error) {
    std::string converted;
    converted.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t run = AsciiRunEnd(text, at);
        converted.append(text, at, run - at);
        at = run;
        if (at == text.size()) break;
        uint32_t c = 0;
        const size_t length = DecodeUtf8(text, at, &c);
        int byte = -1;
        if (length == 0) {
            *error = what + " is not UTF-8 at " + PlaceInText(text, at) +
                     "; give --raw to pass its bytes as they are";
            return false;
        }
        if (c >= 0xA0 && c <= 0xFF) {
            byte = static_cast<int>(c);
        } else {
            // Searches the table backwards: U+20AC is entry 0 and gives 0x80. The five undefined
            // positions match their own numbers, so U+0081 gives 0x81 and the text survives the
            // way there and back.
            for (int i = 0; i < 32; ++i) {
                if (kWindows1252High[i] == c) byte = 0x80 + i;
            }
        }
        if (byte < 0) {
            std::string shown;
            // A control character is given by its code alone, so the error line does not send it
            // to the terminal.
            if (!IsControl(c)) shown = " \"" + text.substr(at, length) + "\"";
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            *error = what + " holds a character Windows-1252 cannot hold: " + code + shown +
                     " at " + PlaceInText(text, at) + "; give --raw to pass bytes as they are";
            return false;
        }
        converted += static_cast<char>(byte);
        at += length;
    }
    *out = std::move(converted);
    return true;
}

// Makes text of unknown origin printable without letting it steer the terminal. With lines set,
// line ends and tabs are kept; otherwise they are escaped too, and the result stays on one line.
std::string EscapeControls(const std::string &text, bool lines) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b >= 0x20 && b < 0x7F) {
            out += text[at++];
            continue;
        }
        if (lines && (b == '\n' || b == '\t')) {
            out += text[at++];
            continue;
        }
        // A carriage return is kept only as part of CR LF. Alone it would move the cursor back and
        // let later text cover what was printed, so it falls through and is escaped.
        if (lines && b == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            out += "\r\n";
            at += 2;
            continue;
        }
        uint32_t c = 0;
        const size_t length = DecodeUtf8(text, at, &c);
        if (length == 0) {
            // A byte of no UTF-8 sequence: kept, unless it could be read as
            // an 8-bit control by the terminal.
            if (b >= 0x80 && b < 0xA0) {
                out += Escaped(b, true);
            } else {
                out += text[at];
            }
            ++at;
            continue;
        }
        if (IsControl(c)) {
            out += Escaped(c);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

// Bytes that are not UTF-8 as a whole are read as Windows-1252, so a lone E9 shows as é. Used for
// names and paths in messages; escaping comes last, so it also catches controls that the
// conversion yields.
std::string Readable(const std::string &bytes) {
    return EscapeControls(IsUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes));
}

}  // namespace cli
}  // namespace velmarix
