// The one way a file is written into a folder that someone else may share:
// the files extracted from an attachment, the parts of a split mail, an
// encrypted attachment or a translation, and the tool's outputs.
//
// The destination folder is opened itself (not through a link in its last
// component), the data goes into a new file of our own making that nobody
// else can have opened (an unnamed file where the system has them, else a
// random name created exclusively, never through a link), mode 0600 or the
// permission bits of the file it replaces, never wider. The file is flushed
// to stable storage and only then given its final name: a free name by a
// link of the unnamed file, a taken one by a rename, which replaces whatever
// stands at that name (a file, a symbolic or hard link) instead of writing
// through it; the folder is flushed after it. Every
// failure removes what was made, and an existing file of the final name is
// left as it was.
//
// Protocol: Open, any number of Write, then Commit; a SafeOutput destroyed
// without a successful Commit removes its file. Not copyable.
#ifndef VELMARIX_SAFE_OUTPUT_H
#define VELMARIX_SAFE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "status/status_codes.h"

namespace velmarix {
namespace platform {

// Whether Commit waits for stable storage before the rename (the file) and
// after it (the folder). kDurable for what cannot be made again: an
// encrypted attachment or translation (its key bytes are spent), the tool's
// outputs. kOrdinary for files made again from what was received (the parts
// of a split mail, the files of an attachment): the rename still replaces
// the old file only by a whole new one.
enum class Sync {
    kDurable,
    kOrdinary,
};

// What Commit does when something already stands at the final name.
enum class Existing {
    kReplace,  // replaced by the new file (a link is replaced, not followed)
    kKeep,     // left alone; Commit answers kCannotCreateOutput
};

// When SafeOutput looks at what stands at the final name. kAtOpen: Open
// refuses a name it may not replace before anything is written. kWhenTaken,
// for a job of many files whose names are mostly free (the parts of a split
// mail): Open looks at nothing; Commit gives a free name the new file at
// once and looks only when the name is taken, refusing then (-13, the new
// file removed) what Open would have refused, and taking a replaced file's
// permission bits as Open would have.
enum class Look {
    kAtOpen,
    kWhenTaken,
};

// The destination folders of one job of many outputs (the parts of a split
// mail), each opened once, as SafeOutput opens a folder, and closed with
// this object instead of once per file. Outputs opened through it must be
// committed or abandoned before it goes. Not copyable.
class OutputFolders {
public:
    OutputFolders() = default;
    OutputFolders(const OutputFolders &) = delete;
    OutputFolders &operator=(const OutputFolders &) = delete;
    ~OutputFolders();

private:
    friend class SafeOutput;
#ifndef _WIN32
    // The open folder of that path, opened now if it is not yet; -1 when it
    // cannot be.
    int Descriptor(const std::string &folder);
    // Whether a file created 0600 now gets exactly 0600 (the umask, read
    // once for the job, takes none of those bits).
    bool CreatesMode0600();
    std::vector<std::pair<std::string, int>> open_;
    int umask_ = -2;  // -2: not read yet; -1: cannot be read
#endif
};

class SafeOutput {
public:
    SafeOutput() = default;
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;
    ~SafeOutput();

    // Prepares the file for path (folder and name; a name alone is in the
    // current folder). -13 when the folder cannot be opened, the final name
    // leaves no file name (empty, ".", "..", ending with a separator), names
    // an existing folder or anything else that is not a file or a link (a
    // device, a pipe, a socket: never replaced, even when we may), or the new
    // file cannot be created.
    // With folders, the folder is the one opened there for the job.
    StatusCode Open(const char *path, OutputFolders *folders = nullptr, Look look = Look::kAtOpen);
    StatusCode Open(const std::string &path, OutputFolders *folders = nullptr,
                    Look look = Look::kAtOpen) {
        return Open(path.c_str(), folders, look);
    }

    // Appends count bytes. -24 when they cannot all be written (the file
    // stays open; Commit will refuse).
    StatusCode Write(const void *bytes, size_t count);

    // Flushes the file and puts it in place. -24 when a write failed before,
    // or the flush or the rename fails; -13 when existing is kKeep and the
    // name is taken, or (Look::kWhenTaken) when what stands there may not be
    // replaced. On every failure the new file is removed.
    StatusCode Commit(Existing existing = Existing::kReplace, Sync sync = Sync::kDurable);

    // Removes the new file, if there is one and it was not committed.
    void Abort();

    bool IsOpen() const { return open_; }
    const std::string &FinalPath() const { return path_; }

private:
    bool open_ = false;
    bool failed_ = false;
    std::string path_;    // as given
    std::string folder_;  // the folder part, "." when none
    std::string name_;    // the final name in the folder
    std::string temp_;    // the temporary name in the folder; empty while unnamed
#ifdef _WIN32
    void *handle_ = nullptr;  // HANDLE
    std::wstring tempPath_;   // the temporary file's full path for the wide functions
#else
    int folderFd_ = -1;
    bool ownsFolder_ = true;    // false for a folder of an OutputFolders
    bool nameWasFree_ = false;  // nothing stood at the final name when opened
    bool lookPending_ = false;  // Look::kWhenTaken: not looked at yet
    bool made0600_ = false;     // the new file is 0600 already, whatever the umask
    int fd_ = -1;
    unsigned mode_ = 0600;

    void DropFolder();
    bool LinkUnnamed(const char *name);
    bool LookAtName();
#endif
};

// Writes count bytes as the whole file at path through a SafeOutput.
StatusCode WriteWholeFileSafely(const char *path, const void *bytes, size_t count,
                                Existing existing = Existing::kReplace, Sync sync = Sync::kDurable);

// Whether name, the last component of a destination path, names no file of
// its own: empty, "." or "..".
bool IsNoFileName(const char *name, size_t length);

// Fills out with count bytes from the system's random source; false when it
// gives none.
bool RandomBytes(void *out, size_t count);

}  // namespace platform
}  // namespace velmarix

#endif
