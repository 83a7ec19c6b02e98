/*
 * Opens the file anew and tries to take its exclusive lock without waiting; a file that cannot be
 * opened counts as not lockable.
 */
#include "tests/support/lock_probe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "engine/services/platform.h"

namespace velmarix {
namespace test {

bool OthersCanLock(const std::string &path) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    // The probe covers one byte at this offset, so locks on other ranges do not affect it.
    at.Offset = platform::kLockOffsetLow;
    at.OffsetHigh = platform::kLockOffsetHigh;
    const bool free =
        LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    CloseHandle(h);  // releases the lock
    return free;
#else
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    // flock belongs to the open file description, so this new one conflicts even with a lock held
    // by the same process.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
#endif
}

}  // namespace test
}  // namespace velmarix
