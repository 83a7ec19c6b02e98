// Shared pieces of the command-line tool: the hosted plug-in, failure
// messages, the switches every command has (-q, --trace, --force), standard
// input and output ("-"), checked writes and texts at the terminal. The
// commands themselves are listed in commands.h.
//
// The tool is a plain client: every script method goes through the
// stand-in host (Context::Call), and beside it the tool uses only the
// engine's read-only inspection (the layer probe, key-file headers, the
// container index, the planned container size) for keys, inspect and list;
// demime alone runs the splitter of RBDEMIMER itself, for its report of
// the parts not written (cmd_mail.cc says why). cli/CMakeLists.txt says so
// in its link graph.
#ifndef VELMARIX_CLI_CONTEXT_H
#define VELMARIX_CLI_CONTEXT_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

#include "engine/services/safe_output.h"
#include "status/status_codes.h"

namespace CLI {
class App;
}

namespace velmarix {
namespace cli {

class Context {
public:
    // The stand-in host with the plug-in loaded (loaded on first use; on
    // failure prints a message and exits 1).
    velmarix::host::StandInHost &Host();

    // Calls a method through the host; a refused call (unknown method,
    // wrong arguments) prints a message and exits 1.
    velmarix::host::CallResult Call(const std::string &method,
                                    const std::vector<velmarix::host::Arg> &args);
    velmarix::host::CallResult Call(const std::string &method,
                                    std::vector<velmarix::host::Arg> &&args);

    // Demo workspace: a fresh temporary folder holding a key folder
    // ("keys/", with its "Clefs" sub-folder) with key files of the current
    // year for "Master", "dupont" and "martin". Made on first use, removed
    // at exit. Paths end with the separator.
    const std::string &DemoRoot();
    const std::string &DemoKeys();
};

// Removes the demo workspace now, if one was made (main calls it before it
// leaves without running the destructors).
void RemoveDemoWorkspace();

// ---------------------------------------------------------------------------
// Failure lines. Each prints one line to stderr and answers exit code 1.

// "error N: meaning[: detail]", the meaning from the global table.
int Fail(int32_t status, const std::string &detail = {});
// "error N: meaning[: detail]" with the meaning in the words of the command
// (a status means different things to different methods).
int FailWith(int32_t status, const std::string &meaning, const std::string &detail = {});
// "error: message".
int FailMessage(const std::string &message);

// The system's words for the last failure (errno), e.g. "No space left on
// device".
std::string SystemError();

// "the key file of year 2026 for user dupont is missing (path)"; the name
// and path shown readably.
std::string MissingKeyText(const std::string &name, int32_t year, const std::string &path);

// Why the layers of an enciphered message or attachment file (bytes as
// read, armoured or not) cannot be opened with the key folder, in the words
// of the command: a missing key file named with its path, a key file that
// does not decipher its layer, bytes that are no layer. Sets *meaning (the
// cause) and *detail (the file concerned) unless it answers kNone.
enum class LayerProblem {
    kNone,         // nothing found (or nothing to be seen without a key folder)
    kDamaged,      // the armoured block does not decode
    kNoLayer,      // shorter than a layer header, or no layer header at its start
    kKeyMissing,   // a layer's key file is not in the key folder
    kKeyUnusable,  // the outer layer's key file cannot be read for it
    kWrongKey,     // the key file found does not decipher the outer layer
};
LayerProblem ExplainLayers(const std::string &bytes, const std::string &keysFolder,
                           std::string *meaning, std::string *detail);

// The failure line of a job that deciphers layers (bytes: what it read;
// source: the file's name in the message): for a layer's status (-4, -5,
// -6, -8) the cause found in the layers, else the status with the source.
int FailDeciphering(int32_t status, const std::string &bytes, const std::string &keysFolder,
                    const std::string &source);

// ---------------------------------------------------------------------------
// Switches of every command: -q (no progress or listing lines; results and
// errors still appear) and --trace (each script method call through the
// host on standard error, with its arguments, status and results).
struct Switches {
    bool quiet = false;
    bool trace = false;
};
Switches &Global();

// Standard output for progress and listing lines: dropped under -q. With
// besideData (the command's data goes to standard output), standard error.
std::ostream &Info(bool besideData = false);

// ---------------------------------------------------------------------------
// Standard input and output.

// "-" names standard input or output.
inline bool IsStdStream(const std::string &path) { return path == "-"; }

// The name of an input in messages: the path, or "standard input" for "-"
// or nothing.
std::string SourceName(const std::string &path);

// Reads a whole file ("-" or empty: stdin) as bytes; false with a message
// that names the file and the cause.
bool ReadInput(const std::string &path, std::string *bytes, std::string *error);

// Writes bytes to standard output at once; false with a message.
bool WriteStandardOutput(const std::string &bytes, std::string *error);

// Notes where this run's output starts when standard output is a regular
// file. main calls it once, first.
void NoteStandardOutputStart();

// Flushes and closes standard output; when anything written to it failed
// (a full disk, a file size limit, a closed pipe), cuts a regular file back
// to where this run started writing, prints the error line and answers 1,
// else 0. main calls it once, after the command.
int FinishStandardOutput();

// A folder of the tool's own under the temporary folder (mode 0700, a
// random name), removed with what it holds when the object goes.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder();
    // Makes the folder; false with a message.
    bool Make(std::string *error);
    // The folder's path, ending with the separator.
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// A path handed to a script method that reads a file: "-" becomes a file
// in a scratch folder holding standard input, under `stdinName`.
class InputPath {
public:
    // False with a message when standard input cannot be read or kept.
    bool Resolve(const std::string &given, const std::string &stdinName, std::string *error);
    const std::string &Path() const { return path_; }

private:
    ScratchFolder scratch_;
    std::string path_;
};

// A path handed to a script method that writes one file: "-" becomes a
// file in a scratch folder, copied to standard output by Deliver.
class OutputPath {
public:
    bool Resolve(const std::string &given, std::string *error);
    const std::string &Path() const { return path_; }
    bool ToStandardOutput() const { return toStdout_; }
    // After the method wrote the file: copies it to standard output when "-"
    // was given. False with a message.
    bool Deliver(std::string *error);

private:
    ScratchFolder scratch_;
    std::string path_;
    bool toStdout_ = false;
};

// ---------------------------------------------------------------------------
// Files the tool writes.

// The --force switch: replace an existing output file.
void AddForceOption(CLI::App *command, bool *force);

// -o FILE (default "-", standard output) for the single output `what`, and
// --force.
void AddOutputOptions(CLI::App *command, const std::string &what, std::string *path, bool *force);

// Whether an output may be written: "-" always; an existing file (or link)
// only with force, and never one of the inputs unless force. False with a
// message naming the file.
bool MayWrite(const std::string &out, const std::vector<std::string> &inputs, bool force,
              std::string *error);

// Writes bytes as the whole output ("-": standard output) through the safe
// write routine: a new file flushed and renamed into place, so a failure
// leaves no partial file and an existing one as it was. An existing file is
// replaced only with force. False with a message naming the file.
bool WriteOutput(const std::string &path, const std::string &bytes, bool force, std::string *error);

// The same in two steps, for a job that spends key bytes: Open before the
// job, so that an output that cannot be created (a mistyped folder, a
// folder at its name) is refused while no key file has moved; Deliver
// after it.
class JobOutput {
public:
    bool Open(const std::string &path, bool force, std::string *error);
    bool Deliver(const std::string &bytes, std::string *error);

private:
    std::string path_;
    bool force_ = false;
    velmarix::platform::SafeOutput out_;
};

// Adds a folder separator at the end when missing.
std::string WithSeparator(const std::string &folder);

// The required --keys option of a command: the key folder into *folder.
void AddKeyFolderOption(CLI::App *command, std::string *folder);

// An example file of the source tree: from the current folder, else from the
// nearest folder above the program that holds it (the program lives in a
// build folder of the source tree).
std::string ExamplePath(const char *relative);

// ---------------------------------------------------------------------------
// Texts at the terminal.

// Whether the locale's character set (LC_CTYPE, from the environment) is
// UTF-8.
bool LocaleIsUtf8();

// One Windows-1252 byte as UTF-8 (the five bytes Windows-1252 leaves
// undefined become the control characters of the same number, so that the
// conversion back gives the byte again).
std::string Windows1252AsUtf8(unsigned char byte);
std::string Windows1252ToUtf8(const std::string &bytes);

// Whether bytes are well-formed UTF-8.
bool IsUtf8(const std::string &bytes);

// UTF-8 text as Windows-1252; false with a message naming the first
// character Windows-1252 cannot hold and its place (line, column, byte).
// `what` names the text in that message ("the message", "--to").
bool Utf8ToWindows1252(const std::string &text, const std::string &what, std::string *out,
                       std::string *error);

// Received data made safe for a terminal: every control character (C0, DEL,
// C1, and the bidirectional overrides) shown escaped as \xNN or \uNNNN, so
// no escape sequence from a mail or a container reaches the terminal. With
// lines, line feeds, CR LF pairs and tabs are kept. Other bytes are kept
// as they are. Every command shows names and texts it received through it.
std::string EscapeControls(const std::string &text, bool lines = false);

// A name or short text from received data, in whatever charset: UTF-8 when
// it is well-formed UTF-8, else read as Windows-1252; escaped as above.
std::string Readable(const std::string &bytes);

}  // namespace cli
}  // namespace velmarix

#endif
