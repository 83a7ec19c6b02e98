// SystemServices and WinSystemServices: the one object through which every
// engine operation reaches memory, the key folder, the clock, byte order and
// the Windows/Mac text conventions.
//
// Protocol: an engine operation creates one WinSystemServices with new,
// calls Initialize(0) (and SetKeyFolder or YearSuffix), hands it to the
// engine objects it creates, and deletes it before it returns.
//
// Blocks from Allocate are filled with spaces and belong to whoever receives
// them; they are returned with Free. AllocateForOverwrite gives the same kind
// of block without the fill, for a caller that writes every byte it will
// read. Indexes, lengths and cursors are signed 32-bit.
//
// Slot numbers. The number after each virtual operation is its position in
// the object's operation table (first = 1), which the declaration order
// makes. The table is the scheme's fixed one: code built separately
// against it (another services object, an override of one primitive)
// reaches each operation by its position, so an operation never moves, none
// is removed even when unused here, and new operations are added after the
// table (YearSuffix and SetKeyFolder extend it in
// WinSystemServices; AllocateForOverwrite is not virtual).
#ifndef VELMARIX_SYSTEM_SERVICES_H
#define VELMARIX_SYSTEM_SERVICES_H

#include <cstdint>

#include "engine/services/key_header.h"
#include "status/status_codes.h"

namespace velmarix {

class EngineFile;

constexpr int32_t kLineEndBufferSize = 260;
constexpr int32_t kKeyFolderBufferSize = 255;  // at most 254 characters and the NUL

// The base class implements the portable algorithms; its primitive
// operations do nothing and answer 0 or null.
class SystemServices {
public:
    virtual StatusCode Initialize(int32_t ignored);                           // 1
    virtual void *Allocate(int32_t count);                                    // 2
    virtual void Free(void **block, int32_t count);                           // 3
    virtual void Copy(const void *source, void *destination, int32_t count);  // 4
    virtual void FormatInteger(int32_t value, char *text);                    // 5
    virtual EngineFile *OpenKeyFile(const char *name);                        // 6
    virtual void ReadPiece(const void *source, int32_t sourceLength, void *destination,
                           int32_t count, int32_t *cursor);  // 7
    virtual void WritePiece(const void *source, int32_t count, void *destination, int32_t *cursor,
                            int32_t pass);                                          // 8
    virtual EngineFile *KeyFileForHeader(const KeyHeader *header);                  // 9
    virtual void WriteHex8(uint32_t value, char **cursor);                          // 10
    virtual uint32_t ReadHex8(const char **cursor);                                 // 11
    virtual int32_t FindFirst(const void *data, int32_t length, const char *text);  // 12
    virtual int32_t FindLast(const void *data, int32_t length, const char *text);   // 13
    virtual void Swap32(void *bytes);                                               // 14
    // The table's second entry for the same 32-bit swap: slot 15 stays, and
    // it does exactly what Swap32 does.
    virtual void Swap32Alt(void *bytes);                           // 15
    virtual void Swap16(void *bytes);                              // 16
    virtual StatusCode WinToMac(uint8_t **text, int32_t *length);  // 17
    virtual StatusCode MacToWin(uint8_t **text, int32_t *length);  // 18
    virtual const char *LineEnd();                                 // 19
    virtual int32_t IsLittleEndian();                              // 20

    virtual ~SystemServices() = default;

    // Allocate for a block whose bytes the caller writes before it reads
    // any of them: the same Allocate call (so every override sees it), the
    // same heap and the same Free, but no space fill.
    void *AllocateForOverwrite(int32_t count);

protected:
    char lineEnd_[kLineEndBufferSize] = {0};
    // False only while AllocateForOverwrite is inside Allocate.
    bool fillAllocations_ = true;
};

// The scheme's own name for the services object, kept on every platform so
// that it reads as the scheme names it; its primitives are portable here.
class WinSystemServices : public SystemServices {
public:
    StatusCode Initialize(int32_t ignored) override;
    void *Allocate(int32_t count) override;
    void Free(void **block, int32_t count) override;
    void Copy(const void *source, void *destination, int32_t count) override;
    EngineFile *OpenKeyFile(const char *name) override;

    // Writes the key-file year suffix (years since 1900, +100 below 90).
    virtual void YearSuffix(char *text);  // 21
    // Copies path into the key folder: -1 (folder unchanged) when longer than
    // 254 characters or null, else 0.
    virtual StatusCode SetKeyFolder(const char *path);  // 22

    const char *KeyFolder() const { return keyFolder_; }

private:
    char keyFolder_[kKeyFolderBufferSize] = {0};
};

}  // namespace velmarix

#endif
