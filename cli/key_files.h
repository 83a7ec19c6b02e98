// Key files for trials, tests and the demo: writing a fresh one and reading
// the headers of those in a key folder. Key files are normally issued by
// the scheme's key authority; the tool only reads and writes their format
// (KeyHeader, big-endian, then the key bytes) and never goes through the
// library for it.
#ifndef VELMARIX_CLI_KEY_FILES_H
#define VELMARIX_CLI_KEY_FILES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "status/status_codes.h"

namespace CLI {
class App;
}

namespace velmarix {
namespace cli {

constexpr int32_t kDefaultKeySize = 1 << 20;
constexpr int32_t kMaxKeySize = 1 << 30;

struct NewKeyFile {
    std::string keysFolder;  // the folder that holds "Clefs"
    std::string name;        // 1 to sizeof(KeyHeader::name) bytes, no separator, no leading '.'
    int32_t year = 0;        // 1990 to 9999; the file's suffix is year - 1900
    int32_t size = kDefaultKeySize;  // key bytes, 1 to kMaxKeySize
    std::string label;               // at most 32 bytes
};

// The year of the local calendar now.
int32_t CurrentYear();

// keysFolder + "Clefs" + separator + name + "." + (year - 1900).
std::string KeyFilePath(const std::string &keysFolder, const std::string &name, int32_t year);

// Checks the fields of a new key file; false with a message.
bool CheckNewKeyFile(const NewKeyFile &key, std::string *problem);

// Writes a key file (header version 1, position 0, message count 0, key
// bytes from the system's cryptographic random source), creating the key
// folder and its "Clefs" folder when missing. The file is written under a
// temporary name and then moved into place without replacing anything: an
// existing key file is never overwritten. Answers kOk, or a failure status
// with a detail (kCannotCreateOutput: the file exists or cannot be made;
// kShortOutputWrite: writing failed; kGeneralFailure: no random bytes).
velmarix::StatusCode WriteKeyFile(const NewKeyFile &key, std::string *path, std::string *detail);

// What the header of one file in a "Clefs" folder says.
struct KeyFileInfo {
    std::string file;        // file name in the Clefs folder
    bool isKeyFile = false;  // at least a whole header
    int64_t fileSize = 0;
    int32_t version = 0, year = 0, keyLength = 0, position = 0, messageCount = 0;
    std::string name, label;
};

// The files of keysFolder's "Clefs" folder, sorted by name; false with a
// message when the folder cannot be read.
bool ReadKeyFolder(const std::string &keysFolder, std::vector<KeyFileInfo> *files,
                   std::string *error);

// Prints the table of `velmarix keys`: name, year, version, key length,
// position, message count and the bytes left before the key stream wraps,
// with a warning when less than 10% is left, the header is unusable, or its
// key length is not the file's size less the 224-byte header.
void PrintKeyTable(const std::vector<KeyFileInfo> &files, std::ostream &out);

// ---------------------------------------------------------------------------
// Before a job: the key bytes its layers will take. The library wraps a key
// stream at the end of its key without a word; the tool says so first.

// One layer a job will make: its key name (the key file of the current
// year) and the number of bytes it enciphers.
struct PlannedLayer {
    std::string keyName;
    int64_t length = 0;
};

// The two layers of a job whose master layer enciphers masterLength bytes:
// the master key, then the user's key over the master layer and its header.
std::vector<PlannedLayer> TwoLayerPlan(const std::string &user, int64_t masterLength);

// Bytes the master layer of a message enciphers: the message, its
// recipients block and parameter, less the line feeds the Mac convention
// drops.
int64_t MessageLayerLength(const std::string &message, const std::string &to, const std::string &cc,
                           const std::string &bcc, const std::string &param);

// Bytes of the container an attachment of these files will be (their base
// names, to as recipients, LZO compressed or stored); -1 when a file cannot
// be read (the job then says so itself). Compressed, the files are only
// compressed to know their size when the compression bound could reach the
// end of a key stream; otherwise the answer is that bound, which reaches
// no end either.
int64_t AttachmentContainerLength(const std::vector<std::string> &files, const std::string &to,
                                  bool compress, const std::string &keysFolder,
                                  const std::string &user);

// For each layer whose key stream will run past the end of its key file's
// key, one line on err naming the key file and how many key bytes will be
// used a second time. With noWrap that is an error instead: false, and the
// job must not run (nothing has advanced). Key files that cannot be read
// are left to the job to report.
bool CheckKeyWrap(const std::string &keysFolder, const std::vector<PlannedLayer> &layers,
                  bool noWrap, std::ostream &err);

// The --no-wrap flag of encrypt, attach and translate.
void AddNoWrapFlag(CLI::App *command, bool *noWrap);

// ---------------------------------------------------------------------------
// After a job failed with -1: what is wrong with its key files, in the
// order the library checks them (a path too long, a folder, a file that
// cannot be opened for reading and writing or locked, a short file); ""
// when nothing is found.
std::string KeyFileProblem(const std::string &keysFolder, const std::string &user);

// "..., the key file P is probably not the sender's": the tool's reading of
// the signs a wrong key leaves, since the scheme carries no check value.
std::string WrongKeyText(const std::string &what, const std::string &keyFile);

// Overwrites the whole buffer of text with zeros and empties it, for a
// plaintext the tool is done with.
void WipeText(std::string *text);

// Reads keysFolder's key files and prints their table; when the folder
// cannot be read, prints the error line (kFileNotFound) and answers false.
// The number of files listed goes to *count when count is not null.
bool PrintKeyFolder(const std::string &keysFolder, std::ostream &out, size_t *count = nullptr);

}  // namespace cli
}  // namespace velmarix

#endif
