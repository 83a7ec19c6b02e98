// The platform-dependent details of the engine, in one place, so that the
// same classes serve the native and the Windows build: the path separator
// of the key folder's "Clefs" sub-folder and of base names, advisory file
// locking and flushing to stable storage, the local calendar clock, the
// memory behind the services' blocks and the wipe of secrets.
#ifndef VELMARIX_PLATFORM_H
#define VELMARIX_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Takes an exclusive advisory lock on the file open in stream, through the
// stream's own descriptor (the one that then reads the key stream and
// writes the header back), waiting while another holder has it. False when
// the file system refuses the lock. Closing the stream releases it too.
// A lock only excludes writers whose locks reach the same file: on network
// shares whose locks stay local to each machine it protects nothing.
bool LockOpenFile(std::FILE *stream);
void UnlockOpenFile(std::FILE *stream);

// Writes what the stream holds buffered and waits until the system has
// the file's bytes on stable storage (fsync; FlushFileBuffers on Windows).
bool FlushToStableStorage(std::FILE *stream);

// Reads count bytes of the file open in stream, from its position on,
// into no buffer of the process: the system hands them to the null device,
// so that every byte is proven readable without a copy. The stream's
// position is then after them. kSkipUnsupported (nothing read, position
// as it was) where the system cannot (Windows, a file system without that
// transfer, no null device); kSkipShort when a read failed or the file
// ended first.
enum SkipResult { kSkipDone, kSkipShort, kSkipUnsupported };
SkipResult ReadWithoutKeeping(std::FILE *stream, int64_t count);

// Overwrites count bytes with zeros; the compiler may not leave it out
// because the block is freed right after (explicit_bzero, SecureZeroMemory).
void Wipe(void *block, size_t count);
// Wipe for a large block of which only a part may ever have been touched
// (a block made for the most a job could take): the whole pages the system
// holds in memory are zeroed, and the others, which hold nothing or only
// a copy on swap, are given back to the system, so that they read as
// zeros without being brought in first. Bytes outside whole pages are
// zeroed. Where the system cannot tell (or on Windows) it is Wipe.
void WipeLarge(void *block, size_t count);

// Memory of the services' blocks. A block of kLargeBlockSize bytes or more
// is aligned to a 2 MiB boundary and its whole 2 MiB pages are advised onto
// transparent huge pages where the system has them: the first touch of a
// fresh many-megabyte block (a 19 MB attachment and its layers) then costs a
// fraction of what 4 KiB pages cost. Every block from AllocateBlock goes
// back through FreeBlock (null is nothing to free), which wipes the whole
// block first (a large one through WipeLarge, so that the pages it never
// touched are not made resident only to be zeroed): the services' blocks
// hold key streams, plaintexts and deciphered files, and none of it stays
// behind in freed memory.
constexpr size_t kLargeBlockSize = size_t{2} << 20;
void *AllocateBlock(size_t count);
void FreeBlock(void *block);
// FreeBlock without the wipe, for a block that never held a secret byte
// (a text to mail, whose copy lives on outside the engine anyway).
void FreePublicBlock(void *block);

// Advises the whole 2 MiB pages inside [start, start + count) onto huge
// pages; nothing where the system has none. For large buffers that are not
// the services' blocks (the tool's input).
void AdviseHugePages(void *start, size_t count);

// For a program that works through large blocks one after another, as the
// velmarix tool does: freed blocks of up to 32 MiB stay with the process and
// are handed out again, instead of going back to the system and being
// faulted in afresh, and the heap grows once by 64 MiB advised onto huge
// pages, so that blocks below 2 MiB (a message and its layers) get them too.
// A process-wide allocator policy, so the library itself never calls it:
// its host decides; the tool calls it when it starts.
void KeepFreedMemoryForReuse();
// Gives the freed memory the policy above keeps back to the system, for a
// process that is done with a large step before the next one starts (the
// tool's exact size of a compressed attachment, worked out before the job
// itself), so that the two steps' blocks are not resident at once.
void ReturnFreedMemory();

}  // namespace platform
}  // namespace velmarix

#endif
