#include "engine/attachment/container_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "engine/cipher/crypt_cores.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/scope_exit.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/owned_block.h"
#include "engine/services/system_services.h"

namespace velmarix {

namespace {

constexpr int64_t kTwoHeaders = 2 * kKeyHeaderSize;
// Bytes deciphered at a time: the fields and names of many small files
// come in one piece.
constexpr int64_t kPiece = 64 * 1024;

// One layer's key: the file a layer header names, the stream's start and
// the key's length.
struct LayerKey {
    std::optional<LayerKeyFile> file;
    int64_t start = 0;
    int64_t length = 0;
};

// The attachment file's own bytes, read where they are needed.
class AttachmentFile : public ContainerSource {
public:
    ~AttachmentFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool Open(const std::string &path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return false;
        length_ = std::ftell(file_);
        return length_ >= 0;
    }
    int64_t Length() const override { return length_; }
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        return offset >= 0 && count <= length_ - offset &&
               std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(out, 1, static_cast<size_t>(count), file_) == static_cast<size_t>(count);
    }

private:
    std::FILE *file_ = nullptr;
    int64_t length_ = -1;
};

// An attachment file's bytes already in memory.
class HeldBytes : public ContainerSource {
public:
    HeldBytes(const uint8_t *data, int64_t length) : data_(data), length_(length) {}
    int64_t Length() const override { return length_; }
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        if (offset < 0 || count < 0 || count > length_ - offset) return false;
        if (count > 0) std::memcpy(out, data_ + offset, static_cast<size_t>(count));
        return true;
    }

private:
    const uint8_t *data_;
    int64_t length_;
};

// Deciphers pieces of the innermost of two layers. Each piece is the file's
// bytes XOR the outer key stream XOR the inner key stream at that place.
class LayeredBytes : public ContainerSource {
public:
    LayeredBytes(WinSystemServices *services, ContainerSource *file)
        : services_(services), file_(file) {
        cipher_.SetServices(services);
    }

    // Finds both keys and deciphers the inner header; as deciphering the
    // layers would answer (-23: the file cannot be read).
    StatusCode Open() {
        if (file_->Length() < kTwoHeaders) return kBadArmour;
        length_ = file_->Length() - kTwoHeaders;
        uint8_t headers[kTwoHeaders];
        if (!file_->Read(0, headers, kTwoHeaders)) return kShortSourceRead;
        StatusCode status = FindKey(headers, &outer_);
        if (status != kOk) return status;
        uint8_t inner[kKeyHeaderSize];
        status = Stream(outer_, 0, kKeyHeaderSize, inner);
        if (status != kOk) return status;
        for (int32_t i = 0; i < kKeyHeaderSize; ++i) inner[i] ^= headers[kKeyHeaderSize + i];
        return FindKey(inner, &inner_);
    }

    // Releases and deletes the key files.
    void Close() {
        outer_.file.reset();
        inner_.file.reset();
        cipher_.Release();
    }

    int64_t Length() const override { return length_; }

    // count bytes of the innermost at offset; false past its end or when a
    // key stream cannot be read.
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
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
    // found and checked by deciphering's own steps: the header read as
    // Decrypt reads it, the key file it names, and an empty key stream read
    // from the header's position (the key file's header and its key length
    // and position checks).
    StatusCode FindKey(const uint8_t *layerHeader, LayerKey *key) {
        KeyHeader header;
        StatusCode status = cipher_.ReadDecipherableHeader(layerHeader, &header);
        if (status != kOk) return status;
        key->file.emplace(services_, header);
        if (!key->file->Present()) return kKeyFileMissing;
        uint8_t stored[kKeyHeaderSize];
        status = cipher_.ReadKeyStream(stored, 0, key->file->get(), header.position, 0);
        if (status != kOk) return status;
        KeyHeader keyHeader;
        cipher_.ReadLayerHeader(stored, kKeyHeaderSize, &keyHeader);
        key->start = header.position;
        key->length = keyHeader.keyLength;
        return kOk;
    }

    // count bytes of key's stream from `offset` bytes past its start.
    StatusCode Stream(const LayerKey &key, int64_t offset, int64_t count, uint8_t *out) {
        work_.resize(static_cast<size_t>(kKeyHeaderSize + count));
        const int64_t start = (key.start + offset) % key.length;
        const StatusCode status =
            cipher_.ReadKeyStream(work_.data(), static_cast<uint32_t>(count), key.file->get(),
                                  static_cast<int32_t>(start), 0);
        if (status == kOk) {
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
            Stream(outer_, kKeyHeaderSize + offset, count, outerStream_.data()) != kOk ||
            Stream(inner_, offset, count, innerStream_.data()) != kOk) {
            piece_.clear();
            return false;
        }
        for (int64_t i = 0; i < count; ++i) piece_[i] ^= outerStream_[i] ^ innerStream_[i];
        pieceStart_ = offset;
        return true;
    }

    WinSystemServices *services_;
    ContainerSource *file_;
    MessageCipher cipher_;
    int64_t length_ = 0;
    LayerKey outer_, inner_;
    std::vector<uint8_t> piece_, work_, outerStream_, innerStream_;
    int64_t pieceStart_ = 0;
};

// The index's texts and the deciphered pieces are standard containers: a
// refused allocation among them is answered as -7, never thrown at the
// caller.
template <typename Work>
StatusCode NoThrow(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}

// Opens the two layers around the bytes of file with the keys of
// keysFolder and hands the services and the innermost to use; -1 when the
// key folder cannot be given to the services, else the layers' status or
// use's.
template <typename Use>
StatusCode WithInnermost(ContainerSource *file, const std::string &keysFolder, Use use) {
    WinSystemServices services;
    services.Initialize(0);
    if (services.SetKeyFolder(keysFolder.c_str()) != kOk) return kGeneralFailure;
    LayeredBytes layered(&services, file);
    auto closeLayers = OnScopeExit([&] { layered.Close(); });
    return NoThrow([&]() -> StatusCode {
        const StatusCode status = layered.Open();
        if (status != kOk) return status;
        return use(&services, &layered);
    });
}

// Hands a new codec, reset to services, to fill: then copies what the
// filled codec holds into index and hands it to more (with the codec),
// whose status is the answer; -73 when the container holds no files. On
// any status but 0 index holds no files.
template <typename Fill, typename More>
StatusCode WithFilledCodec(SystemServices *services, ContainerIndex *index, Fill fill, More more) {
    index->files.clear();
    auto *codec = new (std::nothrow) ContainerCodec;
    if (codec == nullptr) return kNoMemory;
    auto deleteCodec = OnScopeExit([&] {
        codec->FreeFiles();
        delete codec;
    });
    codec->Reset(services);
    const StatusCode status = NoThrow([&]() -> StatusCode {
        const StatusCode filled = fill(codec);
        if (filled != kOk) return filled;
        index->format = codec->Format();
        char userName[kUserNameFieldSize];
        codec->GetUserName(userName);
        index->userName = userName;
        index->recipients = codec->Recipients();
        for (int32_t i = 0; i < codec->GetFileCount(); ++i) {
            index->files.push_back({codec->GetFileName(i), codec->StoredLength(i)});
        }
        const StatusCode further = more(codec);
        if (further != kOk) return further;
        return index->files.empty() ? kNoFiles : kOk;
    });
    if (status != kOk) index->files.clear();
    return status;
}

// Each file's own length, the files expanded one at a time into the
// codec's one block as loading the whole container would expand them: a
// refused block (-7) ends the walk, a file that does not expand leaves
// its length unknown and its status (the first such) the answer.
StatusCode ReadFileLengths(ContainerCodec *codec, ContainerIndex *index) {
    StatusCode status = kOk;
    for (int32_t i = 0; i < codec->GetFileCount(); ++i) {
        const uint8_t *data = nullptr;
        int32_t length = 0;
        const StatusCode expanded = codec->ExpandFile(i, &data, &length);
        if (expanded == kNoMemory) return expanded;
        if (expanded == kOk) {
            index->files[static_cast<size_t>(i)].length = length;
        } else if (status == kOk) {
            status = expanded;
        }
    }
    return status;
}

}  // namespace

StatusCode IndexContainer(SystemServices *services, ContainerSource *bytes, ContainerIndex *index) {
    return WithFilledCodec(
        services, index, [&](ContainerCodec *codec) { return codec->IndexNames(bytes); },
        [](ContainerCodec *) { return kOk; });
}

StatusCode ReadAttachmentContents(const uint8_t *bytes, int64_t length,
                                  const std::string &keysFolder, ContainerIndex *contents) {
    contents->files.clear();
    if (length > INT32_MAX) return kSourceTooLarge;
    WinSystemServices services;
    services.Initialize(0);
    OwnedBlock<uint8_t> plain(&services);
    const StatusCode status = decrypterbinaireMem2(bytes, static_cast<int32_t>(length), &plain.data,
                                                   &plain.length, keysFolder.c_str(), 0);
    if (status != kOk) return status;
    return WithFilledCodec(
        &services, contents,
        [&](ContainerCodec *codec) { return codec->Index(plain.data, plain.length); },
        [&](ContainerCodec *codec) { return ReadFileLengths(codec, contents); });
}

StatusCode IndexAttachmentFile(const std::string &path, const std::string &keysFolder,
                               ContainerIndex *index) {
    index->files.clear();
    AttachmentFile file;
    if (!file.Open(path)) return kFileNotFound;
    const StatusCode status =
        WithInnermost(&file, keysFolder, [&](SystemServices *services, ContainerSource *innermost) {
            return IndexContainer(services, innermost, index);
        });
    if (status != kOk) index->files.clear();
    return status;
}

StatusCode ReadInnermostStart(const uint8_t *layers, int64_t length, const std::string &keysFolder,
                              int64_t count, std::vector<uint8_t> *start,
                              int64_t *innermostLength) {
    start->clear();
    *innermostLength = 0;
    HeldBytes held(layers, layers == nullptr ? 0 : length);
    const StatusCode status =
        WithInnermost(&held, keysFolder, [&](SystemServices *, ContainerSource *innermost) {
            const int64_t total = innermost->Length();
            start->resize(static_cast<size_t>(std::min(std::max<int64_t>(count, 0), total)));
            if (!innermost->Read(0, start->data(), static_cast<int64_t>(start->size()))) {
                return kShortSourceRead;
            }
            *innermostLength = total;
            return kOk;
        });
    if (status != kOk) start->clear();
    return status;
}

}  // namespace velmarix
