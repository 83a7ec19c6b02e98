// The platform layer: local clock (with the test seam), advisory exclusive
// file locks (flock on POSIX, LockFileEx on Windows), flushing to stable
// storage, block memory and the wipe of freed blocks.
#include "engine/services/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <malloc.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#include <sys/sysmacros.h>
#endif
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

namespace {

HANDLE HandleOf(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

OVERLAPPED LockRange() {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return at;
}

}  // namespace

bool LockOpenFile(std::FILE *stream) {
    if (stream == nullptr) return false;
    const HANDLE h = HandleOf(stream);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at = LockRange();
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void UnlockOpenFile(std::FILE *stream) {
    if (stream == nullptr) return;
    const HANDLE h = HandleOf(stream);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = LockRange();
    UnlockFileEx(h, 0, 1, 0, &at);
}

bool FlushToStableStorage(std::FILE *stream) {
    if (stream == nullptr || std::fflush(stream) != 0) return false;
    const HANDLE h = HandleOf(stream);
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
}

void Wipe(void *block, size_t count) {
    if (block != nullptr) SecureZeroMemory(block, count);
}

void WipeLarge(void *block, size_t count) { Wipe(block, count); }

SkipResult ReadWithoutKeeping(std::FILE *, int64_t) { return kSkipUnsupported; }

#else

// flock rather than fcntl locks: an flock belongs to the open file
// description of the stream that reads and rewrites the key file, and no
// other descriptor of the same process can drop it by being closed.
bool LockOpenFile(std::FILE *stream) {
    if (stream == nullptr) return false;
    const int fd = ::fileno(stream);
    if (fd < 0) return false;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

void UnlockOpenFile(std::FILE *stream) {
    if (stream == nullptr) return;
    const int fd = ::fileno(stream);
    if (fd >= 0) ::flock(fd, LOCK_UN);
}

bool FlushToStableStorage(std::FILE *stream) {
    if (stream == nullptr || std::fflush(stream) != 0) return false;
    const int fd = ::fileno(stream);
    if (fd < 0) return false;
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced != 0 && errno == EINTR);
    return synced == 0;
}

#if defined(__linux__)
SkipResult ReadWithoutKeeping(std::FILE *stream, int64_t count) {
    const int fd = stream == nullptr ? -1 : ::fileno(stream);
    if (fd < 0 || count < 0) return kSkipUnsupported;
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) return kSkipUnsupported;
    // The bytes go to the null device only when it is one: a regular file
    // standing at its name would otherwise receive them.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (null < 0) return kSkipUnsupported;
    struct stat device;
    if (::fstat(null, &device) != 0 || !S_ISCHR(device.st_mode) || major(device.st_rdev) != 1 ||
        minor(device.st_rdev) != 3) {
        ::close(null);
        return kSkipUnsupported;
    }
    off_t at = start;
    int64_t left = count;
    SkipResult result = kSkipDone;
    while (left > 0) {
        const size_t most = left < (int64_t{1} << 30) ? static_cast<size_t>(left) : size_t{1} << 30;
        const ssize_t moved = ::sendfile(null, fd, &at, most);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && (errno == EINVAL || errno == ENOSYS) && at == start) {
            result = kSkipUnsupported;
            break;
        }
        if (moved <= 0) {
            result = kSkipShort;
            break;
        }
        left -= moved;
    }
    ::close(null);
    if (result == kSkipUnsupported) return result;
    // sendfile read at its own offset: the stream is set after the bytes.
    if (std::fseek(stream, static_cast<long>(start + (count - left)), SEEK_SET) != 0) {
        return kSkipShort;
    }
    return result;
}
#else
SkipResult ReadWithoutKeeping(std::FILE *, int64_t) { return kSkipUnsupported; }
#endif

void Wipe(void *block, size_t count) {
    if (block == nullptr) return;
#if defined(__GLIBC__) || defined(__FreeBSD__) || defined(__OpenBSD__)
    ::explicit_bzero(block, count);
#else
    volatile unsigned char *p = static_cast<volatile unsigned char *>(block);
    while (count-- > 0) *p++ = 0;
#endif
}

void WipeLarge(void *block, size_t count) {
    if (block == nullptr) return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (from + page - 1) & ~(page - 1);
    const uintptr_t end = (from + count) & ~(page - 1);
    if (page == 0 || (page & (page - 1)) != 0 || first >= end) {
        Wipe(block, count);
        return;
    }
    Wipe(block, first - from);
    Wipe(reinterpret_cast<void *>(end), from + count - end);
    // The pages between, a run at a time: zeroed where they are resident,
    // discarded where they are not (a later touch gives a zero page).
    constexpr size_t kPagesAtOnce = 512;
    unsigned char resident[kPagesAtOnce];
    for (uintptr_t at = first; at < end;) {
        const size_t pages = std::min<size_t>(kPagesAtOnce, (end - at) / page);
        if (::mincore(reinterpret_cast<void *>(at), pages * page, resident) != 0) {
            Wipe(reinterpret_cast<void *>(at), end - at);
            return;
        }
        for (size_t i = 0; i < pages;) {
            const bool held = (resident[i] & 1) != 0;
            size_t run = i + 1;
            while (run < pages && ((resident[run] & 1) != 0) == held) ++run;
            void *start = reinterpret_cast<void *>(at + i * page);
            const size_t length = (run - i) * page;
            if (held || ::madvise(start, length, MADV_DONTNEED) != 0) Wipe(start, length);
            i = run;
        }
        at += pages * page;
    }
}

#endif

#if defined(_WIN32)

// Windows has no transparent huge pages; its heap serves every size.
void *AllocateBlock(size_t count) { return std::malloc(count); }
void AdviseHugePages(void *, size_t) {}
void KeepFreedMemoryForReuse() {}
void ReturnFreedMemory() {}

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
    // pages, so that the blocks of a megabyte or so (a message, its layers
    // and its armour) come from huge pages too. Nothing is touched here:
    // only what the job uses becomes resident.
    void *probe = std::malloc(kHeapRoom / 4);
    if (probe == nullptr) return;
    // Addresses, kept as numbers: the probe is given back at once.
    const uintptr_t start = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);
    void *top = sbrk(0);
    if (top == reinterpret_cast<void *>(-1)) return;
    const uintptr_t end = reinterpret_cast<uintptr_t>(top);
    if (end <= start) return;
    // What the job takes next comes from the room's start. Its first half
    // megabyte stays on small pages, so that a short job (the tool's
    // start-up, a small message: about 200 KB of heap) clears no 2 MiB
    // page; the huge pages begin right after it. The address space in
    // front, up to that half megabyte before a huge-page boundary, is held
    // by a block never freed nor touched (the room's start would otherwise
    // fall anywhere up to 2 MiB before the boundary). main calls this once.
    constexpr uintptr_t kShortJobHeap = uintptr_t{512} << 10;
    constexpr uintptr_t kMinimumFiller = uintptr_t{64} << 10;  // no small free block serves it
    uintptr_t filler =
        (kLargeBlockSize - (start + kShortJobHeap) % kLargeBlockSize) % kLargeBlockSize;
    if (filler < kMinimumFiller) filler += kLargeBlockSize;
    static void *held = nullptr;
    held = std::malloc(filler);
    if (reinterpret_cast<uintptr_t>(held) != start) {
        // Not at the room's start after all: the room is advised as it
        // stands.
        std::free(held);
        held = nullptr;
        filler = 0;
    }
    const uintptr_t advised = start + filler + kShortJobHeap;
    if (advised < end) AdviseHugePages(reinterpret_cast<void *>(advised), end - advised);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

#endif

// The usable size is what the heap gave: at least the count asked for, so
// the whole block is wiped whatever length its owner remembers.
void FreeBlock(void *block) {
    if (block == nullptr) return;
#if defined(_WIN32)
    Wipe(block, _msize(block));
#elif defined(__GLIBC__)
    const size_t usable = malloc_usable_size(block);
    if (usable >= kLargeBlockSize) {
        WipeLarge(block, usable);
    } else {
        Wipe(block, usable);
    }
#endif
    std::free(block);
}

void FreePublicBlock(void *block) { std::free(block); }

}  // namespace platform
}  // namespace velmarix
