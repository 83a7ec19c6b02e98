// EngineFile (the do-nothing base) and StdioFile, the file object on
// buffered standard streams. Every StdioFile result except those of
// SetServices, Release and IsOpen goes through MapStatus.
#include "engine/services/engine_file.h"

#include <cstring>

#include "engine/services/bounded_text.h"
#include "engine/services/platform.h"

namespace velmarix {

namespace {

// Platform statuses of the stream layer, before MapStatus.
constexpr int32_t kPlatformOk = 0;
// The low 16 bits are nonzero, so MapStatus can never take this value for success.
constexpr int32_t kPlatformFailed = -1;

// Every mode is binary, so the C library translates no line ends and sizes and positions count
// real bytes. An unknown mode yields null, which Open turns into a failure without touching the
// disk.
const char *StreamMode(int32_t mode) {
    switch (mode) {
    case OpenReadWrite: return "r+b";
    case OpenRead: return "rb";
    // An existing file is emptied here, whereas "r+b" above keeps the contents and fails if the
    // file is missing.
    case OpenCreate: return "w+b";
    default: return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// EngineFile: every operation does nothing.

StatusCode EngineFile::SetServices(SystemServices *services) {
    services_ = services;
    return kOk;
}
StatusCode EngineFile::Release() { return kOk; }
StatusCode EngineFile::Open(int32_t) { return kOk; }
StatusCode EngineFile::GetSize(int32_t *size) {
    // The answer is kOk, so the caller must find a defined size here.
    if (size != nullptr) *size = 0;
    return kOk;
}
StatusCode EngineFile::Seek(int32_t) { return kOk; }
StatusCode EngineFile::Read(void *, int32_t) { return kOk; }
StatusCode EngineFile::Write(const void *, int32_t) { return kOk; }
StatusCode EngineFile::Close() { return kOk; }
StatusCode EngineFile::Exists() { return kOk; }
StatusCode EngineFile::Delete() { return kOk; }
StatusCode EngineFile::IsOpen() { return kOk; }
StatusCode EngineFile::LockExclusive() { return kOk; }
StatusCode EngineFile::Unlock() { return kOk; }
StatusCode EngineFile::Flush() { return kOk; }

// ---------------------------------------------------------------------------
// StdioFile

StatusCode StdioFile::SetServices(SystemServices *services) {
    // Belongs before Open, as in OpenKeyFile: the flag is reset without closing a stream.
    openFlag_ = 0;
    services_ = services;
    return kOk;
}

StatusCode StdioFile::Release() { return kOk; }

bool StdioFile::SetPath(const char *text) { return CopyTextIfFits(path, sizeof path, text); }

// The owner may write path directly; a buffer without its NUL (a path that
// did not fit) is refused rather than read past its end.
bool StdioFile::PathFits() const { return std::memchr(path, '\0', sizeof path) != nullptr; }

StatusCode StdioFile::Open(int32_t mode) {
    if (openFlag_ == 1) return kOk;  // stays open in its first mode
    const char *streamMode = StreamMode(mode);
    // Starts as failed, so a refused mode or an unterminated path needs no branch of its own.
    int32_t status = kPlatformFailed;
    if (streamMode != nullptr && PathFits()) {
        stream_ = std::fopen(path, streamMode);
        status = stream_ != nullptr ? kPlatformOk : kPlatformFailed;
        // C allows setvbuf only before the first operation on the stream. Without a buffer,
        // written bytes do not wait in the C library for a flush or close.
        if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    if (status == kPlatformOk) openFlag_ = 1;
    return MapStatus(status);
}

// Measures by moving to the end and leaves the position there, so a caller must Seek before it
// reads from the start.
StatusCode StdioFile::GetSize(int32_t *size) {
    int32_t status = kPlatformFailed;
    int32_t result = 0;
    if (openFlag_ == 1 && std::fseek(stream_, 0, SEEK_END) == 0) {
        const long end = std::ftell(stream_);
        // A size past 2^31 - 1 has no 32-bit answer: refuse it.
        if (end >= 0 && static_cast<unsigned long>(end) <= static_cast<unsigned long>(INT32_MAX)) {
            result = static_cast<int32_t>(end);
            status = kPlatformOk;
        }
    }
    // Every failure stores 0, so the status alone tells an empty file from an unmeasured one.
    if (size != nullptr) *size = result;
    return MapStatus(status);
}

StatusCode StdioFile::Seek(int32_t position) {
    int32_t status = kPlatformFailed;
    // fseek accepts a position past the end: with 10 bytes in the file, Seek(50) succeeds and the
    // next Read fails.
    if (openFlag_ == 1 && position >= 0 && std::fseek(stream_, position, SEEK_SET) == 0) {
        status = kPlatformOk;
    }
    return MapStatus(status);
}

StatusCode StdioFile::Read(void *buffer, int32_t count) {
    int32_t status = kPlatformFailed;
    if (openFlag_ == 1 && count >= 0 && (buffer != nullptr || count == 0)) {
        const size_t wanted = static_cast<size_t>(count);
        // All or nothing in status only: asking for 10 bytes with 6 left fails, yet those 6 are in
        // the buffer and the position has moved. A zero count never reaches fread, so its buffer
        // may be null.
        if (wanted == 0 || std::fread(buffer, 1, wanted, stream_) == wanted) status = kPlatformOk;
    }
    return MapStatus(status);
}

// The caller needs both answers. Success with done false means the platform cannot skip and the
// caller still has to read the bytes itself; done true means the attempt was made, and the status
// tells whether all count bytes were there.
StatusCode StdioFile::ReadWithoutKeeping(int32_t count, bool *done) {
    *done = false;
    if (openFlag_ != 1 || count < 0) return MapStatus(kPlatformFailed);
    switch (platform::ReadWithoutKeeping(stream_, count)) {
    case platform::kSkipUnsupported: return MapStatus(kPlatformOk);
    case platform::kSkipShort: *done = true; return MapStatus(kPlatformFailed);
    case platform::kSkipDone: break;
    }
    *done = true;
    return MapStatus(kPlatformOk);
}

StatusCode StdioFile::Write(const void *buffer, int32_t count) {
    int32_t status = kPlatformFailed;
    if (openFlag_ == 1 && count >= 0 && (buffer != nullptr || count == 0)) {
        const size_t wanted = static_cast<size_t>(count);
        // A failed write may still have put part of the bytes in the file.
        if (wanted == 0 || std::fwrite(buffer, 1, wanted, stream_) == wanted) status = kPlatformOk;
    }
    return MapStatus(status);
}

StatusCode StdioFile::Close() {
    int32_t status = kPlatformOk;
    if (openFlag_ == 1) {
        // Must precede fclose and the flag reset, since Unlock needs the live stream. It also
        // clears locked_, so a later Open starts unlocked.
        Unlock();
        status = std::fclose(stream_) == 0 ? kPlatformOk : kPlatformFailed;
        // fclose gives up the stream even when it reports an error, so the pointer is dropped
        // either way.
        stream_ = nullptr;
    }
    openFlag_ = 0;
    return MapStatus(status);
}

StatusCode StdioFile::Exists() {
    if (!PathFits()) return MapStatus(kPlatformFailed);
    std::FILE *probe = std::fopen(path, "rb");
    if (probe == nullptr) return MapStatus(kPlatformFailed);
    std::fclose(probe);
    return MapStatus(kPlatformOk);
}

StatusCode StdioFile::Delete() {
    if (!PathFits()) return MapStatus(kPlatformFailed);
    std::FILE *probe = std::fopen(path, "r+b");
    if (probe == nullptr) return MapStatus(kPlatformOk);  // nothing to delete
    // Closed before the removal because Windows refuses to remove a file that is still open this
    // way.
    std::fclose(probe);
    return MapStatus(std::remove(path) == 0 ? kPlatformOk : kPlatformFailed);
}

StatusCode StdioFile::IsOpen() { return openFlag_ == 1 ? kOk : kNotOpen; }

// Looks at the low 16 bits alone: -1 becomes 0xFFFF, reads as -1 and gives kGeneralFailure, while
// 0x10000 would count as success.
StatusCode StdioFile::MapStatus(int32_t platformStatus) {
    // The platform's file layer reports 16-bit statuses; only its
    // file-not-found code and success keep their meaning here.
    const int16_t low = static_cast<int16_t>(static_cast<uint32_t>(platformStatus) & 0xFFFFu);
    if (low == kFileNotFound) return kFileNotFound;
    if (low == 0) return kOk;
    return kGeneralFailure;
}

StatusCode StdioFile::LockExclusive() {
    if (openFlag_ != 1) return MapStatus(kPlatformFailed);
    // Locks are not counted: after two calls, one Unlock releases the file.
    if (locked_) return MapStatus(kPlatformOk);  // already held by this object
    if (!platform::LockOpenFile(stream_)) return MapStatus(kPlatformFailed);
    locked_ = true;
    return MapStatus(kPlatformOk);
}

// Harmless without a lock or an open file, which lets Close call it unconditionally.
StatusCode StdioFile::Unlock() {
    if (locked_ && openFlag_ == 1) platform::UnlockOpenFile(stream_);
    locked_ = false;
    return MapStatus(kPlatformOk);
}

StatusCode StdioFile::Flush() {
    if (openFlag_ != 1) return MapStatus(kPlatformFailed);
    return MapStatus(platform::FlushToStableStorage(stream_) ? kPlatformOk : kPlatformFailed);
}

}  // namespace velmarix
