// The services object: portable algorithms in SystemServices, the primitives
// (heap, copies, key files, clock) in WinSystemServices. The Windows/Mac
// text conversions live in text_conventions.cc.
#include "engine/services/system_services.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/services/bounded_text.h"
#include "engine/services/engine_file.h"
#include "engine/services/platform.h"
#include "names/received_name.h"

namespace velmarix {

namespace {

// Room for "%d" of any 32-bit value and the NUL.
constexpr int kIntegerTextSize = 12;

// The length of text when it can be searched for in length bytes of data,
// else -1 (no match is possible).
int64_t SearchableLength(const void *data, int32_t length, const char *text) {
    if (text == nullptr || length < 0) return -1;
    const int64_t n = static_cast<int64_t>(std::strlen(text));
    if (n > length || (n > 0 && data == nullptr)) return -1;
    return n;
}

// The last index from 0 to last holding byte, or -1.
int64_t LastByteAtOrBefore(const uint8_t *bytes, int64_t last, uint8_t byte) {
#if defined(__GLIBC__)
    const void *at = memrchr(bytes, byte, static_cast<size_t>(last + 1));
    return at == nullptr ? -1 : static_cast<const uint8_t *>(at) - bytes;
#else
    for (int64_t i = last; i >= 0; --i) {
        if (bytes[i] == byte) return i;
    }
    return -1;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// SystemServices: portable algorithms over the primitive operations.

StatusCode SystemServices::Initialize(int32_t) { return kOk; }

void *SystemServices::Allocate(int32_t) { return nullptr; }

void SystemServices::Free(void **block, int32_t) {
    if (block != nullptr) *block = nullptr;
}

void SystemServices::Copy(const void *, void *, int32_t) {}

void SystemServices::FormatInteger(int32_t value, char *text) {
    if (text == nullptr) return;
    std::snprintf(text, kIntegerTextSize, "%d", static_cast<int>(value));
}

EngineFile *SystemServices::OpenKeyFile(const char *) { return nullptr; }

void SystemServices::ReadPiece(const void *source, int32_t sourceLength, void *destination,
                               int32_t count, int32_t *cursor) {
    if (cursor == nullptr || count < 0 || *cursor < 0) return;
    if (static_cast<int64_t>(*cursor) + count > sourceLength) return;
    if (destination != nullptr && count > 0) {
        Copy(static_cast<const uint8_t *>(source) + *cursor, destination, count);
    }
    *cursor += count;  // cannot overflow: the sum is at most sourceLength
}

void SystemServices::WritePiece(const void *source, int32_t count, void *destination,
                                int32_t *cursor, int32_t pass) {
    if (cursor == nullptr || count < 0 || *cursor < 0) return;
    const int64_t end = static_cast<int64_t>(*cursor) + count;
    if (end > INT32_MAX) {
        // A total this long cannot be allocated or addressed with a 32-bit
        // cursor; stick at the limit so the writing pass copies nothing
        // beyond what the measuring pass could describe.
        *cursor = INT32_MAX;
        return;
    }
    if (pass == 1 && count > 0) {
        Copy(source, static_cast<uint8_t *>(destination) + *cursor, count);
    }
    *cursor = static_cast<int32_t>(end);
}

EngineFile *SystemServices::KeyFileForHeader(const KeyHeader *header) {
    if (header == nullptr || header->version != 1) return nullptr;

    // The name length is taken as it stands, clamped to 0..63; a length
    // beyond the name field (sizeof(KeyHeader::name) bytes) reads on into the header's following
    // bytes, which stay inside the 224-byte header.
    constexpr int32_t kMaxNameBytes = 63;
    int32_t nameLength = header->nameLength;
    if (nameLength > kMaxNameBytes) nameLength = kMaxNameBytes;
    if (nameLength < 0) nameLength = 0;
    static_assert(offsetof(KeyHeader, name) + kMaxNameBytes <= sizeof(KeyHeader),
                  "the longest name read stays inside the header");

    char text[kMaxNameBytes + 1 + kIntegerTextSize] = {0};
    if (nameLength > 0) Copy(header->name, text, nameLength);
    text[nameLength] = '\0';
    // Key names from received layer headers reach a file path: the one name
    // policy keeps them inside "Clefs" and off devices.
    if (IsRefusedKeyName(text)) return nullptr;

    const int64_t suffix = static_cast<int64_t>(header->year) - 1900;
    if (suffix < INT32_MIN) return nullptr;  // no key file carries such a year
    const size_t used = std::strlen(text);
    text[used] = '.';
    FormatInteger(static_cast<int32_t>(suffix), text + used + 1);
    return OpenKeyFile(text);
}

void SystemServices::WriteHex8(uint32_t value, char **cursor) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (cursor == nullptr || *cursor == nullptr) return;
    for (int i = 0; i < 8; ++i) {
        *(*cursor)++ = kDigits[value >> 28];
        value <<= 4;
    }
}

uint32_t SystemServices::ReadHex8(const char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t c = static_cast<unsigned char>(*(*cursor)++);
        // No validation: only "0"-"9" and "A"-"F" give meaningful digits;
        // unsigned arithmetic keeps anything else well defined.
        value = value * 16 + (c >= 0x41 ? c - 55 : c - 48);
    }
    return value;
}

void *SystemServices::AllocateForOverwrite(int32_t count) {
    fillAllocations_ = false;
    void *block = Allocate(count);
    fillAllocations_ = true;
    return block;
}

int32_t SystemServices::FindFirst(const void *data, int32_t length, const char *text) {
    const int64_t n = SearchableLength(data, length, text);
    if (n < 0) return -1;
    if (n == 0) return 0;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    const int64_t lastStart = length - n;
    // Only the places holding the text's first byte are compared.
    for (int64_t i = 0; i <= lastStart; ++i) {
        const void *at = std::memchr(bytes + i, text[0], static_cast<size_t>(lastStart - i + 1));
        if (at == nullptr) return -1;
        i = static_cast<const uint8_t *>(at) - bytes;
        if (std::memcmp(bytes + i + 1, text + 1, static_cast<size_t>(n - 1)) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t SystemServices::FindLast(const void *data, int32_t length, const char *text) {
    const int64_t n = SearchableLength(data, length, text);
    if (n < 0) return -1;
    if (n == 0) return length;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (int64_t i = length - n; i >= 0; --i) {
        i = LastByteAtOrBefore(bytes, i, static_cast<uint8_t>(text[0]));
        if (i < 0) return -1;
        if (std::memcmp(bytes + i + 1, text + 1, static_cast<size_t>(n - 1)) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void SystemServices::Swap32(void *bytes) {
    if (bytes == nullptr || IsLittleEndian() != 1) return;
    uint8_t *b = static_cast<uint8_t *>(bytes);
    uint8_t t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

void SystemServices::Swap32Alt(void *bytes) { SystemServices::Swap32(bytes); }

void SystemServices::Swap16(void *bytes) {
    if (bytes == nullptr || IsLittleEndian() != 1) return;
    uint8_t *b = static_cast<uint8_t *>(bytes);
    const uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
}

const char *SystemServices::LineEnd() {
    std::memcpy(lineEnd_, "\r\n", 3);
    return lineEnd_;
}

int32_t SystemServices::IsLittleEndian() {
    const uint32_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// WinSystemServices: the primitives on the process heap and the C library.

StatusCode WinSystemServices::Initialize(int32_t) {
    keyFolder_[0] = '\0';
    return kOk;
}

void *WinSystemServices::Allocate(int32_t count) {
    if (count <= 0) return nullptr;
    void *block = platform::AllocateBlock(static_cast<size_t>(count));
    if (block != nullptr && fillAllocations_) std::memset(block, ' ', static_cast<size_t>(count));
    return block;
}

void WinSystemServices::Free(void **block, int32_t) {
    if (block == nullptr) return;
    platform::FreeBlock(*block);  // a null block is nothing to release
    *block = nullptr;
}

void WinSystemServices::Copy(const void *source, void *destination, int32_t count) {
    if (count <= 0 || source == nullptr || destination == nullptr) return;
    std::memcpy(destination, source, static_cast<size_t>(count));
}

EngineFile *WinSystemServices::OpenKeyFile(const char *name) {
    if (name == nullptr) return nullptr;
    const size_t folder = std::strlen(keyFolder_);
    const size_t sub = std::strlen(platform::kKeySubFolder);
    const size_t leaf = std::strlen(name);
    // A cut path would open a different file: refuse what does not fit.
    if (folder + sub + leaf > static_cast<size_t>(kPathBufferSize - 1)) return nullptr;

    char path[kPathBufferSize];
    std::memcpy(path, keyFolder_, folder);
    std::memcpy(path + folder, platform::kKeySubFolder, sub);
    std::memcpy(path + folder + sub, name, leaf + 1);

    StdioFile *file = new (std::nothrow) StdioFile;
    if (file == nullptr) return nullptr;
    file->SetServices(this);
    file->SetPath(path);  // fits: checked above
    return file;
}

void WinSystemServices::YearSuffix(char *text) {
    if (text == nullptr) return;
    const std::tm now = platform::LocalNow();
    int16_t years = static_cast<int16_t>(now.tm_year);
    if (years < 90) years = static_cast<int16_t>(years + 100);
    FormatInteger(years, text);
}

StatusCode WinSystemServices::SetKeyFolder(const char *path) {
    return CopyTextIfFits(keyFolder_, sizeof keyFolder_, path) ? kOk : kGeneralFailure;
}

}  // namespace velmarix
