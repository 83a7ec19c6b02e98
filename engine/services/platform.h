// The platform-dependent details of the engine, in one place, so that the
// same classes serve the native and the Windows build: the path separator
// of the key folder's "Clefs" sub-folder and of base names, advisory file
// locking, and the local calendar clock.
#ifndef VELMARIX_PLATFORM_H
#define VELMARIX_PLATFORM_H

#include <cstdint>
#include <ctime>

namespace velmarix {
namespace platform {

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr const char *kKeySubFolder = "Clefs\\";
// A Windows lock keeps every other handle, even the same process's streams,
// from the bytes it covers. So the exclusive lock covers one byte far past
// the end of any key file: holders exclude each other, while the stream that
// reads and rewrites the key file under the lock works on its bytes freely.
constexpr uint32_t kLockOffsetLow = 0xFFFFFFFEu;
constexpr uint32_t kLockOffsetHigh = 0x7FFFFFFFu;
#else
constexpr char kSeparator = '/';
constexpr const char *kKeySubFolder = "Clefs/";
#endif

// Local calendar time of now, or of the time set for tests.
std::tm LocalNow();

// Tests only: make LocalNow report this time (nullptr: the real clock again).
// Nothing outside the test code calls it; the library reads no environment
// variable or file to change the clock.
void SetClockForTesting(const std::tm *fixed);

// Takes an exclusive lock on the file at path, waiting for other holders.
// Answers a handle >= 0, or -1 when the file cannot be opened for locking.
intptr_t LockFileExclusive(const char *path);
void UnlockFile(intptr_t handle);

}  // namespace platform
}  // namespace velmarix

#endif
