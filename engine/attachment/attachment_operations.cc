#include "engine/attachment/attachment_operations.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/attachment/file_extraction.h"
#include "engine/attachment/planned_container.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/services/attached_object.h"
#include "engine/services/engine_file.h"
#include "engine/services/owned_block.h"
#include "engine/services/platform.h"
#include "engine/services/safe_output.h"
#include "engine/services/scope_exit.h"
#include "engine/services/session_services.h"
#include "engine/services/system_services.h"
#include "engine/services/trace_lines.h"
#include "names/received_name.h"

namespace velmarix {

namespace {

constexpr int32_t kPathLimit = kPathBufferSize - 1;  // 255 characters
// The two layer headers crypterbinaireMem2 puts in front of its input.
constexpr int64_t kTwoLayerOverhead = 2 * kKeyHeaderSize;
constexpr int64_t kNoSizeLimit = INT64_MAX;
constexpr uint32_t kUnknownCode = 0x3F3F3F3Fu;  // "????"
constexpr char kDecipheredTrace[] = "Decryptage OK\n";
// Files stored as read are read through pieces of this size.
constexpr int32_t kReadPiece = 256 * 1024;

const char *TextOrEmpty(const char *text) { return text != nullptr ? text : ""; }

bool LongerThan(const char *text, int32_t limit) {
    return std::strlen(text) > static_cast<size_t>(limit);
}

// A block from the services' Allocate, or handed out by a crypt core, freed
// on every way out.
using Block = OwnedBlock<uint8_t>;

// What every operation starts with: its services object (from the objects'
// factory, so a test can refuse it) and the file object of its source(s),
// attached to it. The file is released and deleted before the services.
class Session {
public:
    explicit Session(AttachmentObjects &objects)
        : services_(objects.NewServices()),
          source_(services_.get() != nullptr ? objects.NewFile() : nullptr, services_.get(),
                  kNoMemory) {}
    // -7 when an object cannot be had, -1 when the file refuses the services.
    StatusCode status() const { return services_.get() == nullptr ? kNoMemory : source_.status(); }
    WinSystemServices *services() const { return services_.get(); }
    StdioFile *source() const { return source_.get(); }

private:
    SessionServices services_;
    AttachedObject<StdioFile> source_;
};

// Writes and puts in place the target of an encryption or a translation.
// The target is opened before any key file advances, so that one that
// cannot be made (a missing folder, a folder at its name) is refused while
// nothing is spent; only writing it can fail after the keys advanced.
StatusCode WriteOpenedTarget(platform::SafeOutput *target, const uint8_t *bytes, int32_t length) {
    const StatusCode status = target->Write(bytes, static_cast<size_t>(length));
    if (status != kOk) return status;
    return target->Commit(platform::Existing::kReplace);
}

// Trace lines of reading a whole source; null entries are not printed.
struct ReadTraces {
    const char *length;  // with the size
    const char *done;
};

// Where a whole file is read: a new block, or, with through set, a buffer
// of room bytes it is read through a piece at a time and not kept (to learn
// that every byte of it can be read).
struct ReadPlace {
    uint8_t *through;
    int32_t room;
};
constexpr ReadPlace kNewBlock = {nullptr, 0};

// Opens the file at path read-only and learns its size, as ReadWholeFile
// does before reading it (the same statuses); on 0 the file is open, for
// the caller to close.
StatusCode OpenWholeFile(StdioFile *file, const char *path, int64_t limit, StatusCode tooLarge,
                         const ReadTraces &traces, int32_t trace, int32_t *size) {
    *size = 0;
    if (!file->SetPath(path)) return kGeneralFailure;
    if (file->Open(OpenRead) != kOk) return kFileNotFound;
    bool opened = false;
    auto close = OnScopeExit([&] {
        if (!opened) file->Close();
    });
    if (file->GetSize(size) != kOk || *size < 0) return kShortSourceRead;
    if (traces.length != nullptr) TraceLines(trace != 0).Line(traces.length, *size);
    if (file->Seek(0) != kOk) return kShortSourceRead;
    if (*size >= limit) return tooLarge;
    opened = true;
    return kOk;
}

// Reads the size bytes of the opened file at its start, as ReadWholeFile
// reads them.
StatusCode ReadOpenedFile(SystemServices *services, StdioFile *file, int32_t size,
                          const ReadTraces &traces, int32_t trace, uint8_t **block, int32_t *length,
                          const ReadPlace &into) {
    if (into.through != nullptr) {
        // A zero-byte file answers as it does in a block of its own.
        if (size == 0) return kNoMemory;
        // A file past one piece is read without a copy where the system
        // can; one within a piece costs a single read either way.
        bool read = false;
        if (size > into.room && file->ReadWithoutKeeping(size, &read) != kOk) {
            return kShortSourceRead;
        }
        for (int32_t left = read ? 0 : size; left > 0;) {
            const int32_t piece = left < into.room ? left : into.room;
            if (file->Read(into.through, piece) != kOk) return kShortSourceRead;
            left -= piece;
        }
        if (traces.done != nullptr) TraceLines(trace != 0).Text(traces.done);
        *length = size;
        return kOk;
    }
    // A successful read fills the whole block; a failed one frees it.
    uint8_t *bytes = static_cast<uint8_t *>(services->AllocateForOverwrite(size));
    if (bytes == nullptr) return kNoMemory;  // a zero-byte allocation gives none
    if (file->Read(bytes, size) != kOk) {
        Free(services, &bytes, size);
        return kShortSourceRead;
    }
    if (traces.done != nullptr) TraceLines(trace != 0).Text(traces.done);
    *block = bytes;
    *length = size;
    return kOk;
}

// Reads the whole file at path, opened read-only, into a new block (or
// through a buffer: *block is then null). -1: path too long; -43: it cannot
// be opened; -23: its size or bytes cannot be read; tooLarge when it has
// limit bytes or more (checked before anything is read); -7: no block (an
// empty file among others).
StatusCode ReadWholeFile(SystemServices *services, StdioFile *file, const char *path, int64_t limit,
                         StatusCode tooLarge, const ReadTraces &traces, int32_t trace,
                         uint8_t **block, int32_t *length, const ReadPlace &into = kNewBlock) {
    *block = nullptr;
    *length = 0;
    int32_t size = 0;
    const StatusCode status = OpenWholeFile(file, path, limit, tooLarge, traces, trace, &size);
    if (status != kOk) return status;
    auto close = OnScopeExit([file] { file->Close(); });
    return ReadOpenedFile(services, file, size, traces, trace, block, length, into);
}

// The block of a compressed attachment whose files' sizes are all known:
// the two layer headers' room, then the container, each file compressed
// from its own block straight into its place there, so that no file's
// compressed bytes need a block of their own and the container is not
// copied. The block is made for the most every file could take.
class CompressedPlace {
public:
    CompressedPlace(const ContainerCodec *codec, uint8_t *block, int64_t capacity)
        : codec_(codec), block_(block), capacity_(capacity) {}

    // Where a file of length bytes stored under name goes; null when it no
    // longer fits (it grew since it was sized).
    uint8_t *For(const char *name, int32_t length) const {
        const int64_t out = kTwoLayerOverhead + codec_->NextFileOffset(name);
        if (out + CompressedBound(length) > capacity_) return nullptr;
        return block_ + out;
    }

private:
    const ContainerCodec *codec_;
    uint8_t *block_;
    int64_t capacity_;
};

// The size a container will have so far, and the status of a listed file
// that cannot fit an attachment any receiver can open.
struct ContainerBudget {
    int64_t size;       // of the container with the files added so far
    bool storedAsRead;  // files are stored as read (not compressed): sizes are known now
    // Stored as read, with every file's size known beforehand: the buffer
    // each file is read through and not kept (null: none), and the paths
    // of the files added, read again as the container is enciphered.
    uint8_t *through;
    int32_t room;
    std::vector<std::string> *paths;
    // Compressed, with every file's size known: the block the container is
    // built in (null: none).
    CompressedPlace *compressed;
};

// Reads one listed file and adds it to the codec under its stored name
// (StoredFileName), so that every receiver gets every file.
// Files stored as read that would make the attachment too large for any
// receiver answer -53 before their bytes are read.
StatusCode AddListedFile(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                         const char *path, UniqueNames *stored, ContainerBudget *budget,
                         int32_t trace) {
    if (LongerThan(path, kPathLimit)) return kGeneralFailure;
    TraceLines(trace != 0).Line("source filename = %s\n", path);
    const std::string name = StoredFileName(stored, path);
    const int64_t entry = kEntryFixedBytes + static_cast<int64_t>(name.size());
    const int64_t limit = budget->storedAsRead
                              ? kAttachmentSourceLimit - kTwoLayerOverhead - budget->size - entry
                              : kNoSizeLimit;
    const ReadPlace into = {budget->through, budget->room};
    uint8_t *block = nullptr;
    int32_t length = 0;
    StatusCode status =
        ReadWholeFile(services, source, path, limit, kSourceTooLarge,
                      ReadTraces{"length = %i\n", nullptr}, trace, &block, &length, into);
    if (status != kOk) return status;

    FileInfo info;
    info.code1 = kUnknownCode;
    info.code2 = kUnknownCode;
    info.storedLength = static_cast<uint32_t>(length);
    if (into.through != nullptr) {
        status = codec->AddPlacedFile(&info, nullptr, length, name.c_str());
        if (status != kOk) return status;
        budget->paths->push_back(path);
    } else if (budget->compressed != nullptr &&
               budget->compressed->For(name.c_str(), length) != nullptr) {
        // The file's block goes back once its compressed bytes are in place,
        // as AddFile gives it back, or on a failure.
        status = codec->AddCompressedAt(
            &info, block, length, budget->compressed->For(name.c_str(), length), name.c_str());
        Free(services, &block, length);
        if (status != kOk) return status;
    } else {
        status = codec->AddFile(&info, block, length, name.c_str());
        if (status != kOk) {
            Free(services, &block, length);  // the block stays ours
            return status;
        }
    }
    budget->size += entry + info.storedLength;
    return kOk;
}

// Walks the "|"-separated list: every "|" ends an element, and so does the
// last character, which stays part of the element even when it is "|".
// Characters beyond kListElementLimit of one element are dropped. visit
// gets each element in turn until it answers other than 0.
template <typename Visit>
StatusCode WalkList(const char *list, Visit visit) {
    char element[kListElementLimit + 1];
    int32_t used = 0;
    StatusCode status = kOk;
    const size_t count = std::strlen(list);
    for (size_t i = 0; i < count && status == kOk; ++i) {
        const char c = list[i];
        const bool last = i + 1 == count;
        if ((c != '|' || last) && used < kListElementLimit) element[used++] = c;
        if (c == '|' || last) {
            element[used] = '\0';
            status = visit(element);
            used = 0;
        }
    }
    return status;
}

StatusCode AddListedFiles(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                          const char *list, ContainerBudget *budget, int32_t trace) {
    UniqueNames stored(true);
    return WalkList(list, [&](const char *element) {
        return AddListedFile(services, source, codec, element, &stored, budget, trace);
    });
}

// The length of the container of the listed files, from their sizes,
// without reading their bytes or printing anything: false when any of them
// would not be added (a path too long, a file that cannot be opened or
// sized, an empty one, too many of them) or, stored as read, the attachment
// would be too large, which adding them one by one then answers. Compressed,
// the length is the most the container can take (each file at its bound),
// false beyond 32 bits with the layers' room. budget holds no file yet.
bool PlanContainer(StdioFile *source, const char *list, const ContainerBudget &budget,
                   int64_t *length) {
    std::vector<std::string> paths;
    std::vector<int64_t> lengths;
    const StatusCode status = WalkList(list, [&](const char *path) {
        if (LongerThan(path, kPathLimit) || !source->SetPath(path)) return kGeneralFailure;
        if (source->Open(OpenRead) != kOk) return kFileNotFound;
        int32_t size = 0;
        const StatusCode sized = source->GetSize(&size);
        source->Close();
        if (sized != kOk || size <= 0) return kShortSourceRead;
        paths.emplace_back(path);
        lengths.push_back(budget.storedAsRead ? size : CompressedBound(size));
        return paths.size() > static_cast<size_t>(kContainerMaxFiles) ? kSourceTooLarge : kOk;
    });
    if (status != kOk) return false;
    *length = PlannedContainerLength(paths, lengths, budget.size - kContainerFixedBytes);
    return budget.storedAsRead ? *length + kTwoLayerOverhead < kAttachmentSourceLimit
                               : *length + kTwoLayerOverhead <= INT32_MAX;
}

// An attachment read into its block, both layers removed there: the plain
// container is data (length bytes) inside the block.
struct Deciphered {
    explicit Deciphered(SystemServices *services) : source(services) {}
    Block source;
    uint8_t *data = nullptr;
    int32_t length = 0;
};

// The container of files stored as read, made as it is enciphered: the
// codec's fields between the files' bytes, and each file's bytes read again
// from its path, a piece at a time. A file that no longer gives the bytes it
// had answers -23.
class ContainerStream : public PlainSource {
public:
    ContainerStream(ContainerCodec *codec, StdioFile *file, const std::vector<std::string> &paths,
                    uint8_t *fields)
        : codec_(codec), file_(file), paths_(paths), fields_(fields) {}
    ContainerStream(const ContainerStream &) = delete;
    ContainerStream &operator=(const ContainerStream &) = delete;

    // The buffer the fields need: the longest of them.
    static int64_t FieldsRoom(const ContainerCodec *codec, int32_t count) {
        int64_t room = 0;
        for (int32_t i = 0; i <= count; ++i) {
            if (codec->FieldsLength(i) > room) room = codec->FieldsLength(i);
        }
        return room;
    }

    StatusCode Read(uint8_t *out, uint32_t count) override {
        while (count > 0) {
            if (fieldsLeft_ == 0 && fileLeft_ == 0) {
                const StatusCode status = Next();
                if (status != kOk) return status;
            }
            uint32_t n = 0;
            if (fieldsLeft_ > 0) {
                n = count < fieldsLeft_ ? count : fieldsLeft_;
                std::memcpy(out, fields_ + fieldsUsed_, n);
                fieldsUsed_ += n;
                fieldsLeft_ -= n;
            } else {
                n = count < fileLeft_ ? count : fileLeft_;
                if (file_->Read(out, static_cast<int32_t>(n)) != kOk) return kShortSourceRead;
                fileLeft_ -= n;
                if (fileLeft_ == 0) file_->Close();
            }
            out += n;
            count -= n;
        }
        return kOk;
    }

    // Closes the file being read, if any.
    void Close() {
        if (fileLeft_ > 0) file_->Close();
        fileLeft_ = 0;
    }

private:
    // The fields before entry next_'s bytes, and that file opened.
    StatusCode Next() {
        if (next_ > codec_->GetFileCount()) return kShortSourceRead;
        fieldsLeft_ = static_cast<uint32_t>(codec_->WriteFields(next_, fields_));
        fieldsUsed_ = 0;
        if (next_ < codec_->GetFileCount()) {
            const std::string &path = paths_[static_cast<size_t>(next_)];
            if (!file_->SetPath(path.c_str()) || file_->Open(OpenRead) != kOk) {
                return kShortSourceRead;
            }
            fileLeft_ = codec_->StoredLength(next_);
            if (fileLeft_ == 0) file_->Close();
        }
        ++next_;
        return kOk;
    }

    ContainerCodec *codec_;
    StdioFile *file_;
    const std::vector<std::string> &paths_;
    uint8_t *fields_;
    int32_t next_ = 0;
    uint32_t fieldsUsed_ = 0, fieldsLeft_ = 0, fileLeft_ = 0;
};

// The layers written to the target as they are made.
class TargetSink : public LayerSink {
public:
    explicit TargetSink(platform::SafeOutput *target) : target_(target) {}
    StatusCode Write(const uint8_t *bytes, uint32_t count) override {
        return target_->Write(bytes, count);
    }

private:
    platform::SafeOutput *target_;
};

// Enciphers the container of the files stored as read into the opened
// target as it is read, and puts the target in place.
StatusCode EncipherContainerStream(SystemServices *services, ContainerCodec *codec, StdioFile *file,
                                   const std::vector<std::string> &paths, int32_t length,
                                   platform::SafeOutput *target, const char *userName,
                                   const char *keyPath) {
    Block fields(services);
    const int64_t room = ContainerStream::FieldsRoom(codec, codec->GetFileCount());
    fields.data =
        static_cast<uint8_t *>(services->AllocateForOverwrite(static_cast<int32_t>(room)));
    if (fields.data == nullptr) return kNoMemory;
    fields.length = static_cast<int32_t>(room);
    ContainerStream source(codec, file, paths, fields.data);
    auto close = OnScopeExit([&] { source.Close(); });
    TargetSink sink(target);
    const StatusCode status = EncipherStreamed(&source, length, &sink, userName, keyPath, 0);
    if (status != kOk) return status;
    return target->Commit(platform::Existing::kReplace);
}

// An attachment's layers read from its opened file, a piece at a time.
class FileLayers : public PlainSource {
public:
    explicit FileLayers(StdioFile *file) : file_(file) {}
    StatusCode Read(uint8_t *out, uint32_t count) override {
        return file_->Read(out, static_cast<int32_t>(count));
    }

private:
    StdioFile *file_;
};

// The container inside an attachment's layers, deciphered once from start
// to end as the codec indexes its names: the fields it reads are deciphered
// into a window of a piece, and the bytes it skips, which are its files'
// stored bytes, go to the staged extraction in order.
class StreamedContainer : public ContainerSource {
public:
    StreamedContainer(LayerReader *reader, int64_t length, StagedExtraction *files, uint8_t *window,
                      int32_t room)
        : reader_(reader), files_(files), window_(window), room_(room), length_(length) {}

    int64_t Length() const override { return length_; }

    // The codec reads forward, except that its first fields lie inside the
    // bytes the magic was looked for in (the first piece).
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        // A compressed container is given up once its format is read.
        if (!files_->Streamable()) return false;
        if (offset < windowStart_ || count < 0 || count > length_ - offset) return false;
        if (offset > consumed_ && !Pass(offset, true)) return false;
        int64_t at = offset;
        while (count > 0) {
            if (at == done_) {
                // A long field (a name) is deciphered where it goes.
                if (count >= room_) {
                    if (!reader_->Read(out, static_cast<uint32_t>(count))) return false;
                    at += count;
                    done_ = windowStart_ = at;
                    break;
                }
                if (!Fill()) return false;
            }
            const int64_t n = std::min(count, done_ - at);
            std::memcpy(out, window_ + (at - windowStart_), static_cast<size_t>(n));
            out += n;
            at += n;
            count -= n;
        }
        consumed_ = std::max(consumed_, at);
        return true;
    }

    // After the index: the last files' bytes, then the rest of the layers,
    // every key byte read as deciphering reads it.
    bool Finish() {
        const int64_t filesEnd = consumed_ + files_->StreamedBytesLeft();
        return filesEnd <= length_ && Pass(filesEnd, true) && Pass(length_, false);
    }

private:
    // The next piece into the window: a small first one, where a
    // compressed container is told apart at little cost.
    bool Fill() {
        const int64_t piece = done_ == 0 ? kFirstPiece : room_;
        const int64_t n = std::min(piece, length_ - done_);
        if (n <= 0 || !reader_->Read(window_, static_cast<uint32_t>(n))) return false;
        windowStart_ = done_;
        done_ += n;
        return true;
    }

    // Moves past the bytes up to `to`, handing them to the files when
    // toFiles is set.
    bool Pass(int64_t to, bool toFiles) {
        while (consumed_ < to) {
            if (consumed_ == done_ && !Fill()) return false;
            const int64_t n = std::min(to, done_) - consumed_;
            if (toFiles && !files_->StageBytes(window_ + (consumed_ - windowStart_),
                                               static_cast<uint32_t>(n))) {
                return false;
            }
            consumed_ += n;
        }
        return true;
    }

    static constexpr int64_t kFirstPiece = 4096;
    LayerReader *reader_;
    StagedExtraction *files_;
    uint8_t *window_;
    int64_t room_;
    int64_t length_;
    int64_t windowStart_ = 0;  // the window holds [windowStart_, done_)
    int64_t done_ = 0;         // bytes deciphered
    int64_t consumed_ = 0;     // bytes read by the codec or passed
};

// A streamed extraction's codec and staged files, until it is committed or
// dropped.
struct StreamedStaging {
    StreamedStaging(AttachmentObjects &objects, const char *folder)
        : objects(objects), folder(folder) {}
    StreamedStaging(const StreamedStaging &) = delete;
    StreamedStaging &operator=(const StreamedStaging &) = delete;
    ~StreamedStaging() { Drop(); }
    // The staged files go (removed, never named), then the codec.
    void Drop() {
        files.reset();
        if (codec != nullptr) {
            codec->FreeFiles();
            delete codec;
        }
        codec = nullptr;
    }

    AttachmentObjects &objects;
    const char *folder;
    ContainerCodec *codec = nullptr;
    std::unique_ptr<StagedExtraction> files;
};

// Deciphers the attachment (size bytes, its file open at its start) and
// stages its files, when it holds a container stored as read and every
// step goes as it should: no block of the attachment's size, and both key
// streams read once, in pieces. It prints nothing and commits nothing: on
// false the attachment is read and deciphered the ordinary way, which
// answers (and prints) what the failure is.
bool StageStreamed(SystemServices *services, StdioFile *file, int32_t size, const char *keyPath,
                   StreamedStaging *staging) {
    if (size < static_cast<int32_t>(kTwoLayerOverhead)) return false;
    SessionServices keys;
    if (keys.get() == nullptr || keys->SetKeyFolder(keyPath) != kOk) return false;
    FileLayers layers(file);
    LayerReader reader;
    if (!reader.Open(keys.get(), &layers, static_cast<uint32_t>(size))) return false;
    staging->codec = staging->objects.NewCodec();
    staging->files.reset(new (std::nothrow) StagedExtraction);
    if (staging->codec == nullptr || staging->files == nullptr) return false;
    staging->codec->Reset(services);
    if (!staging->files->StartStreamed(staging->codec, services, staging->folder)) return false;
    Block window(services);
    window.data = static_cast<uint8_t *>(services->AllocateForOverwrite(kReadPiece));
    if (window.data == nullptr) return false;
    window.length = kReadPiece;
    StreamedContainer container(&reader, size - kTwoLayerOverhead, staging->files.get(),
                                window.data, kReadPiece);
    return staging->codec->IndexNames(&container) == kOk && container.Finish() &&
           staging->files->FinishStreamed();
}

// Reads an attachment file (opened read-only, refused with tooLarge from
// kAttachmentSourceLimit bytes on) and removes its two layers in its block.
// openFailureTrace is printed when the file cannot be opened. With
// streamed given, the attachment is first staged streamed (StageStreamed):
// when that succeeds, *staged is set and plain holds nothing; otherwise
// what it staged is dropped before the attachment is read.
StatusCode ReadAndDecipher(SystemServices *services, StdioFile *file, const char *sourceFile,
                           const char *keyPath, StatusCode tooLarge, const char *openFailureTrace,
                           int32_t trace, Deciphered *plain, StreamedStaging *streamed = nullptr,
                           bool *staged = nullptr) {
    TraceLines(trace != 0).Line("Source file : %s\n", sourceFile);
    const ReadTraces traces{"Source file len : %d\n", "Lecture OK\n"};
    int32_t size = 0;
    StatusCode status =
        OpenWholeFile(file, sourceFile, kAttachmentSourceLimit, tooLarge, traces, trace, &size);
    if (status == kFileNotFound && openFailureTrace != nullptr)
        TraceLines(trace != 0).Text(openFailureTrace);
    if (status != kOk) return status;
    auto close = OnScopeExit([file] { file->Close(); });
    if (streamed != nullptr) {
        *staged = StageStreamed(services, file, size, keyPath, streamed);
        if (*staged) {
            TraceLines(trace != 0).Text(traces.done);
            TraceLines(trace != 0).Text(kDecipheredTrace);
            return kOk;
        }
        streamed->Drop();
        if (file->Seek(0) != kOk) return kShortSourceRead;
    }
    Block &source = plain->source;
    status = ReadOpenedFile(services, file, size, traces, trace, &source.data, &source.length,
                            kNewBlock);
    if (status != kOk) return status;
    status = DecipherInPlace(source.data, source.length, &plain->data, &plain->length, keyPath, 0);
    if (status != kOk) {
        TraceLines(trace != 0).Line("Err decrypterbinaireMem2 : %d\n", status);
        return status;
    }
    TraceLines(trace != 0).Text(kDecipheredTrace);
    return kOk;
}

}  // namespace

WinSystemServices *AttachmentObjects::NewServices() { return new (std::nothrow) WinSystemServices; }
StdioFile *AttachmentObjects::NewFile() { return new (std::nothrow) StdioFile; }
ContainerCodec *AttachmentObjects::NewCodec() { return new (std::nothrow) ContainerCodec; }
bool AttachmentObjects::StreamStoredFiles() { return true; }

const char *AttachmentBaseName(const char *path) {
    const size_t length = std::strlen(path);
    for (size_t i = length; i-- > 1;) {
        if (path[i] == platform::kSeparator) return i + 1 == length ? path : path + i + 1;
    }
    return path;
}

const char *ExtractedName(const char *storedName) {
    const char *kept = storedName;
    for (const char *p = storedName; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') kept = p + 1;
    }
    return kept;
}

bool ExtractedNames::Next(const char *storedName, std::string *name) {
    *name =
        written_.Take(CutName(ExtractedName(storedName), kExtractedNameLimit), kExtractedNameLimit);
    return !IsRefusedReceivedName(*name);
}

StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace) {
    AttachmentObjects objects;
    return EncryptAttachment(filesToCrypt, targetFileName, userName, keyPath, fieldTo, format,
                             trace, objects);
}

StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace, AttachmentObjects &objects) {
    filesToCrypt = TextOrEmpty(filesToCrypt);
    targetFileName = TextOrEmpty(targetFileName);
    userName = TextOrEmpty(userName);
    keyPath = TextOrEmpty(keyPath);
    fieldTo = TextOrEmpty(fieldTo);

    Session session(objects);
    ContainerCodec *codec = nullptr;
    auto deleteCodec = OnScopeExit([&] {
        if (codec != nullptr) {
            codec->FreeFiles();
            delete codec;
        }
    });
    StatusCode status = session.status();
    if (status != kOk) return status;
    WinSystemServices *services = session.services();
    codec = objects.NewCodec();
    if (codec == nullptr) return kNoMemory;
    codec->Initialize(services, format);
    if (codec->SetRecipients(fieldTo) != kOk || codec->SetUserName(userName) != kOk) {
        return kGeneralFailure;
    }
    if (LongerThan(targetFileName, kPathLimit) || LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }

    TraceLines(trace != 0).Line("userKey = %s\n", userName);
    ContainerBudget budget{kContainerFixedBytes + static_cast<int64_t>(std::strlen(fieldTo)),
                           format != kContainerFormatCompressed,
                           nullptr,
                           0,
                           nullptr,
                           nullptr};
    // Files stored as read whose sizes are all known are read through a
    // piece (every byte of each before any key advances), then read again
    // as the container is enciphered into the target: no block of the
    // container's size, no block per file.
    Block piece(services);
    std::vector<std::string> paths;
    int64_t planned = 0;
    const bool sized = PlanContainer(session.source(), filesToCrypt, budget, &planned);
    if (budget.storedAsRead && sized) {
        piece.data = static_cast<uint8_t *>(services->AllocateForOverwrite(kReadPiece));
        piece.length = kReadPiece;
        budget.through = piece.data;
        budget.room = kReadPiece;
        budget.paths = &paths;
    }
    // Compressed files whose sizes are all known are compressed into one
    // block that then holds the container and both layers.
    Block whole(services);
    if (!budget.storedAsRead && sized) {
        const int32_t capacity = static_cast<int32_t>(planned + kTwoLayerOverhead);
        whole.data = static_cast<uint8_t *>(services->AllocateForOverwrite(capacity));
        if (whole.data != nullptr) whole.length = capacity;
    }
    CompressedPlace place(codec, whole.data, whole.length);
    if (whole.data != nullptr) budget.compressed = &place;
    const bool streamed = budget.through != nullptr;
    status = AddListedFiles(services, session.source(), codec, filesToCrypt, &budget, trace);
    if (status != kOk) return status;
    piece.Reset();

    Block container(services);
    // The container is built where the layers go: every file compressed in
    // its place (one that grew past its room since it was sized is copied
    // in from its own block).
    const bool inPlace =
        budget.compressed != nullptr &&
        codec->SaveInto(whole.data + kTwoLayerOverhead, whole.length - kTwoLayerOverhead,
                        &container.length) == kOk;
    if (streamed) {
        container.length = static_cast<int32_t>(codec->SavedLength());
    } else if (inPlace) {
        codec->FreeFiles();
    } else {
        status = codec->Save(&container.data, &container.length);
        // The container holds its own copy of every file: their blocks go
        // back now, for the layers to come.
        codec->FreeFiles();
        whole.Reset();
        if (status != kOk) return status;
    }
    // No receiver deciphers an attachment this long: refused while no key
    // has advanced.
    if (container.length + kTwoLayerOverhead >= kAttachmentSourceLimit) return kSourceTooLarge;

    platform::SafeOutput target;
    status = target.Open(targetFileName);
    if (status != kOk) return status;
    // The container goes back once both layers hold it.
    Block out(services);
    if (streamed) {
        status = EncipherContainerStream(services, codec, session.source(), paths, container.length,
                                         &target, userName, keyPath);
        out.length = container.length + static_cast<int32_t>(kTwoLayerOverhead);
    } else if (inPlace) {
        status = EncipherInPlace(whole.data, container.length, userName, keyPath, 0);
        out.length = container.length + static_cast<int32_t>(kTwoLayerOverhead);
        if (status == kOk) status = WriteOpenedTarget(&target, whole.data, out.length);
    } else {
        status = EncipherReleasingInput(&container, &out.data, &out.length, userName, keyPath, 0);
        if (status == kOk) status = WriteOpenedTarget(&target, out.data, out.length);
    }
    if (status != kOk) return status;
    TraceLines(trace != 0)
        .Line("Cryptage OK, fichier resultat : %s, length=%d\n", targetFileName, out.length);
    TraceLines(trace != 0)
        .Text(format == kContainerFormatCompressed ? "Compression LZO\n" : "Sans Compression \n");
    return kOk;
}

StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace) {
    AttachmentObjects objects;
    return DecryptAttachment(sourceFile, pathDestFiles, keyPath, trace, objects);
}

StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace, AttachmentObjects &objects) {
    sourceFile = TextOrEmpty(sourceFile);
    pathDestFiles = TextOrEmpty(pathDestFiles);
    keyPath = TextOrEmpty(keyPath);

    TraceLines(trace != 0).Text("VELDecrypterPJ\n");
    Session session(objects);
    StatusCode status = session.status();
    if (status != kOk) return status;
    WinSystemServices *services = session.services();
    if (LongerThan(sourceFile, kPathLimit) || LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }
    // A container stored as read is deciphered once, as its names are
    // indexed, each file's bytes going straight to its staged output; the
    // staging prints and commits nothing, so that when it cannot be done
    // the ordinary way below answers for the attachment.
    StreamedStaging streamed(objects, pathDestFiles);
    bool staged = false;
    Deciphered plain(services);
    status = ReadAndDecipher(services, session.source(), sourceFile, keyPath, kSourceTooLarge,
                             "Err opendf", trace, &plain,
                             objects.StreamStoredFiles() ? &streamed : nullptr, &staged);
    if (status != kOk) return status;
    if (staged) {
        TraceLines(trace != 0).Text("LoadStruct OK\n");
        status = streamed.files->Commit(trace);
        if (status == kOk) TraceLines(trace != 0).Text("VELExtractFiles OK\n");
        return status;
    }

    ContainerCodec *codec = objects.NewCodec();
    if (codec == nullptr) return kNoMemory;
    auto deleteCodec = OnScopeExit([&] {
        codec->FreeFiles();
        delete codec;
    });
    codec->Reset(services);
    // The files stay in the deciphered container; each is expanded once and
    // staged (file_extraction.h), so that whatever would make the extraction
    // fail part way for want of a file's bytes is found before anything is
    // written.
    status = codec->Index(plain.data, plain.length);
    StagedExtraction extraction;
    if (status == kOk) status = extraction.Stage(codec, services, pathDestFiles);
    if (status != kOk) return status;
    TraceLines(trace != 0).Text("LoadStruct OK\n");
    status = extraction.Commit(trace);
    if (status == kOk) TraceLines(trace != 0).Text("VELExtractFiles OK\n");
    return status;
}

StatusCode TranslateAttachment(const char *sourceFile, const char *pathDestFile,
                               const char *keyPath, const char *userName, int32_t trace) {
    AttachmentObjects objects;
    return TranslateAttachment(sourceFile, pathDestFile, keyPath, userName, trace, objects);
}

StatusCode TranslateAttachment(const char *sourceFile, const char *pathDestFile,
                               const char *keyPath, const char *userName, int32_t trace,
                               AttachmentObjects &objects) {
    sourceFile = TextOrEmpty(sourceFile);
    pathDestFile = TextOrEmpty(pathDestFile);
    keyPath = TextOrEmpty(keyPath);
    userName = TextOrEmpty(userName);

    Session session(objects);
    StatusCode status = session.status();
    if (status != kOk) return status;
    WinSystemServices *services = session.services();
    if (LongerThan(sourceFile, kPathLimit) || LongerThan(pathDestFile, kPathLimit) ||
        LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }
    Deciphered plain(services);
    status = ReadAndDecipher(services, session.source(), sourceFile, keyPath, kNoMemory, nullptr,
                             trace, &plain);
    if (status != kOk) return status;

    platform::SafeOutput target;
    status = target.Open(pathDestFile);
    if (status != kOk) return status;
    // The container stays where it was deciphered, behind the room of the
    // two layer headers: the new layers are made in the same block.
    status = EncipherInPlace(plain.source.data, plain.length, userName, keyPath, 0);
    if (status != kOk) return status;
    status = WriteOpenedTarget(&target, plain.source.data, plain.source.length);
    if (status != kOk) return status;
    TraceLines(trace != 0).Line("Cryptage OK, fichier resultat : %s\n", pathDestFile);
    return kOk;
}

}  // namespace velmarix
