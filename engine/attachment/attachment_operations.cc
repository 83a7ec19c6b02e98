#include "engine/attachment/attachment_operations.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/attachment/container_codec.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/cipher/owned_block.h"
#include "engine/cipher/scope_exit.h"
#include "engine/services/engine_file.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"
#include "names/received_name.h"

namespace velmarix {

namespace {

constexpr int32_t kPathLimit = kPathBufferSize - 1;  // 255 characters
// The temporary target is the target's path followed by ".~" and eight
// hexadecimal digits.
constexpr int32_t kTemporarySuffixLength = 10;
constexpr int32_t kTemporaryNameAttempts = 16;
// The two layer headers crypterbinaireMem2 puts in front of its input.
constexpr int64_t kTwoLayerOverhead = 2 * kKeyHeaderSize;
constexpr int64_t kNoSizeLimit = INT64_MAX;
constexpr uint32_t kUnknownCode = 0x3F3F3F3Fu;  // "????"

const char *TextOrEmpty(const char *text) { return text != nullptr ? text : ""; }

bool LongerThan(const char *text, int32_t limit) {
    return std::strlen(text) > static_cast<size_t>(limit);
}

// The trace lines are specified output: printed only with trace non-zero.
template <typename... Args>
void Trace(int32_t trace, const char *format, Args... args) {
    if (trace != 0) std::printf(format, args...);
}
void Trace(int32_t trace, const char *text) {
    if (trace != 0) std::fputs(text, stdout);
}

void FreeBlock(SystemServices *services, uint8_t **block, int32_t length) {
    if (*block == nullptr) return;
    void *raw = *block;
    services->Free(&raw, length);
    *block = nullptr;
}

// A block from the services' Allocate, or handed out by a crypt core, freed
// on every way out.
using Block = OwnedBlock<uint8_t>;

// The owner's objects, released and deleted on every way out.
struct OwnedFile {
    StdioFile *file = nullptr;
    ~OwnedFile() { Drop(); }
    void Drop() {
        if (file != nullptr) {
            file->Release();
            delete file;
            file = nullptr;
        }
    }
};

// Makes a file object attached to services; -7 when none can be had.
StatusCode NewAttachedFile(AttachmentObjects &objects, SystemServices *services, OwnedFile *owned) {
    owned->file = objects.NewFile();
    if (owned->file == nullptr) return kNoMemory;
    if (owned->file->SetServices(services) != kOk) return kGeneralFailure;
    return kOk;
}

// What every operation starts with: its services object and the file object
// of its source(s). The file is released and deleted before the services.
struct Session {
    WinSystemServices *services = nullptr;
    OwnedFile source;

    ~Session() {
        source.Drop();
        delete services;
    }
    // -7 when an object cannot be had.
    StatusCode Start(AttachmentObjects &objects) {
        services = objects.NewServices();
        if (services == nullptr) return kNoMemory;
        services->Initialize(0);
        return NewAttachedFile(objects, services, &source);
    }
};

bool TemporaryPathFits(const char *target) {
    return !LongerThan(target, kPathLimit - kTemporarySuffixLength);
}

// Puts a name that does not exist yet, next to target, into probe's path.
bool PickTemporaryPath(const char *target, StdioFile *probe) {
    static uint32_t counter = 0;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const uint64_t now =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const uint32_t tag = static_cast<uint32_t>(now ^ (now >> 32)) ^ (++counter * 0x9E3779B9u);
        char path[kPathBufferSize];
        std::snprintf(path, sizeof path, "%s.~%08X", target, static_cast<unsigned>(tag));
        if (!probe->SetPath(path)) return false;
        if (probe->Exists() != kOk) return true;
    }
    return false;
}

bool ReplaceFileWith(const char *from, const char *to) {
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

// How a target is written when nothing of its name exists yet.
enum class NewTarget {
    kThroughTemporary,  // like any other: a temporary file renamed over it
    kInPlace,           // written under its own name (removed again on failure)
};

// Writes count bytes as the file target: into a temporary file in the same
// folder, renamed over target after a good close, so that a file of that
// name is replaced only by a whole new one. With NewTarget::kInPlace a name
// nothing exists at yet is written directly, sparing the rename: there is
// nothing to keep, and a failure removes the file again. -7: no file
// object; -13: the file cannot be created; -24: writing, closing or the
// rename failed (what was written is removed, an existing target untouched).
StatusCode WriteTarget(AttachmentObjects &objects, SystemServices *services, const char *target,
                       const uint8_t *bytes, int32_t count,
                       NewTarget whenNew = NewTarget::kThroughTemporary) {
    OwnedFile owned;
    StatusCode status = NewAttachedFile(objects, services, &owned);
    if (status != kOk) return status;
    StdioFile *file = owned.file;
    const bool inPlace = whenNew == NewTarget::kInPlace && platform::NothingAt(target);
    if (inPlace ? !file->SetPath(target) : !PickTemporaryPath(target, file)) {
        return kCannotCreateOutput;
    }
    if (file->Open(OpenCreate) != kOk) return kCannotCreateOutput;
    const StatusCode written = file->Write(bytes, count);
    const StatusCode closed = file->Close();
    if (written != kOk || closed != kOk || (!inPlace && !ReplaceFileWith(file->path, target))) {
        file->Delete();
        return kShortOutputWrite;
    }
    return kOk;
}

// Trace lines of reading a whole source; null entries are not printed.
struct ReadTraces {
    const char *length;  // with the size
    const char *done;
};

// Reads the whole file at path, opened read-only, into a new block.
// -1: path too long; -43: it cannot be opened; -23: its size or bytes
// cannot be read; tooLarge when it has limit bytes or more (checked before
// anything is read); -7: no block (an empty file among others).
StatusCode ReadWholeFile(SystemServices *services, StdioFile *file, const char *path, int64_t limit,
                         StatusCode tooLarge, const ReadTraces &traces, int32_t trace,
                         uint8_t **block, int32_t *length) {
    *block = nullptr;
    *length = 0;
    if (!file->SetPath(path)) return kGeneralFailure;
    if (file->Open(OpenRead) != kOk) return kFileNotFound;
    auto close = OnScopeExit([file] { file->Close(); });

    int32_t size = 0;
    if (file->GetSize(&size) != kOk || size < 0) return kShortSourceRead;
    if (traces.length != nullptr) Trace(trace, traces.length, size);
    if (file->Seek(0) != kOk) return kShortSourceRead;
    if (size >= limit) return tooLarge;

    // A successful read fills the whole block; a failed one frees it.
    uint8_t *bytes = static_cast<uint8_t *>(services->AllocateForOverwrite(size));
    if (bytes == nullptr) return kNoMemory;  // a zero-byte allocation gives none
    if (file->Read(bytes, size) != kOk) {
        FreeBlock(services, &bytes, size);
        return kShortSourceRead;
    }
    if (traces.done != nullptr) Trace(trace, traces.done);
    *block = bytes;
    *length = size;
    return kOk;
}

// Reads one listed file and adds it to the codec under its base name.
StatusCode AddListedFile(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                         const char *path, int32_t trace) {
    if (LongerThan(path, kPathLimit)) return kGeneralFailure;
    Trace(trace, "source filename = %s\n", path);
    uint8_t *block = nullptr;
    int32_t length = 0;
    StatusCode status = ReadWholeFile(services, source, path, kNoSizeLimit, kOk,
                                      ReadTraces{"length = %i\n", nullptr}, trace, &block, &length);
    if (status != kOk) return status;

    FileInfo info;
    info.code1 = kUnknownCode;
    info.code2 = kUnknownCode;
    info.storedLength = static_cast<uint32_t>(length);
    status = codec->AddFile(&info, block, length, AttachmentBaseName(path));
    if (status != kOk) FreeBlock(services, &block, length);  // the block stays ours
    return status;
}

// Walks the "|"-separated list: every "|" ends an element, and so does the
// last character, which stays part of the element even when it is "|".
// Characters beyond kListElementLimit of one element are dropped.
StatusCode AddListedFiles(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                          const char *list, int32_t trace) {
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
            status = AddListedFile(services, source, codec, element, trace);
            used = 0;
        }
    }
    return status;
}

// Reads an attachment file (opened read-only, refused with tooLarge from
// kAttachmentSourceLimit bytes on) and removes its two layers into plain.
// openFailureTrace is printed when the file cannot be opened.
StatusCode ReadAndDecipher(SystemServices *services, StdioFile *file, const char *sourceFile,
                           const char *keyPath, StatusCode tooLarge, const char *openFailureTrace,
                           int32_t trace, Block *plain) {
    Trace(trace, "Source file : %s\n", sourceFile);
    Block source(services);
    StatusCode status = ReadWholeFile(services, file, sourceFile, kAttachmentSourceLimit, tooLarge,
                                      ReadTraces{"Source file len : %d\n", "Lecture OK\n"}, trace,
                                      &source.data, &source.length);
    if (status == kFileNotFound && openFailureTrace != nullptr) Trace(trace, openFailureTrace);
    if (status != kOk) return status;
    // The source goes back once the user layer is removed.
    status = DecipherReleasingInput(&source, &plain->data, &plain->length, keyPath, 0);
    if (status != kOk) {
        Trace(trace, "Err decrypterbinaireMem2 : %d\n", status);
        return status;
    }
    Trace(trace, "Decryptage OK\n");
    return kOk;
}

}  // namespace

WinSystemServices *AttachmentObjects::NewServices() { return new (std::nothrow) WinSystemServices; }
StdioFile *AttachmentObjects::NewFile() { return new (std::nothrow) StdioFile; }
ContainerCodec *AttachmentObjects::NewCodec() { return new (std::nothrow) ContainerCodec; }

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

    Session session;
    ContainerCodec *codec = nullptr;
    auto deleteCodec = OnScopeExit([&] {
        if (codec != nullptr) {
            codec->FreeFiles();
            delete codec;
        }
    });
    StatusCode status = session.Start(objects);
    if (status != kOk) return status;
    WinSystemServices *services = session.services;
    codec = objects.NewCodec();
    if (codec == nullptr) return kNoMemory;
    codec->Initialize(services, format);
    if (codec->SetRecipients(fieldTo) != kOk || codec->SetUserName(userName) != kOk) {
        return kGeneralFailure;
    }
    if (LongerThan(targetFileName, kPathLimit) || !TemporaryPathFits(targetFileName) ||
        LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }

    Trace(trace, "userKey = %s\n", userName);
    status = AddListedFiles(services, session.source.file, codec, filesToCrypt, trace);
    if (status != kOk) return status;

    Block container(services);
    status = codec->Save(&container.data, &container.length);
    // The container holds its own copy of every file: their blocks go back
    // now, for the layers to come.
    codec->FreeFiles();
    if (status != kOk) return status;
    if (container.length + kTwoLayerOverhead > INT32_MAX) return kNoMemory;

    // The container goes back once the master layer holds it.
    Block out(services);
    status = EncipherReleasingInput(&container, &out.data, &out.length, userName, keyPath, 0);
    if (status != kOk) return status;
    status = WriteTarget(objects, services, targetFileName, out.data, out.length);
    if (status != kOk) return status;
    Trace(trace, "Cryptage OK, fichier resultat : %s, length=%d\n", targetFileName, out.length);
    Trace(trace,
          format == kContainerFormatCompressed ? "Compression LZO\n" : "Sans Compression \n");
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

    Trace(trace, "VELDecrypterPJ\n");
    Session session;
    StatusCode status = session.Start(objects);
    if (status != kOk) return status;
    WinSystemServices *services = session.services;
    if (LongerThan(sourceFile, kPathLimit) || LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }
    Block plain(services);
    status = ReadAndDecipher(services, session.source.file, sourceFile, keyPath, kSourceTooLarge,
                             "Err opendf", trace, &plain);
    if (status != kOk) return status;

    ContainerCodec *codec = objects.NewCodec();
    if (codec == nullptr) return kNoMemory;
    auto deleteCodec = OnScopeExit([&] {
        codec->FreeFiles();
        delete codec;
    });
    codec->Reset(services);
    status = codec->Load(plain.data, plain.length);
    if (status != kOk) return status;
    Trace(trace, "LoadStruct OK\n");
    status = VELExtractFiles(codec, pathDestFiles, services, trace, objects);
    if (status == kOk) Trace(trace, "VELExtractFiles OK\n");
    return status;
}

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace) {
    AttachmentObjects objects;
    return VELExtractFiles(codec, folder, services, trace, objects);
}

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace, AttachmentObjects &objects) {
    folder = TextOrEmpty(folder);
    const int32_t count = codec->GetFileCount();
    Trace(trace, "nb file(s) ds .vmz : %d\n", count);
    if (count == 0) return kNoFiles;

    for (int32_t i = 0; i < count; ++i) {
        char name[kExtractedNameLimit + 1] = {0};
        const char *stored = codec->GetFileName(i);
        const size_t storedLength = std::strlen(stored);
        Trace(trace, "filename[%d] len: %d\n", i, static_cast<int>(storedLength));
        size_t used = storedLength;
        if (used > static_cast<size_t>(kExtractedNameLimit)) {
            used = kExtractedNameLimit;
            Trace(trace, "filename[%d] len limit : %d\n", i, kExtractedNameLimit);
        }
        std::memcpy(name, stored, used);
        Trace(trace, "filename[%d] : %s\n", i, name);
        const char *kept = ExtractedName(name);
        // A device name or control bytes: no file of that name can be made here.
        if (IsRefusedReceivedName(kept)) return kCannotCreateOutput;

        const size_t folderLength = std::strlen(folder);
        const size_t keptLength = std::strlen(kept);
        if (folderLength + keptLength > static_cast<size_t>(kPathLimit)) return kCannotCreateOutput;
        char path[kPathBufferSize];
        std::memcpy(path, folder, folderLength);
        std::memcpy(path + folderLength, kept, keptLength + 1);
        Trace(trace, "filename[%d] : %s\n", i, path);

        uint8_t *data = nullptr;
        int32_t length = 0;
        StatusCode status = codec->GetFile(i, &data, &length);
        if (status != kOk) return status;
        // A file of the same name already in the folder is replaced only by
        // a whole new one (through a temporary file), and a failed write
        // leaves it as it was; a new name is written in place.
        status = WriteTarget(objects, services, path, data, length, NewTarget::kInPlace);
        if (status != kOk) return status;
        Trace(trace, "write ok\n");
    }
    return kOk;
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

    Session session;
    StatusCode status = session.Start(objects);
    if (status != kOk) return status;
    WinSystemServices *services = session.services;
    if (LongerThan(sourceFile, kPathLimit) || LongerThan(pathDestFile, kPathLimit) ||
        !TemporaryPathFits(pathDestFile) || LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }
    Block plain(services);
    status = ReadAndDecipher(services, session.source.file, sourceFile, keyPath, kNoMemory, nullptr,
                             trace, &plain);
    if (status != kOk) return status;

    Block out(services);
    status = EncipherReleasingInput(&plain, &out.data, &out.length, userName, keyPath, 0);
    if (status != kOk) return status;
    status = WriteTarget(objects, services, pathDestFile, out.data, out.length);
    if (status != kOk) return status;
    Trace(trace, "Cryptage OK, fichier resultat : %s\n", pathDestFile);
    return kOk;
}

}  // namespace velmarix
