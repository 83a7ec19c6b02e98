// The platform layer: local clock (with the test seam), advisory exclusive
// file locks (flock on POSIX, LockFileEx on Windows) and block memory.
#include "engine/services/platform.h"

#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmarix {
namespace platform {

namespace {

struct TestClock {
    std::mutex mutex;
    bool fixed = false;
    std::tm time{};
};

TestClock &Clock() {
    static TestClock clock;
    return clock;
}

}  // namespace

std::tm LocalNow() {
    TestClock &clock = Clock();
    {
        std::lock_guard<std::mutex> hold(clock.mutex);
        if (clock.fixed) return clock.time;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

void SetClockForTesting(const std::tm *fixed) {
    TestClock &clock = Clock();
    std::lock_guard<std::mutex> hold(clock.mutex);
    clock.fixed = fixed != nullptr;
    if (fixed != nullptr) clock.time = *fixed;
}

#ifdef _WIN32

intptr_t LockFileExclusive(const char *path) {
    if (path == nullptr) return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(h);
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

bool NothingAt(const char *path) {
    if (path == nullptr) return false;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void UnlockFile(intptr_t handle) {
    if (handle < 0) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

#else

// flock rather than fcntl locks: an flock belongs to its own open file
// description, so the stream that reads and writes the key file can be
// opened and closed freely while the lock is held.
intptr_t LockFileExclusive(const char *path) {
    if (path == nullptr) return -1;
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool NothingAt(const char *path) {
    if (path == nullptr) return false;
    struct stat info;
    return ::lstat(path, &info) != 0 && errno == ENOENT;
}

void UnlockFile(intptr_t handle) {
    if (handle < 0) return;
    const int fd = static_cast<int>(handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

#endif

#if defined(_WIN32)

// Windows has no transparent huge pages; its heap serves every size.
void *AllocateBlock(size_t count) { return std::malloc(count); }
void AdviseHugePages(void *, size_t) {}
void KeepFreedMemoryForReuse() {}

#else

void *AllocateBlock(size_t count) {
    if (count < kLargeBlockSize) return std::malloc(count);
    void *block = nullptr;
    if (posix_memalign(&block, kLargeBlockSize, count) != 0) return nullptr;
    AdviseHugePages(block, count);
    return block;
}

void AdviseHugePages(void *start, size_t count) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t from = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (from + kLargeBlockSize - 1) & ~(uintptr_t{kLargeBlockSize} - 1);
    if (count < kLargeBlockSize || first - from > count - kLargeBlockSize) return;
    const size_t whole = (count - (first - from)) & ~(kLargeBlockSize - 1);
    // Advice only: where it is refused the block simply stays on small pages.
    ::madvise(reinterpret_cast<void *>(first), whole, MADV_HUGEPAGE);
#else
    (void)start;
    (void)count;
#endif
}

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB (the allocator's largest setting) come from the
    // heap, which keeps 128 MiB of freed memory before giving any back.
    constexpr size_t kHeapRoom = size_t{64} << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(kHeapRoom));
    // The heap grows once by that room, which is then advised onto huge
    // pages as a whole, so that the blocks of a megabyte or so (a message,
    // its layers and its armour) come from huge pages too. Nothing is
    // touched here: only what the job uses becomes resident.
    void *probe = std::malloc(kHeapRoom / 4);
    if (probe == nullptr) return;
    char *start = static_cast<char *>(probe);
    char *end = static_cast<char *>(sbrk(0));
    if (end != reinterpret_cast<char *>(-1) && end > start) {
        AdviseHugePages(start, static_cast<size_t>(end - start));
    }
    std::free(probe);
#endif
}

#endif

void FreeBlock(void *block) { std::free(block); }

}  // namespace platform
}  // namespace velmarix
