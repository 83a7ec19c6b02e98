#include "cli/container_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/attachment/container_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/system_services.h"

namespace velmarix {
namespace cli {

using velmarix::KeyHeader;
using velmarix::kKeyHeaderSize;
using velmarix::StatusCode;

namespace {

constexpr int64_t kTwoHeaders = 2 * kKeyHeaderSize;
// Bytes deciphered at a time: the fields and names of many small files
// come in one piece.
constexpr int64_t kPiece = 64 * 1024;

// One layer's key: the file a layer header names, the stream's start and
// the key's length.
struct LayerKey {
    velmarix::EngineFile *file = nullptr;
    int64_t start = 0;
    int64_t length = 0;
};

// The attachment file's own bytes, read where they are needed.
class FileBytes {
public:
    ~FileBytes() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool Open(const std::string &path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return false;
        length_ = std::ftell(file_);
        return length_ >= 0;
    }
    int64_t Length() const { return length_; }
    bool Read(int64_t offset, uint8_t *out, int64_t count) {
        return offset >= 0 && count <= length_ - offset &&
               std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(out, 1, static_cast<size_t>(count), file_) == static_cast<size_t>(count);
    }

private:
    std::FILE *file_ = nullptr;
    int64_t length_ = -1;
};

// Deciphers pieces of the innermost of two layers. Each piece is the file's
// bytes XOR the outer key stream XOR the inner key stream at that place.
class LayeredBytes {
public:
    LayeredBytes(velmarix::WinSystemServices *services, FileBytes *file)
        : services_(services), file_(file) {
        cipher_.SetServices(services);
    }

    // Finds both keys and deciphers the inner header; as deciphering the
    // layers would answer (-23: the file cannot be read).
    StatusCode Open() {
        if (file_->Length() < kTwoHeaders) return velmarix::kBadArmour;
        length_ = file_->Length() - kTwoHeaders;
        uint8_t headers[kTwoHeaders];
        if (!file_->Read(0, headers, kTwoHeaders)) return velmarix::kShortSourceRead;
        StatusCode status = FindKey(headers, &outer_);
        if (status != velmarix::kOk) return status;
        uint8_t inner[kKeyHeaderSize];
        status = Stream(outer_, 0, kKeyHeaderSize, inner);
        if (status != velmarix::kOk) return status;
        for (int32_t i = 0; i < kKeyHeaderSize; ++i) inner[i] ^= headers[kKeyHeaderSize + i];
        return FindKey(inner, &inner_);
    }

    // Releases and deletes the key files.
    void Close() {
        for (LayerKey *key : {&outer_, &inner_}) {
            if (key->file == nullptr) continue;
            key->file->Release();
            delete key->file;
            key->file = nullptr;
        }
        cipher_.Release();
    }

    int64_t Length() const { return length_; }

    // count bytes of the innermost at offset; false past its end or when a
    // key stream cannot be read.
    bool Read(int64_t offset, uint8_t *out, int64_t count) {
        if (offset < 0 || count < 0 || count > length_ - offset) return false;
        while (count > 0) {
            const bool held =
                offset >= pieceStart_ && offset < pieceStart_ + static_cast<int64_t>(piece_.size());
            if (!held && !Decipher(offset, std::max(count, kPiece))) return false;
            const int64_t at = offset - pieceStart_;
            const int64_t n = std::min(count, static_cast<int64_t>(piece_.size()) - at);
            std::memcpy(out, piece_.data() + at, static_cast<size_t>(n));
            out += n;
            offset += n;
            count -= n;
        }
        return true;
    }

private:
    // The key file a layer header names, its start position and length,
    // checked as deciphering checks them.
    StatusCode FindKey(const uint8_t *layerHeader, LayerKey *key) {
        KeyHeader header;
        std::memcpy(&header, layerHeader, sizeof header);
        cipher_.HeaderToHost(reinterpret_cast<uint8_t *>(&header));
        if (header.version != 1) return velmarix::kBadHeaderVersion;
        key->file = services_->KeyFileForHeader(&header);
        if (key->file == nullptr || key->file->Exists() != velmarix::kOk) {
            return velmarix::kKeyFileMissing;
        }
        KeyHeader stored;
        const StatusCode status =
            cipher_.ReadKeyHeader(reinterpret_cast<uint8_t *>(&stored), key->file);
        if (status != velmarix::kOk) return status;
        key->start = header.position;
        key->length = stored.keyLength;
        if (key->length <= 0 || key->start < 0 || key->start >= key->length) {
            return velmarix::kBadKeyPosition;
        }
        return velmarix::kOk;
    }

    // count bytes of key's stream from `offset` bytes past its start.
    StatusCode Stream(const LayerKey &key, int64_t offset, int64_t count, uint8_t *out) {
        work_.resize(static_cast<size_t>(kKeyHeaderSize + count));
        const int64_t start = (key.start + offset) % key.length;
        const StatusCode status = cipher_.ReadKeyStream(work_.data(), static_cast<uint32_t>(count),
                                                        key.file, static_cast<int32_t>(start), 0);
        if (status == velmarix::kOk) {
            std::memcpy(out, work_.data() + kKeyHeaderSize, static_cast<size_t>(count));
        }
        return status;
    }

    bool Decipher(int64_t offset, int64_t count) {
        count = std::min(count, length_ - offset);
        piece_.resize(static_cast<size_t>(count));
        outerStream_.resize(static_cast<size_t>(count));
        innerStream_.resize(static_cast<size_t>(count));
        if (!file_->Read(kTwoHeaders + offset, piece_.data(), count) ||
            Stream(outer_, kKeyHeaderSize + offset, count, outerStream_.data()) != velmarix::kOk ||
            Stream(inner_, offset, count, innerStream_.data()) != velmarix::kOk) {
            piece_.clear();
            return false;
        }
        for (int64_t i = 0; i < count; ++i) piece_[i] ^= outerStream_[i] ^ innerStream_[i];
        pieceStart_ = offset;
        return true;
    }

    velmarix::WinSystemServices *services_;
    FileBytes *file_;
    velmarix::MessageCipher cipher_;
    int64_t length_ = 0;
    LayerKey outer_, inner_;
    std::vector<uint8_t> piece_, work_, outerStream_, innerStream_;
    int64_t pieceStart_ = 0;
};

// Walks the container's fields as loading it does, skipping each file's
// stored bytes.
StatusCode WalkNames(velmarix::WinSystemServices &services, velmarix::ContainerCodec &codec,
                     LayeredBytes &bytes, std::vector<std::string> *names) {
    const int64_t length = bytes.Length();
    constexpr int32_t kSpan = velmarix::kContainerMagicSearchSpan;
    uint8_t head[kSpan];
    if (length <= kSpan) return velmarix::kNoFiles;
    if (!bytes.Read(0, head, kSpan)) return velmarix::kShortSourceRead;
    const int32_t magic = services.FindFirst(head, kSpan, velmarix::kContainerMagic);
    if (magic < 0) return velmarix::kNoFiles;

    int64_t cursor = magic + velmarix::kContainerMagicLength;
    auto take = [&](void *out, int64_t count) {
        if (!bytes.Read(cursor, static_cast<uint8_t *>(out), count)) return false;
        cursor += count;
        return true;
    };
    auto takeWord = [&](uint32_t *value) {
        if (!take(value, 4)) return false;
        services.Swap32(value);
        return true;
    };
    uint32_t word = 0;
    uint8_t userName[velmarix::kUserNameFieldSize];
    if (!takeWord(&word) || !take(userName, sizeof userName) || !takeWord(&word)) {
        return velmarix::kShortSourceRead;
    }
    if (word >= static_cast<uint32_t>(velmarix::kRecipientsFieldSize)) return velmarix::kNoFiles;
    cursor += word;  // the recipients text
    uint32_t count = 0;
    if (cursor > length || !takeWord(&count)) return velmarix::kShortSourceRead;
    if (count > static_cast<uint32_t>(velmarix::kContainerMaxFiles)) {
        return velmarix::kShortSourceRead;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[velmarix::kPackedFileInfoSize];
        uint32_t nameLength = 0;
        if (!take(record, sizeof record) || !takeWord(&nameLength) ||
            nameLength > static_cast<uint64_t>(length - cursor)) {
            return velmarix::kShortSourceRead;
        }
        std::string name(nameLength, '\0');
        if (!take(&name[0], nameLength)) return velmarix::kShortSourceRead;
        // A stored name ends at its first zero byte, as the codec holds it.
        name.resize(std::strlen(name.c_str()));
        velmarix::FileInfo info;
        codec.UnpackFileInfo(record, &info);
        codec.SwapFileInfo(&info);
        if (info.storedLength > static_cast<uint64_t>(length - cursor)) {
            return velmarix::kShortSourceRead;
        }
        cursor += info.storedLength;
        names->push_back(std::move(name));
    }
    return names->empty() ? velmarix::kNoFiles : velmarix::kOk;
}

}  // namespace

StatusCode ReadStoredNames(const std::string &path, const std::string &keysFolder,
                           std::vector<std::string> *names) {
    names->clear();
    FileBytes file;
    if (!file.Open(path)) return velmarix::kFileNotFound;
    velmarix::WinSystemServices services;
    services.Initialize(0);
    if (services.SetKeyFolder(keysFolder.c_str()) != velmarix::kOk) {
        return velmarix::kGeneralFailure;
    }
    auto *codec = new velmarix::ContainerCodec;
    codec->Reset(&services);
    LayeredBytes layered(&services, &file);
    StatusCode status = layered.Open();
    if (status == velmarix::kOk) status = WalkNames(services, *codec, layered, names);
    layered.Close();
    delete codec;
    if (status != velmarix::kOk) names->clear();
    return status;
}

}  // namespace cli
}  // namespace velmarix
