#include "engine/attachment/attachment_operations.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/attachment/container_codec.h"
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
// Stored names at encryption are not cut: the receiver cuts them.
constexpr size_t kNoNameLimit = static_cast<size_t>(-1);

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
StatusCode WriteOpenedTarget(platform::SafeOutput *target, const Block &bytes) {
    const StatusCode status = target->Write(bytes.data, static_cast<size_t>(bytes.length));
    if (status != kOk) return status;
    return target->Commit(platform::Existing::kReplace);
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
    if (traces.length != nullptr) TraceLines(trace != 0).Line(traces.length, size);
    if (file->Seek(0) != kOk) return kShortSourceRead;
    if (size >= limit) return tooLarge;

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

// The size a container will have so far, and the status of a listed file
// that cannot fit an attachment any receiver can open.
struct ContainerBudget {
    int64_t size;       // of the container with the files added so far
    bool storedAsRead;  // files are stored as read (not compressed): sizes are known now
};

// Reads one listed file and adds it to the codec under its base name,
// numbered "name (2).ext", "name (3).ext", ... when the container already
// holds that name (compared as a Windows folder compares names: receivers
// extract into such folders), so that every receiver gets every file.
// Files stored as read that would make the attachment too large for any
// receiver answer -53 before their bytes are read.
StatusCode AddListedFile(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                         const char *path, UniqueNames *stored, ContainerBudget *budget,
                         int32_t trace) {
    if (LongerThan(path, kPathLimit)) return kGeneralFailure;
    TraceLines(trace != 0).Line("source filename = %s\n", path);
    const std::string name = stored->Take(AttachmentBaseName(path), kNoNameLimit);
    const int64_t entry = kEntryFixedBytes + static_cast<int64_t>(name.size());
    const int64_t limit = budget->storedAsRead
                              ? kAttachmentSourceLimit - kTwoLayerOverhead - budget->size - entry
                              : kNoSizeLimit;
    uint8_t *block = nullptr;
    int32_t length = 0;
    StatusCode status = ReadWholeFile(services, source, path, limit, kSourceTooLarge,
                                      ReadTraces{"length = %i\n", nullptr}, trace, &block, &length);
    if (status != kOk) return status;

    FileInfo info;
    info.code1 = kUnknownCode;
    info.code2 = kUnknownCode;
    info.storedLength = static_cast<uint32_t>(length);
    status = codec->AddFile(&info, block, length, name.c_str());
    if (status != kOk) {
        Free(services, &block, length);  // the block stays ours
        return status;
    }
    budget->size += entry + info.storedLength;
    return kOk;
}

// Walks the "|"-separated list: every "|" ends an element, and so does the
// last character, which stays part of the element even when it is "|".
// Characters beyond kListElementLimit of one element are dropped.
StatusCode AddListedFiles(SystemServices *services, StdioFile *source, ContainerCodec *codec,
                          const char *list, ContainerBudget *budget, int32_t trace) {
    char element[kListElementLimit + 1];
    int32_t used = 0;
    UniqueNames stored(true);
    StatusCode status = kOk;
    const size_t count = std::strlen(list);
    for (size_t i = 0; i < count && status == kOk; ++i) {
        const char c = list[i];
        const bool last = i + 1 == count;
        if ((c != '|' || last) && used < kListElementLimit) element[used++] = c;
        if (c == '|' || last) {
            element[used] = '\0';
            status = AddListedFile(services, source, codec, element, &stored, budget, trace);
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
    TraceLines(trace != 0).Line("Source file : %s\n", sourceFile);
    Block source(services);
    StatusCode status = ReadWholeFile(services, file, sourceFile, kAttachmentSourceLimit, tooLarge,
                                      ReadTraces{"Source file len : %d\n", "Lecture OK\n"}, trace,
                                      &source.data, &source.length);
    if (status == kFileNotFound && openFailureTrace != nullptr)
        TraceLines(trace != 0).Text(openFailureTrace);
    if (status != kOk) return status;
    // The source goes back once the user layer is removed.
    status = DecipherReleasingInput(&source, &plain->data, &plain->length, keyPath, 0);
    if (status != kOk) {
        TraceLines(trace != 0).Line("Err decrypterbinaireMem2 : %d\n", status);
        return status;
    }
    TraceLines(trace != 0).Text("Decryptage OK\n");
    return kOk;
}

// Expands every file of an indexed codec once, without keeping any, to
// learn before anything is written whether all of them expand and what
// they add up to: the first file that cannot be expanded answers as loading
// would (-14, -15; -7 at once), and files that together pass
// kExpandedAttachmentLimit answer -14. Files stored as they are need no
// check: they are no larger than the container.
StatusCode CheckExpansion(ContainerCodec *codec) {
    if (codec->Format() != kContainerFormatCompressed) return kOk;
    StatusCode first = kOk;
    int64_t total = 0;
    for (int32_t i = 0; i < codec->GetFileCount(); ++i) {
        const uint8_t *data = nullptr;
        int32_t length = 0;
        const StatusCode status = codec->ExpandFile(i, &data, &length);
        if (status == kNoMemory) return status;
        if (status != kOk) {
            if (first == kOk) first = status;
            continue;
        }
        total += length;
        if (total > kExpandedAttachmentLimit) return kCompressFailed;
    }
    return first;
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
                           format != kContainerFormatCompressed};
    status = AddListedFiles(services, session.source(), codec, filesToCrypt, &budget, trace);
    if (status != kOk) return status;

    Block container(services);
    status = codec->Save(&container.data, &container.length);
    // The container holds its own copy of every file: their blocks go back
    // now, for the layers to come.
    codec->FreeFiles();
    if (status != kOk) return status;
    // No receiver deciphers an attachment this long: refused while no key
    // has advanced.
    if (container.length + kTwoLayerOverhead >= kAttachmentSourceLimit) return kSourceTooLarge;

    platform::SafeOutput target;
    status = target.Open(targetFileName);
    if (status != kOk) return status;
    // The container goes back once the master layer holds it.
    Block out(services);
    status = EncipherReleasingInput(&container, &out.data, &out.length, userName, keyPath, 0);
    if (status != kOk) return status;
    status = WriteOpenedTarget(&target, out);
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
    Block plain(services);
    status = ReadAndDecipher(services, session.source(), sourceFile, keyPath, kSourceTooLarge,
                             "Err opendf", trace, &plain);
    if (status != kOk) return status;

    ContainerCodec *codec = objects.NewCodec();
    if (codec == nullptr) return kNoMemory;
    auto deleteCodec = OnScopeExit([&] {
        codec->FreeFiles();
        delete codec;
    });
    codec->Reset(services);
    // The files stay in the deciphered container and are expanded one at a
    // time as they are written; whatever would make the extraction fail
    // part way for want of a file's bytes is found before anything is
    // written.
    status = codec->Index(plain.data, plain.length);
    if (status == kOk) status = CheckExpansion(codec);
    if (status != kOk) return status;
    TraceLines(trace != 0).Text("LoadStruct OK\n");
    status = VELExtractFiles(codec, pathDestFiles, services, trace, objects);
    if (status == kOk) TraceLines(trace != 0).Text("VELExtractFiles OK\n");
    return status;
}

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace) {
    AttachmentObjects objects;
    return VELExtractFiles(codec, folder, services, trace, objects);
}

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *,
                           int32_t trace, AttachmentObjects &) {
    folder = TextOrEmpty(folder);
    const int32_t count = codec->GetFileCount();
    TraceLines(trace != 0).Line("nb file(s) ds .vmz : %d\n", count);
    if (count == 0) return kNoFiles;

    ExtractedNames names;
    const size_t folderLength = std::strlen(folder);
    for (int32_t i = 0; i < count; ++i) {
        const char *stored = codec->GetFileName(i);
        const size_t storedLength = std::strlen(stored);
        TraceLines(trace != 0).Line("filename[%d] len: %d\n", i, static_cast<int>(storedLength));
        if (storedLength > static_cast<size_t>(kExtractedNameLimit)) {
            TraceLines(trace != 0).Line("filename[%d] len limit : %d\n", i, kExtractedNameLimit);
        }
        TraceLines(trace != 0)
            .Line("filename[%d] : %s\n", i, CutName(stored, kExtractedNameLimit).c_str());
        // No file name left, or one that names no file of its own here.
        std::string name;
        if (!names.Next(stored, &name)) return kCannotCreateOutput;
        if (folderLength + name.size() > static_cast<size_t>(kPathLimit)) {
            return kCannotCreateOutput;
        }
        const std::string path = folder + name;
        TraceLines(trace != 0).Line("filename[%d] : %s\n", i, path.c_str());

        const uint8_t *data = nullptr;
        int32_t length = 0;
        StatusCode status = codec->ExpandFile(i, &data, &length);
        if (status != kOk) return status;
        // A file that existed before is replaced by a whole new one, never
        // written through; a failure leaves it as it was. Not waited for on
        // stable storage: the attachment holds it still.
        status =
            platform::WriteWholeFileSafely(path.c_str(), data, static_cast<size_t>(length),
                                           platform::Existing::kReplace, platform::Sync::kOrdinary);
        if (status != kOk) return status;
        TraceLines(trace != 0).Text("write ok\n");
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

    Session session(objects);
    StatusCode status = session.status();
    if (status != kOk) return status;
    WinSystemServices *services = session.services();
    if (LongerThan(sourceFile, kPathLimit) || LongerThan(pathDestFile, kPathLimit) ||
        LongerThan(keyPath, kPathLimit)) {
        return kGeneralFailure;
    }
    Block plain(services);
    status = ReadAndDecipher(services, session.source(), sourceFile, keyPath, kNoMemory, nullptr,
                             trace, &plain);
    if (status != kOk) return status;

    platform::SafeOutput target;
    status = target.Open(pathDestFile);
    if (status != kOk) return status;
    Block out(services);
    status = EncipherReleasingInput(&plain, &out.data, &out.length, userName, keyPath, 0);
    if (status != kOk) return status;
    status = WriteOpenedTarget(&target, out);
    if (status != kOk) return status;
    TraceLines(trace != 0).Line("Cryptage OK, fichier resultat : %s\n", pathDestFile);
    return kOk;
}

}  // namespace velmarix
