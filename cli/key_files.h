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

namespace vcli {

constexpr int32_t kDefaultKeySize = 1 << 20;
constexpr int32_t kMaxKeySize = 1 << 30;

struct NewKeyFile {
    std::string keysFolder;  // the folder that holds "Clefs"
    std::string name;        // 1 to 40 bytes, no separator, not starting with '.'
    int32_t year = 0;        // 1990 to 9999; the file's suffix is year - 1900
    int32_t size = kDefaultKeySize;  // key bytes, 1 to kMaxKeySize
    std::string label;       // at most 32 bytes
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
    std::string file;  // file name in the Clefs folder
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
// with a warning when less than 10% is left or the header is unusable.
void PrintKeyTable(const std::vector<KeyFileInfo> &files, std::ostream &out);

// Reads keysFolder's key files and prints their table; when the folder
// cannot be read, prints the error line (kFileNotFound) and answers false.
// The number of files listed goes to *count when count is not null.
bool PrintKeyFolder(const std::string &keysFolder, std::ostream &out, size_t *count = nullptr);

}  // namespace vcli

#endif
