#include "engine/cipher/two_layers.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/services/attached_object.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/owned_block.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"
#include "engine/services/trace_lines.h"
#include "names/received_name.h"

namespace velmarix {

namespace {

constexpr char kMasterKeyName[] = "Master";

// Trace lines of one enciphering layer, printed by the crypt core.
struct LayerTrace {
    const char *keyLine;     // with the key file's path
    const char *lengthLine;  // with the layer's length, after success
    const char *failLine;    // after a failed Encrypt, or null
};

constexpr LayerTrace kMasterTrace = {"Master Key: %s\n", "Crypt datalen2: %d\n",
                                     "VELMARIX ERR - Crypt (Master) failed \n\r"};
constexpr LayerTrace kUserTrace = {"User Key: %s\n", "Crypt datalen: %d\n", nullptr};

// A key file of the job, checked before any layer is made.
struct JobKey {
    explicit JobKey(WinSystemServices *services) : file(services, kNoMemory) {}
    AttachedObject<StdioFile> file;
};

// Makes the key file object keyFolder + "Clefs" + keyName + "." + suffix
// and checks it for a layer of count bytes: -43 when it does not exist,
// else MessageCipher::CheckKeyFile's status.
StatusCode PrepareKey(MessageCipher *cipher, JobKey *key, const char *keyFolder,
                      const char *keyName, const char *suffix, uint32_t count,
                      const LayerTrace &lines, const TraceLines &trace) {
    if (key->file.status() != kOk) return key->file.status();
    StdioFile *file = key->file.get();
    if (SetKeyFilePath(file, keyFolder, keyName, suffix) != kOk) return kGeneralFailure;
    if (file->Exists() != kOk) {
        trace.Line(lines.keyLine, file->path);
        return kFileNotFound;
    }
    const StatusCode status = cipher->CheckKeyFile(file, count);
    if (status != kOk) {
        trace.Line(lines.keyLine, file->path);
        if (lines.failLine != nullptr) trace.Text(lines.failLine);
    }
    return status;
}

// keyFolder + "Clefs" separator + keyName + "." + suffix into a path
// buffer; false when it does not fit.
bool BuildKeyPath(char (&path)[kPathBufferSize], const char *keyFolder, const char *keyName,
                  const char *suffix) {
    const char *parts[] = {keyFolder, platform::kKeySubFolder, keyName, ".", suffix};
    size_t used = 0;
    for (const char *part : parts) {
        const size_t count = std::strlen(part);
        if (count >= sizeof path - used) return false;
        std::memcpy(path + used, part, count);
        used += count;
    }
    path[used] = '\0';
    return true;
}

// Key bytes are read and combined this many at a time: the pieces of both
// layers stay in the cache while the data passes once.
constexpr uint32_t kPieceSize = 256 * 1024;

// The layer whose status a two-layer job answers; kOutside: neither, the
// plain bytes or the place the layers go failed (the layers count as made).
enum class Layer { kMaster, kUser, kOutside };

// Where a streamed pass takes its plain bytes and puts the layers; null
// for a pass in memory.
struct Flow {
    PlainSource *source;
    LayerSink *sink;
};

// The key stream pieces of one pass, in one block: master then user.
struct Pieces {
    explicit Pieces(SystemServices *services) : services(services), block(services) {}
    // Pieces for a pass over count bytes, each of them able to hold a layer
    // header, and one for the data when it is streamed; -7 when the block
    // cannot be had.
    StatusCode Make(uint32_t count, const Flow *flow) {
        size = count < kPieceSize ? count : kPieceSize;
        if (size < static_cast<uint32_t>(kKeyHeaderSize)) size = kKeyHeaderSize;
        const int32_t total = static_cast<int32_t>((flow != nullptr ? 3 : 2) * size);
        block.data = static_cast<uint8_t *>(services->AllocateForOverwrite(total));
        if (block.data == nullptr) return kNoMemory;
        block.length = total;
        return kOk;
    }
    uint8_t *master() const { return block.data; }
    uint8_t *user() const { return block.data + size; }
    uint8_t *data() const { return block.data + 2 * size; }

    SystemServices *services;
    OwnedBlock<uint8_t> block;
    uint32_t size = 0;
};

// One layer's key stream, read piece by piece from its key file, which is
// closed when the stream goes.
class KeyStream {
public:
    KeyStream(MessageCipher *cipher, EngineFile *file) : cipher_(cipher), file_(file) {}
    ~KeyStream() {
        if (open_) file_->Close();
    }
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;

    StatusCode Open(int64_t start) {
        position_ = start;
        const StatusCode status = cipher_->OpenKeyStream(file_, start, &header_);
        open_ = status == kOk;
        return status;
    }
    StatusCode Read(uint8_t *piece, uint32_t count) {
        return cipher_->ReadKeyPiece(file_, header_, &position_, piece, count);
    }
    // Reads count more bytes through the piece buffer and drops them.
    StatusCode Skip(uint32_t count, uint8_t *piece, uint32_t size) {
        for (uint32_t left = count; left > 0;) {
            const uint32_t n = left < size ? left : size;
            const StatusCode status = Read(piece, n);
            if (status != kOk) return status;
            left -= n;
        }
        return kOk;
    }

private:
    MessageCipher *cipher_;
    EngineFile *file_;
    KeyHeader header_ = {};
    int64_t position_ = 0;
    bool open_ = false;
};

// out[i] = in[i] ^ a[i] ^ b[i], eight bytes at a time; out may be in.
void Combine(uint8_t *out, const uint8_t *in, const uint8_t *a, const uint8_t *b, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x, y, z;
        std::memcpy(&x, in + i, 8);
        std::memcpy(&y, a + i, 8);
        std::memcpy(&z, b + i, 8);
        x ^= y ^ z;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(in[i] ^ a[i] ^ b[i]);
}

// A stream failure of `layer`. The layers were once made one after the
// other, `first` before the other: when the failure is the later layer's,
// the first layer's stream (`other`, `left` bytes of it unread) is read to
// its end, and a failure there is the answer, as it came first.
StatusCode LayerFailure(Layer layer, StatusCode status, Layer first, KeyStream *other,
                        uint32_t left, const Pieces &pieces, Layer *failed) {
    *failed = layer;
    if (layer == first) return status;
    const StatusCode earlier = other->Skip(left, pieces.master(), pieces.size);
    if (earlier == kOk) return status;
    *failed = first;
    return earlier;
}

// The one pass over count data bytes with both streams, each from where it
// stands: out[i] = in[i] ^ master[i] ^ user[i]; with a flow, in and out are
// its source and sink, a piece at a time.
StatusCode CombineStreams(KeyStream *master, KeyStream *user, Layer first, const uint8_t *in,
                          uint8_t *out, uint32_t count, const Pieces &pieces, Layer *failed,
                          const Flow *flow = nullptr) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < pieces.size ? count - done : pieces.size;
        const uint8_t *inPiece = flow != nullptr ? pieces.data() : in + done;
        uint8_t *outPiece = flow != nullptr ? pieces.data() : out + done;
        StatusCode status = flow != nullptr ? flow->source->Read(pieces.data(), n) : kOk;
        if (status != kOk) {
            *failed = Layer::kOutside;
            return status;
        }
        status = master->Read(pieces.master(), n);
        if (status != kOk) {
            return LayerFailure(Layer::kMaster, status, first, user, count - done, pieces, failed);
        }
        status = user->Read(pieces.user(), n);
        if (status != kOk) {
            return LayerFailure(Layer::kUser, status, first, master, count - done - n, pieces,
                                failed);
        }
        Combine(outPiece, inPiece, pieces.master(), pieces.user(), n);
        status = flow != nullptr ? flow->sink->Write(outPiece, n) : kOk;
        if (status != kOk) {
            *failed = Layer::kOutside;
            return status;
        }
        done += n;
    }
    return kOk;
}

// out[i] = a[i] ^ b[i] over a layer header.
void CombineHeader(uint8_t *out, const uint8_t *a, const uint8_t *b) {
    for (int32_t i = 0; i < kKeyHeaderSize; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Both layers over length data bytes at `data` into block (length + 448
// bytes; data may be block + 448), with key files PrepareKey accepted: the
// master header advanced and flushed, then the user's, then the one pass.
// With a flow, block holds the 448 header bytes only, which go to the sink
// before the data. masterHeader gets the master layer's header. *failed:
// the layer whose status a failure is (the master's when a block cannot be
// had).
StatusCode MakeLayers(MessageCipher *cipher, SystemServices *services, EngineFile *masterFile,
                      EngineFile *userFile, const uint8_t *data, uint32_t length, uint8_t *block,
                      uint8_t *masterHeader, Layer *failed, const Flow *flow) {
    *failed = Layer::kMaster;
    Pieces pieces(services);
    StatusCode status = pieces.Make(length, flow);
    if (status == kOk) status = cipher->AdvanceKeyFile(masterFile, length, masterHeader);
    if (status != kOk) return status;
    *failed = Layer::kUser;
    status = cipher->AdvanceKeyFile(userFile, length + kKeyHeaderSize, block);
    if (status != kOk) return status;

    KeyHeader master = {}, user = {};
    cipher->ReadLayerHeader(masterHeader, kKeyHeaderSize, &master);
    cipher->ReadLayerHeader(block, kKeyHeaderSize, &user);
    KeyStream masterStream(cipher, masterFile), userStream(cipher, userFile);
    *failed = Layer::kMaster;
    status = masterStream.Open(master.position);
    if (status != kOk) return status;
    status = userStream.Open(user.position);
    if (status == kOk) status = userStream.Read(pieces.user(), kKeyHeaderSize);
    if (status != kOk) {
        return LayerFailure(Layer::kUser, status, Layer::kMaster, &masterStream, length, pieces,
                            failed);
    }
    CombineHeader(block + kKeyHeaderSize, masterHeader, pieces.user());
    if (flow != nullptr) {
        status = flow->sink->Write(block, 2 * kKeyHeaderSize);
        if (status != kOk) {
            *failed = Layer::kOutside;
            return status;
        }
    }
    return CombineStreams(&masterStream, &userStream, Layer::kMaster, data,
                          block + 2 * kKeyHeaderSize, length, pieces, failed, flow);
}

// The trace lines and the comment of a layer that was made.
void TraceMadeLayer(MessageCipher *cipher, const LayerTrace &lines, const uint8_t *header,
                    int64_t layerLength, char *comment, const TraceLines &trace) {
    trace.Line(lines.lengthLine, static_cast<int>(layerLength));
    cipher->LayerComment(comment, header);
    trace.Line("GetKeyComment: %s\n", comment);
}

// The key streams of a pair of layers being removed, and the key files
// they read (the streams go first).
struct Removal {
    std::optional<LayerKeyFile> userKey, masterKey;
    std::optional<KeyStream> user, master;
};

// The steps before the one pass that removes both layers of length (448 or
// more) bytes whose headers are at `headers`: the user layer's header and
// key file, a new block in *made for a null *out (unless nothing is left
// to decipher), the pieces, the user stream (which gives the master layer's
// header), the master key file and its stream. *failed: the layer whose
// status a failure is.
StatusCode OpenRemoval(MessageCipher *cipher, SystemServices *services, const uint8_t *headers,
                       uint32_t length, uint8_t **out, OwnedBlock<uint8_t> *made, Pieces *pieces,
                       Removal *removal, Layer *failed) {
    *failed = Layer::kUser;
    KeyHeader userHeader;
    cipher->ReadLayerHeader(headers, length, &userHeader);
    if (userHeader.version != 1) return kBadHeaderVersion;
    removal->userKey.emplace(services, userHeader);

    const uint32_t count = length - 2 * kKeyHeaderSize;
    if (*out == nullptr && count > 0) {
        made->data =
            static_cast<uint8_t *>(services->AllocateForOverwrite(static_cast<int32_t>(count)));
        if (made->data == nullptr) return kNoMemory;
        made->length = static_cast<int32_t>(count);
        *out = made->data;
    }
    StatusCode status = pieces->Make(count, nullptr);
    if (status != kOk) return status;
    if (!removal->userKey->Present()) return kKeyFileMissing;
    KeyStream &user = removal->user.emplace(cipher, removal->userKey->get());
    status = user.Open(userHeader.position);
    if (status == kOk) status = user.Read(pieces->user(), kKeyHeaderSize);
    if (status != kOk) return status;

    uint8_t inner[kKeyHeaderSize];
    CombineHeader(inner, headers + kKeyHeaderSize, pieces->user());
    KeyHeader masterHeader;
    cipher->ReadLayerHeader(inner, kKeyHeaderSize, &masterHeader);
    *failed = Layer::kMaster;
    if (masterHeader.version != 1) return kBadHeaderVersion;
    removal->masterKey.emplace(services, masterHeader);
    if (!removal->masterKey->Present()) return kKeyFileMissing;
    return removal->master.emplace(cipher, removal->masterKey->get()).Open(masterHeader.position);
}

// The two layers removed one after the other, as MessageCipher::Decrypt
// removes each, for input that cannot hold both (fewer than 448 bytes).
StatusCode DecipherLayerByLayer(MessageCipher *cipher, SystemServices *services,
                                const uint8_t *data, uint32_t length, OwnedBlock<uint8_t> *plain,
                                const TraceLines &lines) {
    OwnedBlock<uint8_t> inner(services);
    StatusCode status = cipher->Decrypt(data, length, &inner.data, &inner.length);
    if (status != kOk) return status;
    lines.Line("UnCrypt datalen2: %d\n", inner.length);
    status = cipher->Decrypt(inner.data, static_cast<uint32_t>(inner.length), &plain->data,
                             &plain->length);
    if (status != kOk) return status;
    lines.Line("UnCrypt datalen: %d\n", plain->length);
    return kOk;
}

// Both layers of length (448 or more) bytes removed in one pass, the plain
// bytes into out (null: into a new block in made). A failure of the master
// layer reads the rest of the user stream first (the user layer was once
// removed whole before the master layer was looked at).
StatusCode RemoveLayers(MessageCipher *cipher, SystemServices *services, const uint8_t *data,
                        uint32_t length, uint8_t *out, OwnedBlock<uint8_t> *made, Layer *failed) {
    *failed = Layer::kUser;
    if (length > static_cast<uint32_t>(INT32_MAX)) return kNoMemory;
    const uint32_t count = length - 2 * kKeyHeaderSize;
    Pieces pieces(services);
    Removal removal;
    const StatusCode status =
        OpenRemoval(cipher, services, data, length, &out, made, &pieces, &removal, failed);
    if (status != kOk && *failed == Layer::kMaster) {
        return LayerFailure(Layer::kMaster, status, Layer::kUser, &*removal.user, count, pieces,
                            failed);
    }
    if (status != kOk) return status;
    return CombineStreams(&*removal.master, &*removal.user, Layer::kUser, data + 2 * kKeyHeaderSize,
                          out, count, pieces, failed);
}

}  // namespace

StatusCode SetKeyFilePath(StdioFile *file, const char *keyFolder, const char *keyName,
                          const char *suffix) {
    char path[kPathBufferSize];
    if (!BuildKeyPath(path, keyFolder, keyName, suffix)) return kGeneralFailure;
    return file->SetPath(path) ? kOk : kGeneralFailure;
}

namespace {

// EncipherTwoLayers into block (in place: the data at block + 448), or,
// for a null block, into a new one made once both key files are accepted;
// with a flow, from its source to its sink (block then holds the headers).
StatusCode Encipher(WinSystemServices *services, const char *keyFolder, const char *userName,
                    const uint8_t *data, uint32_t length, uint8_t *block, uint8_t **out,
                    int32_t *outLength, char *masterComment, char *userComment, bool trace,
                    const Flow *flow = nullptr) {
    char suffix[16] = {0};
    services->YearSuffix(suffix);
    // Both paths are checked before any key file is touched, so that a user
    // name too long for the path buffer, or one the name policy refuses
    // (a separator, "..", control bytes), leaves the master key file as it was.
    char path[kPathBufferSize];
    if (IsRefusedKeyName(userName) || !BuildKeyPath(path, keyFolder, kMasterKeyName, suffix) ||
        !BuildKeyPath(path, keyFolder, userName, suffix)) {
        return kGeneralFailure;
    }

    AttachedObject<MessageCipher> cipher(services, kGeneralFailure);
    StatusCode status = cipher.status();
    if (status != kOk) return status;
    if (static_cast<uint64_t>(length) + kKeyHeaderSize > UINT32_MAX) return kNoMemory;
    const uint32_t innerLength = length + kKeyHeaderSize;

    // Both key files are checked before either advances: a job that the
    // user's key file would refuse leaves the master key file as it was.
    const TraceLines lines(trace);
    JobKey master(services), user(services);
    status = PrepareKey(cipher.get(), &master, keyFolder, kMasterKeyName, suffix, length,
                        kMasterTrace, lines);
    if (status != kOk) return status;
    status = PrepareKey(cipher.get(), &user, keyFolder, userName, suffix, innerLength, kUserTrace,
                        lines);
    if (status != kOk) return status;

    // A result no 32-bit length holds is refused before any key advances.
    const uint64_t total = static_cast<uint64_t>(innerLength) + kKeyHeaderSize;
    OwnedBlock<uint8_t> made(services);
    uint8_t masterHeader[kKeyHeaderSize];
    Layer failed = Layer::kMaster;
    if (total > static_cast<uint64_t>(INT32_MAX)) {
        status = kNoMemory;
    } else if (block == nullptr) {
        made.data =
            static_cast<uint8_t *>(services->AllocateForOverwrite(static_cast<int32_t>(total)));
        made.length = static_cast<int32_t>(total);
        block = made.data;
        status = block == nullptr ? kNoMemory : kOk;
    }
    if (status == kOk) {
        status = MakeLayers(cipher.get(), services, master.file.get(), user.file.get(), data,
                            length, block, masterHeader, &failed, flow);
    }

    // The lines each layer printed when they were made one after the other.
    lines.Line(kMasterTrace.keyLine, master.file->path);
    if (status != kOk && failed == Layer::kMaster) {
        lines.Text(kMasterTrace.failLine);
        return status;
    }
    TraceMadeLayer(cipher.get(), kMasterTrace, masterHeader, innerLength, masterComment, lines);
    lines.Line(kUserTrace.keyLine, user.file->path);
    if (status != kOk && failed == Layer::kUser) return status;
    TraceMadeLayer(cipher.get(), kUserTrace, block, total, userComment, lines);
    if (status != kOk) return status;
    if (out != nullptr) {
        *outLength = made.length;
        *out = made.Take();
    }
    return kOk;
}

// DecipherTwoLayers into out (in place: out is data + 448), or, for a null
// out, into a new block *made.
StatusCode Decipher(WinSystemServices *services, const uint8_t *data, uint32_t length, uint8_t *out,
                    OwnedBlock<uint8_t> *made, bool trace) {
    AttachedObject<MessageCipher> cipher(services, kGeneralFailure);
    StatusCode status = cipher.status();
    if (status != kOk) return status;
    const TraceLines lines(trace);
    Layer failed = Layer::kUser;
    if (data == nullptr || length < static_cast<uint32_t>(2 * kKeyHeaderSize)) {
        return DecipherLayerByLayer(cipher.get(), services, data, length, made, lines);
    }
    status = RemoveLayers(cipher.get(), services, data, length, out, made, &failed);
    if (status != kOk && failed == Layer::kUser) return status;
    lines.Line("UnCrypt datalen2: %d\n", static_cast<int>(length - kKeyHeaderSize));
    if (status != kOk) return status;
    lines.Line("UnCrypt datalen: %d\n", static_cast<int>(length - 2 * kKeyHeaderSize));
    return kOk;
}

}  // namespace

StatusCode EncipherTwoLayers(WinSystemServices *services, const char *keyFolder,
                             const char *userName, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, char *masterComment,
                             char *userComment, bool trace, OwnedBlock<uint8_t> *released) {
    *out = nullptr;
    *outLength = 0;
    const StatusCode status = Encipher(services, keyFolder, userName, data, length, nullptr, out,
                                       outLength, masterComment, userComment, trace);
    if (status == kOk && released != nullptr) released->Reset();
    return status;
}

StatusCode EncipherTwoLayersInPlace(WinSystemServices *services, const char *keyFolder,
                                    const char *userName, uint8_t *block, uint32_t length,
                                    char *masterComment, char *userComment, bool trace) {
    return Encipher(services, keyFolder, userName, block + 2 * kKeyHeaderSize, length, block,
                    nullptr, nullptr, masterComment, userComment, trace);
}

StatusCode EncipherTwoLayersStreamed(WinSystemServices *services, const char *keyFolder,
                                     const char *userName, PlainSource *source, uint32_t length,
                                     LayerSink *sink, char *masterComment, char *userComment,
                                     bool trace) {
    uint8_t headers[2 * kKeyHeaderSize];
    const Flow flow = {source, sink};
    return Encipher(services, keyFolder, userName, nullptr, length, headers, nullptr, nullptr,
                    masterComment, userComment, trace, &flow);
}

StatusCode DecipherTwoLayers(WinSystemServices *services, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, bool trace,
                             OwnedBlock<uint8_t> *released) {
    *out = nullptr;
    *outLength = 0;
    OwnedBlock<uint8_t> plain(services);
    const StatusCode status = Decipher(services, data, length, nullptr, &plain, trace);
    if (status != kOk) return status;
    if (released != nullptr) released->Reset();
    *outLength = plain.length;
    *out = plain.Take();
    return kOk;
}

StatusCode DecipherTwoLayersInPlace(WinSystemServices *services, uint8_t *data, uint32_t length,
                                    uint8_t **plain, int32_t *plainLength, bool trace) {
    *plain = nullptr;
    *plainLength = 0;
    OwnedBlock<uint8_t> made(services);
    const bool whole = data != nullptr && length >= static_cast<uint32_t>(2 * kKeyHeaderSize);
    const StatusCode status =
        Decipher(services, data, length, whole ? data + 2 * kKeyHeaderSize : nullptr, &made, trace);
    // Fewer than 448 bytes never hold two layers: that path only fails.
    if (status != kOk || !whole) return status != kOk ? status : kShortLayerInput;
    *plain = data + 2 * kKeyHeaderSize;
    *plainLength = static_cast<int32_t>(length - 2 * kKeyHeaderSize);
    return kOk;
}

struct LayerReader::State {
    explicit State(WinSystemServices *services)
        : cipher(services, kGeneralFailure), pieces(services) {}
    AttachedObject<MessageCipher> cipher;
    Pieces pieces;
    Removal removal;
    PlainSource *layers = nullptr;
    uint32_t left = 0;
};

LayerReader::LayerReader() = default;
LayerReader::~LayerReader() = default;

bool LayerReader::Open(WinSystemServices *services, PlainSource *layers, uint32_t length) {
    state_.reset();
    if (length < static_cast<uint32_t>(2 * kKeyHeaderSize) ||
        length > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    std::unique_ptr<State> state(new (std::nothrow) State(services));
    if (state == nullptr || state->cipher.status() != kOk) return false;
    uint8_t headers[2 * kKeyHeaderSize];
    if (layers->Read(headers, sizeof headers) != kOk) return false;
    // No block is made: the plain bytes go where Read is told.
    uint8_t unused = 0;
    uint8_t *out = &unused;
    OwnedBlock<uint8_t> none(services);
    Layer failed = Layer::kUser;
    if (OpenRemoval(state->cipher.get(), services, headers, length, &out, &none, &state->pieces,
                    &state->removal, &failed) != kOk) {
        return false;
    }
    state->layers = layers;
    state->left = length - 2 * kKeyHeaderSize;
    state_ = std::move(state);
    return true;
}

bool LayerReader::Read(uint8_t *out, uint32_t count) {
    if (state_ == nullptr || count > state_->left) return false;
    State &state = *state_;
    Layer failed = Layer::kUser;
    if (state.layers->Read(out, count) != kOk ||
        CombineStreams(&*state.removal.master, &*state.removal.user, Layer::kUser, out, out, count,
                       state.pieces, &failed) != kOk) {
        // The streams stand somewhere inside the piece: nothing more is read.
        state_.reset();
        return false;
    }
    state.left -= count;
    return true;
}

}  // namespace velmarix
