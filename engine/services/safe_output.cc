// SafeOutput: a new file of our own making, flushed, then renamed into place.
#include "engine/services/safe_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace platform {

namespace {

constexpr int kNameAttempts = 32;

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// A short random name: ".~vx" and twelve hexadecimal digits.
bool RandomTemporaryName(std::string *name) {
    uint8_t bytes[6];
    if (!RandomBytes(bytes, sizeof bytes)) return false;
    char text[20];
    std::snprintf(text, sizeof text, ".~vx%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    *name = text;
    return true;
}

#ifdef _WIN32
// For a folder whose path leaves fewer than the usual name's 16 characters
// below MAX_PATH (a final path may have up to 255): "~" and room - 1
// random letters and digits, room being at least 5.
bool ShortRandomName(size_t room, std::string *name) {
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint8_t bytes[16];
    if (room < 5 || room > sizeof bytes || !RandomBytes(bytes, room - 1)) return false;
    *name = "~";
    for (size_t i = 0; i + 1 < room; ++i) *name += kLetters[bytes[i] % 36];
    return true;
}
#endif

}  // namespace

bool IsNoFileName(const char *name, size_t length) {
    return length == 0 || (length == 1 && name[0] == '.') ||
           (length == 2 && name[0] == '.' && name[1] == '.');
}

SafeOutput::~SafeOutput() { Abort(); }

StatusCode WriteWholeFileSafely(const char *path, const void *bytes, size_t count,
                                Existing existing, Sync sync) {
    SafeOutput out;
    StatusCode status = out.Open(path);
    if (status != kOk) return status;
    status = out.Write(bytes, count);
    if (status != kOk) return status;
    return out.Commit(existing, sync);
}

#ifdef _WIN32

bool RandomBytes(void *out, size_t count) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        return false;
    }
    const bool ok =
        CryptGenRandom(provider, static_cast<DWORD>(count), static_cast<BYTE *>(out)) != 0;
    CryptReleaseContext(provider, 0);
    return ok;
}

namespace {

// A path as the wide file functions take it: the bytes read in the ANSI code
// page, as the "A" functions read them; one of MAX_PATH or more characters
// that starts with a drive ("C:\\...") or a share ("\\\\server\\...") in its
// extended form, which has no such limit ("\\\\?\\C:\\...",
// "\\\\?\\UNC\\...", separators all "\\"). The "A" functions themselves
// stop at MAX_PATH even in the extended form.
std::wstring Wide(const std::string &path) {
    std::string p = path;
    if (p.size() >= MAX_PATH - 16) {
        for (char &c : p) {
            if (c == '/') c = '\\';
        }
        if (p.size() > 2 && p[1] == ':' && p[2] == '\\') {
            p = "\\\\?\\" + p;
        } else if (p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '?') {
            p = "\\\\?\\UNC\\" + p.substr(2);
        } else {
            p = path;
        }
    }
    if (p.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), &wide[0], n);
    return wide;
}

bool IsExtended(const std::wstring &path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

}  // namespace

OutputFolders::~OutputFolders() {}

StatusCode SafeOutput::Open(const char *path, OutputFolders *, Look) {
    Abort();
    failed_ = false;
    path_ = path != nullptr ? path : "";
    size_t cut = path_.size();
    while (cut > 0 && !IsSeparator(path_[cut - 1])) --cut;
    folder_ = path_.substr(0, cut);
    name_ = path_.substr(cut);
    if (IsNoFileName(name_.data(), name_.size()) || path_.find('\0') != std::string::npos) {
        return kCannotCreateOutput;
    }
    const DWORD at = GetFileAttributesW(Wide(path_).c_str());
    if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (at & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return kCannotCreateOutput;
    }
    if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DEVICE) != 0)
        return kCannotCreateOutput;
    if (!folder_.empty()) {
        const DWORD folderAt = GetFileAttributesW(Wide(folder_).c_str());
        if (folderAt == INVALID_FILE_ATTRIBUTES || (folderAt & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return kCannotCreateOutput;
        }
    }
    // A folder that has an extended form takes the usual name; one that has
    // not (a relative path) takes the name that still fits below MAX_PATH.
    const bool extended = IsExtended(Wide(folder_ + std::string(16, 'x')));
    const size_t room = folder_.size() < MAX_PATH - 1 ? MAX_PATH - 1 - folder_.size() : 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!(extended || room >= 16 ? RandomTemporaryName(&temp_)
                                     : ShortRandomName(room, &temp_))) {
            return kCannotCreateOutput;
        }
        tempPath_ = Wide(folder_ + temp_);
        HANDLE h = CreateFileW(tempPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = h;
            open_ = true;
            return kOk;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    temp_.clear();
    tempPath_.clear();
    return kCannotCreateOutput;
}

StatusCode SafeOutput::Write(const void *bytes, size_t count) {
    if (!open_ || failed_) return kShortOutputWrite;
    const char *p = static_cast<const char *>(bytes);
    while (count > 0) {
        const DWORD piece = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), p, piece, &written, nullptr) || written == 0) {
            failed_ = true;
            return kShortOutputWrite;
        }
        p += written;
        count -= written;
    }
    return kOk;
}

StatusCode SafeOutput::Commit(Existing existing, Sync sync) {
    if (!open_) return kCannotCreateOutput;
    HANDLE h = static_cast<HANDLE>(handle_);
    const bool flushed = !failed_ && (sync == Sync::kOrdinary || FlushFileBuffers(h) != 0);
    const bool closed = CloseHandle(h) != 0;
    handle_ = nullptr;
    if (!flushed || !closed) {
        Abort();
        return kShortOutputWrite;
    }
    DWORD flags = sync == Sync::kDurable ? MOVEFILE_WRITE_THROUGH : 0;
    if (existing == Existing::kReplace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(tempPath_.c_str(), Wide(path_).c_str(), flags)) {
        const DWORD error = GetLastError();
        Abort();
        return existing == Existing::kKeep &&
                       (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                   ? kCannotCreateOutput
                   : kShortOutputWrite;
    }
    open_ = false;
    temp_.clear();
    tempPath_.clear();
    return kOk;
}

void SafeOutput::Abort() {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    if (!tempPath_.empty()) DeleteFileW(tempPath_.c_str());
    temp_.clear();
    tempPath_.clear();
    open_ = false;
}

#else

bool RandomBytes(void *out, size_t count) {
    uint8_t *p = static_cast<uint8_t *>(out);
    while (count > 0) {
        const ssize_t n = getrandom(p, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// The folder itself, not through a link in its last component.
int OpenFolder(const std::string &folder) {
    int dir;
    do {
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    return dir;
}

}  // namespace

OutputFolders::~OutputFolders() {
    for (const auto &folder : open_) ::close(folder.second);
}

// The file mode creation mask, read without changing it (umask() would, for
// every thread); -1 where the system does not show it.
int CurrentUmask() {
    int fd;
    do {
        fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    char text[2048];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char *at = std::strstr(text, "\nUmask:");
    if (at == nullptr) return -1;
    char *end = nullptr;
    const long mask = std::strtol(at + 7, &end, 8);
    return end != at + 7 && mask >= 0 && mask <= 0777 ? static_cast<int>(mask) : -1;
}

bool OutputFolders::CreatesMode0600() {
    if (umask_ == -2) umask_ = CurrentUmask();
    return umask_ >= 0 && (umask_ & 0600) == 0;
}

int OutputFolders::Descriptor(const std::string &folder) {
    for (const auto &open : open_) {
        if (open.first == folder) return open.second;
    }
    const int dir = OpenFolder(folder);
    if (dir >= 0) open_.emplace_back(folder, dir);
    return dir;
}

// What stands at the final name decides the mode: a regular file keeps its
// permission bits (never more than rwx for each class), a link gets 0600; a
// folder, a device, a pipe or a socket there is never replaced (a process
// that may replace /dev/full must not do it by mistake): false.
bool SafeOutput::LookAtName() {
    lookPending_ = false;
    struct stat there;
    if (::fstatat(folderFd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return true;
    nameWasFree_ = false;
    if (!S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) return false;
    if (S_ISREG(there.st_mode)) mode_ = there.st_mode & 0777;
    return true;
}

StatusCode SafeOutput::Open(const char *path, OutputFolders *folders, Look look) {
    Abort();
    failed_ = false;
    path_ = path != nullptr ? path : "";
    size_t cut = path_.size();
    while (cut > 0 && !IsSeparator(path_[cut - 1])) --cut;
    // The folder without its trailing separators, so that O_NOFOLLOW sees
    // its own last component ("/" itself stays).
    size_t folderEnd = cut;
    while (folderEnd > 1 && IsSeparator(path_[folderEnd - 1])) --folderEnd;
    folder_ = cut == 0 ? std::string(".") : path_.substr(0, folderEnd);
    name_ = path_.substr(cut);
    if (IsNoFileName(name_.data(), name_.size()) || path_.find('\0') != std::string::npos) {
        return kCannotCreateOutput;
    }
    const int dir = folders != nullptr ? folders->Descriptor(folder_) : OpenFolder(folder_);
    if (dir < 0) return kCannotCreateOutput;
    folderFd_ = dir;
    ownsFolder_ = folders == nullptr;

    lookPending_ = look == Look::kWhenTaken;
    made0600_ = false;
    nameWasFree_ = true;
    mode_ = 0600;
    if (!lookPending_ && !LookAtName()) {
        Abort();
        return kCannotCreateOutput;
    }

#ifdef O_TMPFILE
    // An unnamed file first: a process killed while writing leaves nothing.
    int fd;
    do {
        fd = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        fd_ = fd;
        open_ = true;
        made0600_ = folders != nullptr && folders->CreatesMode0600();
        return kOk;
    }
#endif
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (!RandomTemporaryName(&temp_)) break;
        int named;
        do {
            named = ::openat(folderFd_, temp_.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (named < 0 && errno == EINTR);
        if (named >= 0) {
            fd_ = named;
            open_ = true;
            return kOk;
        }
        if (errno != EEXIST) break;
    }
    temp_.clear();
    Abort();
    return kCannotCreateOutput;
}

StatusCode SafeOutput::Write(const void *bytes, size_t count) {
    if (!open_ || failed_) return kShortOutputWrite;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return kShortOutputWrite;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return kOk;
}

// Gives the unnamed file the name in the folder; false, with errno, when
// it cannot (EEXIST: the name is taken). The file's own descriptor first
// (kernels let the process that opened it do that), else its /proc entry,
// which every kernel with unnamed files takes but which costs a path walk.
bool SafeOutput::LinkUnnamed(const char *name) {
    if (::linkat(fd_, "", folderFd_, name, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    return ::linkat(AT_FDCWD, self, folderFd_, name, AT_SYMLINK_FOLLOW) == 0;
}

StatusCode SafeOutput::Commit(Existing existing, Sync sync) {
    if (!open_) return kCannotCreateOutput;
    // fchmod rather than the creation mode: the umask must not narrow a
    // replaced file's bits, and an unnamed file is made 0600 in any case
    // (a job's new file already is when the umask takes none of its bits).
    if (failed_ || (!(made0600_ && mode_ == 0600) && ::fchmod(fd_, mode_) != 0) ||
        (sync == Sync::kDurable && ::fsync(fd_) != 0)) {
        Abort();
        return kShortOutputWrite;
    }
    if (temp_.empty() && nameWasFree_) {
        // Nothing stood at the name when the file was opened: the unnamed
        // file takes it at once, as a new name, which nothing at that name
        // can redirect. Something put there since makes that fail, and the
        // file goes the way of a replacement below (or, kept, is refused).
        if (LinkUnnamed(name_.c_str())) {
            const int closed = ::close(fd_);
            fd_ = -1;
            if (closed != 0) {
                ::unlinkat(folderFd_, name_.c_str(), 0);
                Abort();
                return kShortOutputWrite;
            }
            if (sync == Sync::kDurable) ::fsync(folderFd_);
            DropFolder();
            open_ = false;
            return kOk;
        }
        if (errno == EEXIST && existing == Existing::kKeep) {
            Abort();
            return kCannotCreateOutput;
        }
    }
    if (lookPending_) {
        // The name is taken (or the file has a temporary name): what is
        // there decides now, as it would have at Open.
        const unsigned created = mode_;
        if (!LookAtName()) {
            Abort();
            return kCannotCreateOutput;
        }
        if (mode_ != created && ::fchmod(fd_, mode_) != 0) {
            Abort();
            return kShortOutputWrite;
        }
    }
    if (temp_.empty()) {
        // Give the unnamed file a random name of its own, then rename it.
        bool linked = false;
        for (int attempt = 0; attempt < kNameAttempts && !linked; ++attempt) {
            if (!RandomTemporaryName(&temp_)) break;
            if (LinkUnnamed(temp_.c_str())) {
                linked = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!linked) {
            temp_.clear();
            Abort();
            return kShortOutputWrite;
        }
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        Abort();
        return kShortOutputWrite;
    }
    int moved;
    if (existing == Existing::kReplace) {
        moved = ::renameat(folderFd_, temp_.c_str(), folderFd_, name_.c_str());
    } else {
        moved = ::renameat2(folderFd_, temp_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the flag: a hard link fails on a taken
            // name just the same.
            moved = ::linkat(folderFd_, temp_.c_str(), folderFd_, name_.c_str(), 0);
            if (moved == 0) ::unlinkat(folderFd_, temp_.c_str(), 0);
        }
    }
    if (moved != 0) {
        const int error = errno;
        Abort();
        return existing == Existing::kKeep && error == EEXIST ? kCannotCreateOutput
                                                              : kShortOutputWrite;
    }
    temp_.clear();
    // The new name is durable once the folder is.
    if (sync == Sync::kDurable) ::fsync(folderFd_);
    DropFolder();
    open_ = false;
    return kOk;
}

void SafeOutput::DropFolder() {
    if (folderFd_ >= 0 && ownsFolder_) ::close(folderFd_);
    folderFd_ = -1;
    ownsFolder_ = true;
}

void SafeOutput::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, temp_.c_str(), 0);
    temp_.clear();
    DropFolder();
    open_ = false;
}

#endif

}  // namespace platform
}  // namespace velmarix
