// EngineFile and StdioFile: the file object through which the engine reads
// and writes key files, message files and attachment containers.
//
// Protocol: created with new, SetServices, Open / work / Close, Release,
// delete. Deleting does not close the stream: owners call Close first.
// Every StdioFile operation except SetServices, Release and IsOpen answers
// through MapStatus, so a platform status of -43 passes through unchanged.
// Its streams are unbuffered: the engine reads and writes whole blocks, and
// no copy of key bytes or plaintext is left in a stream buffer that fclose
// frees without wiping.
//
// Slot numbers. The number after each virtual operation is its position in
// the file object's operation table (first = 1), in declaration order. The
// table is the scheme's fixed one, and code built separately against it
// reaches an operation by its position: an operation never moves and none
// is removed; new ones (the lock and Flush, StdioFile's MapStatus at 12)
// come after the table.
#ifndef VELMARIX_ENGINE_FILE_H
#define VELMARIX_ENGINE_FILE_H

#include <cstdint>
#include <cstdio>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

// Open modes.
enum : int32_t {
    OpenReadWrite = 0,  // "r+b": existing file, read and write
    OpenRead = 1,       // "rb":  existing file, read only
    OpenCreate = 2,     // "w+b": create or empty the file, read and write
};

// Abstract file: every operation does nothing and answers 0 (GetSize also
// reports 0), except SetServices, which stores the services object.
class EngineFile {
public:
    virtual StatusCode SetServices(SystemServices *services);     // 1
    virtual StatusCode Release();                                 // 2
    virtual StatusCode Open(int32_t mode);                        // 3
    virtual StatusCode GetSize(int32_t *size);                    // 4
    virtual StatusCode Seek(int32_t position);                    // 5
    virtual StatusCode Read(void *buffer, int32_t count);         // 6
    virtual StatusCode Write(const void *buffer, int32_t count);  // 7
    virtual StatusCode Close();                                   // 8
    virtual StatusCode Exists();                                  // 9
    virtual StatusCode Delete();                                  // 10
    virtual StatusCode IsOpen();                                  // 11

    // Added after the fixed table. LockExclusive takes an exclusive advisory
    // lock on the open file, through the descriptor that reads and writes
    // it, held across a key file's read-modify-write so that two processes
    // never take the same key bytes; Unlock (or Close) releases it. Flush
    // puts what was written on stable storage before the caller goes on
    // (a key file's new header before its layer leaves). The base does
    // nothing and answers 0.
    virtual StatusCode LockExclusive();
    virtual StatusCode Unlock();
    virtual StatusCode Flush();

    virtual ~EngineFile() = default;

protected:
    SystemServices *services_ = nullptr;
};

constexpr int32_t kPathBufferSize = 256;  // at most 255 characters and the NUL

class StdioFile : public EngineFile {
public:
    StatusCode SetServices(SystemServices *services) override;
    StatusCode Release() override;
    StatusCode Open(int32_t mode) override;
    StatusCode GetSize(int32_t *size) override;
    StatusCode Seek(int32_t position) override;
    StatusCode Read(void *buffer, int32_t count) override;
    StatusCode Write(const void *buffer, int32_t count) override;
    StatusCode Close() override;
    StatusCode Exists() override;
    StatusCode Delete() override;
    StatusCode IsOpen() override;
    virtual StatusCode MapStatus(int32_t platformStatus);  // 12
    // Added after MapStatus. Reads count bytes on from the position and
    // keeps none of them: each is proven readable, as Read would, without
    // being copied out. *done is false, with nothing read and the position
    // as it was, where the system has no such read: the caller then reads
    // them through a buffer of its own.
    virtual StatusCode ReadWithoutKeeping(int32_t count, bool *done);
    // The lock needs the file open (-1 otherwise) and is released by Close.
    StatusCode LockExclusive() override;
    StatusCode Unlock() override;
    // -1 when the file is not open or the system cannot flush it.
    StatusCode Flush() override;

    // Sets the path; false (path unchanged) when it does not fit the buffer.
    bool SetPath(const char *text);

    char path[kPathBufferSize] = {0};  // owner writes the full path before Open/Exists/Delete

private:
    bool PathFits() const;  // path holds its NUL within the buffer

    int16_t openFlag_ = 0;
    std::FILE *stream_ = nullptr;
    bool locked_ = false;
};

}  // namespace velmarix

#endif
