#include "engine/cipher/message_cipher.h"

#include <cstring>
#include <limits>

#include "engine/services/scope_exit.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/system_services.h"

namespace velmarix {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kNameCapacity = sizeof(KeyHeader::name);

// Offsets of the seven numeric header fields, in their conversion order.
constexpr size_t kNumericFields[] = {
    offsetof(KeyHeader, version),      offsetof(KeyHeader, year),
    offsetof(KeyHeader, labelLength),  offsetof(KeyHeader, nameLength),
    offsetof(KeyHeader, keyLength),    offsetof(KeyHeader, position),
    offsetof(KeyHeader, messageCount),
};

// Appends text to a NUL-terminated buffer of `capacity` bytes, cutting what
// does not fit.
void AppendText(char *buffer, size_t capacity, const char *text, size_t count) {
    size_t used = std::strlen(buffer);
    if (used + 1 >= capacity) return;
    size_t room = capacity - 1 - used;
    if (count > room) count = room;
    std::memcpy(buffer + used, text, count);
    buffer[used + count] = '\0';
}

void AppendText(char *buffer, size_t capacity, const char *text) {
    AppendText(buffer, capacity, text, std::strlen(text));
}

void AppendInteger(SystemServices *services, char *buffer, size_t capacity, int64_t value) {
    char digits[16] = {0};
    // Values outside 32 bits (a year field near its limits, less 1900) are
    // shown as their low 32 bits, as the header itself would hold them.
    services->FormatInteger(static_cast<int32_t>(static_cast<uint32_t>(value)), digits);
    AppendText(buffer, capacity, digits);
}

// The message count after one more layer: a sum beyond the 32-bit range,
// or a negative one, starts again at 0.
int32_t NextCount(int32_t count) {
    int64_t next = static_cast<int64_t>(count) + 1;
    return (next < 0 || next > kInt32Max) ? 0 : static_cast<int32_t>(next);
}

// target[i] ^= source[i] for count bytes, eight at a time (the two blocks
// never overlap).
void XorInto(uint8_t *target, const uint8_t *source, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, target + i, 8);
        std::memcpy(&b, source + i, 8);
        a ^= b;
        std::memcpy(target + i, &a, 8);
    }
    for (; i < count; ++i) target[i] ^= source[i];
}

// Writes the 224 header bytes at the start of the open key file and puts
// them on stable storage.
StatusCode WriteKeyHeader(EngineFile *keyFile, const uint8_t *header) {
    StatusCode status = keyFile->Seek(0);
    if (status == kOk) status = keyFile->Write(header, kKeyHeaderSize);
    if (status == kOk) status = keyFile->Flush();
    return status;
}

// The checks of a key file header before any key byte is read: -8 for a
// key length or position out of range (key byte k lies at file offset
// 224 + k, which a 32-bit seek must reach), then, when enciphering, -6 for
// a version other than 1 (a layer carries the key file's header, and only
// version 1 layers are deciphered: one made with this key could never be
// read).
StatusCode CheckHeader(const KeyHeader &header, int64_t position, bool enciphering) {
    const int64_t keyLength = header.keyLength;
    if (keyLength <= 0 || keyLength > kInt32Max - kKeyHeaderSize || position < 0 ||
        position >= keyLength) {
        return kBadKeyPosition;
    }
    if (enciphering && header.version != 1) return kBadHeaderVersion;
    return kOk;
}

// Opens the key file for a read-modify-write and takes its lock; the
// caller closes it (which releases the lock) on every way out.
StatusCode OpenLocked(EngineFile *keyFile) {
    StatusCode status = keyFile->Open(OpenReadWrite);
    if (status == kOk) status = keyFile->LockExclusive();
    return status;
}

StatusCode ReadStoredHeader(EngineFile *keyFile, uint8_t *buffer) {
    StatusCode status = keyFile->Seek(0);
    if (status == kOk) status = keyFile->Read(buffer, kKeyHeaderSize);
    return status;
}

}  // namespace

LayerKeyFile::LayerKeyFile(SystemServices *services, const KeyHeader &header)
    : file_(services->KeyFileForHeader(&header)) {}

LayerKeyFile::~LayerKeyFile() {
    if (file_ == nullptr) return;
    file_->Release();
    delete file_;
}

bool LayerKeyFile::Present() const { return file_ != nullptr && file_->Exists() == kOk; }

StatusCode MessageCipher::SetServices(SystemServices *services) {
    services_ = services;
    return kOk;
}

StatusCode MessageCipher::Release() { return kOk; }

StatusCode MessageCipher::MakeTag(const uint8_t *, uint32_t, uint8_t **outBlock, int32_t *outLength,
                                  char *text) {
    static const char kTag[] = "KESTOR";
    *outBlock = static_cast<uint8_t *>(services_->Allocate(20));
    if (*outBlock == nullptr) return kNoMemory;
    *outLength = 10;
    std::memcpy(text, kTag, sizeof kTag);
    services_->Copy(kTag, *outBlock, 6);
    return kOk;
}

void MessageCipher::HeaderToHost(uint8_t *header) {
    if (services_->IsLittleEndian() != 1) return;
    for (size_t offset : kNumericFields) services_->Swap32(header + offset);
}

void MessageCipher::HeaderToFile(uint8_t *header) { HeaderToHost(header); }

StatusCode MessageCipher::ReadKeyStream(uint8_t *buffer, uint32_t count, EngineFile *keyFile,
                                        int32_t start, int32_t commit) {
    if (buffer == nullptr) return kGeneralFailure;
    return ReadHeaderAndStream(buffer, buffer + kKeyHeaderSize, count, keyFile, start, commit);
}

StatusCode MessageCipher::ReadHeaderAndStream(uint8_t *buffer, uint8_t *stream, uint32_t count,
                                              EngineFile *keyFile, int32_t start, int32_t commit) {
    if (buffer == nullptr || keyFile == nullptr) return kGeneralFailure;
    // Enciphering works on one descriptor, locked from reading the header
    // to writing it back and flushing it; Close releases the lock.
    StatusCode status = commit ? OpenLocked(keyFile) : keyFile->Open(OpenRead);
    auto close = OnScopeExit([&] { keyFile->Close(); });
    if (status != kOk) return status;
    status = ReadStoredHeader(keyFile, buffer);
    if (status != kOk) return status;
    uint8_t asStored[kKeyHeaderSize];
    std::memcpy(asStored, buffer, sizeof asStored);
    HeaderToHost(buffer);
    KeyHeader header;
    std::memcpy(&header, buffer, sizeof header);
    int64_t position = commit ? header.position : start;

    status = CheckHeader(header, position, commit != 0);
    if (status == kOk && stream != nullptr) {
        status = ReadStream(keyFile, header, stream, count, &position);
    } else if (status == kOk) {
        position = (position + count) % header.keyLength;
    }
    if (status == kOk && commit) {
        header.messageCount = NextCount(header.messageCount);
        status = CommitHeader(keyFile, header, position, asStored);
    }
    if (status == kOk && commit) status = keyFile->Close();

    // The header handed back holds the stored position (the stream's start
    // when committing) and, committing, the new count.
    std::memcpy(buffer, &header, sizeof header);
    HeaderToFile(buffer);
    return status;
}

StatusCode MessageCipher::ReadStream(EngineFile *keyFile, const KeyHeader &header, uint8_t *stream,
                                     uint32_t count, int64_t *position) {
    const int64_t keyLength = header.keyLength;
    uint8_t *next = stream;
    uint64_t remaining = count;
    while (remaining > 0) {
        StatusCode status = keyFile->Seek(static_cast<int32_t>(kKeyHeaderSize + *position));
        if (status != kOk) return status;
        int64_t chunk = keyLength - *position;
        if (static_cast<uint64_t>(chunk) > remaining) chunk = static_cast<int64_t>(remaining);
        status = keyFile->Read(next, static_cast<int32_t>(chunk));
        if (status != kOk) return status;
        next += chunk;
        remaining -= static_cast<uint64_t>(chunk);
        *position += chunk;
        if (*position == keyLength) *position = 0;
    }
    return kOk;
}

StatusCode MessageCipher::CommitHeader(EngineFile *keyFile, KeyHeader header, int64_t position,
                                       const uint8_t *asStored) {
    header.position = static_cast<int32_t>(position);
    uint8_t stored[kKeyHeaderSize];
    std::memcpy(stored, &header, sizeof stored);
    HeaderToFile(stored);
    // The layer leaves only once the new header is on stable storage:
    // after a crash the key file never points back at key bytes that a
    // layer already handed out used.
    const StatusCode status = WriteKeyHeader(keyFile, stored);
    // A write cut short (a full disk, a file-size limit) may have changed a
    // first part of the header: put back the bytes it held, so that the key
    // file is as it was rather than torn.
    if (status != kOk) WriteKeyHeader(keyFile, asStored);
    return status;
}

StatusCode MessageCipher::CheckKeyFile(EngineFile *keyFile, uint32_t count) {
    if (keyFile == nullptr) return kGeneralFailure;
    StatusCode status = OpenLocked(keyFile);
    auto close = OnScopeExit([&] { keyFile->Close(); });
    if (status != kOk) return status;
    uint8_t buffer[kKeyHeaderSize];
    status = ReadStoredHeader(keyFile, buffer);
    if (status != kOk) return status;
    HeaderToHost(buffer);
    KeyHeader header;
    std::memcpy(&header, buffer, sizeof header);
    status = CheckHeader(header, header.position, true);
    if (status != kOk) return status;
    // The stream of count bytes reads key bytes up to position + count, or
    // to the end of the key when it wraps: a file that ends before that
    // would fail the read, as it fails here. A size that cannot be told is
    // left to the read itself.
    int32_t size = 0;
    if (count > 0 && keyFile->GetSize(&size) == kOk) {
        const int64_t lastRead = static_cast<int64_t>(header.position) + count;
        const int64_t needed =
            kKeyHeaderSize + (lastRead < header.keyLength ? lastRead : int64_t{header.keyLength});
        if (size < needed) return kGeneralFailure;
    }
    return keyFile->Close();
}

StatusCode MessageCipher::Encrypt(const uint8_t *data, uint32_t length, uint8_t **outBlock,
                                  int32_t *outLength, EngineFile *keyFile) {
    *outBlock = nullptr;
    *outLength = 0;
    if (data == nullptr && length > 0) return kGeneralFailure;
    const int64_t total = static_cast<int64_t>(length) + kKeyHeaderSize;
    if (total > kInt32Max) return kNoMemory;
    // The header and the key stream fill the block; only a failed read
    // leaves it to be filled with spaces, as Allocate makes it.
    uint8_t *block =
        static_cast<uint8_t *>(services_->AllocateForOverwrite(static_cast<int32_t>(total)));
    if (block == nullptr) return kNoMemory;
    *outLength = static_cast<int32_t>(total);

    const StatusCode status = ReadKeyStream(block, length, keyFile, 0, 1);
    if (status != kOk) std::memset(block, ' ', static_cast<size_t>(total));
    XorInto(block + kKeyHeaderSize, data, length);
    *outBlock = block;
    return status;
}

StatusCode MessageCipher::Decrypt(const uint8_t *data, uint32_t length, uint8_t **outBlock,
                                  int32_t *outLength) {
    *outBlock = nullptr;
    *outLength = 0;
    if (data == nullptr || length < static_cast<uint32_t>(kKeyHeaderSize)) return kShortLayerInput;
    if (length > static_cast<uint64_t>(kInt32Max)) return kNoMemory;

    // The header is converted in a copy: the caller's layer stays as given.
    KeyHeader header;
    const StatusCode checked = ReadDecipherableHeader(data, &header);
    if (checked != kOk) return checked;

    LayerKeyFile keyFile(services_, header);

    const int32_t plainLength = static_cast<int32_t>(length) - kKeyHeaderSize;
    uint8_t *plain = nullptr;
    if (plainLength > 0) {
        plain = static_cast<uint8_t *>(services_->AllocateForOverwrite(plainLength));
        if (plain == nullptr) return kNoMemory;
    }
    *outBlock = plain;
    *outLength = plainLength;
    // Only a success writes the plain block; a failure hands it back filled
    // with spaces, as Allocate makes it.
    StatusCode status = kOk;
    auto spacesOnFailure = OnScopeExit([&] {
        if (status != kOk && plain != nullptr) std::memset(plain, ' ', plainLength);
    });

    if (!keyFile.Present()) return status = kKeyFileMissing;
    return status =
               DecipherData(header, data, plain, static_cast<uint32_t>(plainLength), keyFile.get());
}

StatusCode MessageCipher::ReadLayerHeader(const uint8_t *data, uint32_t length, KeyHeader *header) {
    if (data == nullptr || length < static_cast<uint32_t>(kKeyHeaderSize)) return kBadArmour;
    std::memcpy(header, data, sizeof *header);
    HeaderToHost(reinterpret_cast<uint8_t *>(header));
    return kOk;
}

StatusCode MessageCipher::ReadDecipherableHeader(const uint8_t *layer, KeyHeader *header) {
    ReadLayerHeader(layer, kKeyHeaderSize, header);
    return header->version == 1 ? kOk : kBadHeaderVersion;
}

StatusCode MessageCipher::DecipherData(const KeyHeader &header, const uint8_t *data, uint8_t *plain,
                                       uint32_t count, EngineFile *keyFile) {
    // The key stream goes straight into the plain block and the layer's
    // bytes are combined into it there.
    uint8_t keyHeader[kKeyHeaderSize];
    const StatusCode status =
        ReadHeaderAndStream(keyHeader, plain, count, keyFile, header.position, 0);
    if (status == kOk) XorInto(plain, data + kKeyHeaderSize, count);
    return status;
}

StatusCode MessageCipher::AdvanceKeyFile(EngineFile *keyFile, uint32_t count, uint8_t *header) {
    return ReadHeaderAndStream(header, nullptr, count, keyFile, 0, 1);
}

StatusCode MessageCipher::OpenKeyStream(EngineFile *keyFile, int64_t start, KeyHeader *header) {
    if (keyFile == nullptr) return kGeneralFailure;
    StatusCode status = keyFile->Open(OpenRead);
    uint8_t buffer[kKeyHeaderSize];
    if (status == kOk) status = ReadStoredHeader(keyFile, buffer);
    if (status == kOk) {
        HeaderToHost(buffer);
        std::memcpy(header, buffer, sizeof *header);
        status = CheckHeader(*header, start, false);
    }
    if (status != kOk) keyFile->Close();
    return status;
}

StatusCode MessageCipher::ReadKeyPiece(EngineFile *keyFile, const KeyHeader &header,
                                       int64_t *position, uint8_t *piece, uint32_t count) {
    return ReadStream(keyFile, header, piece, count, position);
}

StatusCode MessageCipher::ReadKeyHeader(uint8_t *header, EngineFile *keyFile) {
    if (header == nullptr || keyFile == nullptr) return kGeneralFailure;
    StatusCode status = keyFile->Open(OpenRead);
    if (status != kOk) return status;
    status = keyFile->Seek(0);
    if (status == kOk) status = keyFile->Read(header, kKeyHeaderSize);
    if (status == kOk) HeaderToHost(header);
    keyFile->Close();
    return status;
}

StatusCode MessageCipher::GetKeyComment(char *text, EngineFile *keyFile) {
    KeyHeader header;
    const StatusCode status = ReadKeyHeader(reinterpret_cast<uint8_t *>(&header), keyFile);
    FormatKeyComment(text, status == kOk ? &header : nullptr);
    return status;
}

void MessageCipher::LayerComment(char *text, const uint8_t *layer) {
    KeyHeader header;
    std::memcpy(&header, layer, sizeof header);
    HeaderToHost(reinterpret_cast<uint8_t *>(&header));
    FormatKeyComment(text, &header);
}

void MessageCipher::FormatKeyComment(char *text, const KeyHeader *header) {
    constexpr size_t kCapacity = 256;
    const char *lineEnd = services_->LineEnd();
    text[0] = '\0';
    if (header == nullptr || header->nameLength <= 0) {
        AppendText(text, kCapacity, "Erreur Clef");
        AppendText(text, kCapacity, lineEnd);
        return;
    }
    AppendText(text, kCapacity, "$VELMARIX initial, clef v");
    AppendInteger(services_, text, kCapacity, header->version);
    AppendText(text, kCapacity, " ");
    AppendText(text, kCapacity, header->name,
               header->nameLength < kNameCapacity ? static_cast<size_t>(header->nameLength)
                                                  : sizeof(KeyHeader::name));
    AppendText(text, kCapacity, ".");
    AppendInteger(services_, text, kCapacity, static_cast<int64_t>(header->year) - 1900);
    AppendText(text, kCapacity, " MID ");
    AppendInteger(services_, text, kCapacity, header->messageCount);
    AppendText(text, kCapacity, lineEnd);
}

StatusCode MessageCipher::GetLayerKeyName(const uint8_t *data, uint32_t length, char *name) {
    if (data == nullptr || length < static_cast<uint32_t>(kKeyHeaderSize)) return kShortLayerInput;
    KeyHeader header;
    std::memcpy(&header, data, sizeof header);
    HeaderToHost(reinterpret_cast<uint8_t *>(&header));
    int32_t count = header.nameLength;
    if (count < 0) count = 0;
    if (count > kNameCapacity) count = kNameCapacity;
    std::memcpy(name, header.name, static_cast<size_t>(count));
    name[count] = '\0';
    return kOk;
}

}  // namespace velmarix
