#include "engine/cipher/two_layers.h"

#include <cstdint>
#include <cstring>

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

// One layer with a key file PrepareKey accepted. On failure the layer is
// freed and *layer is null.
StatusCode EncipherWithKey(MessageCipher *cipher, SystemServices *services, StdioFile *file,
                           const uint8_t *data, uint32_t length, uint8_t **layer,
                           int32_t *layerLength, char *comment, const LayerTrace &lines,
                           const TraceLines &trace) {
    *layer = nullptr;
    *layerLength = 0;
    trace.Line(lines.keyLine, file->path);
    OwnedBlock<uint8_t> made(services);
    StatusCode status = cipher->Encrypt(data, length, &made.data, &made.length, file);
    if (status != kOk) {
        if (lines.failLine != nullptr) trace.Text(lines.failLine);
        return status;
    }
    trace.Line(lines.lengthLine, made.length);
    cipher->LayerComment(comment, made.data);
    trace.Line("GetKeyComment: %s\n", comment);
    *layerLength = made.length;
    *layer = made.Take();
    return kOk;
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

}  // namespace

StatusCode SetKeyFilePath(StdioFile *file, const char *keyFolder, const char *keyName,
                          const char *suffix) {
    char path[kPathBufferSize];
    if (!BuildKeyPath(path, keyFolder, keyName, suffix)) return kGeneralFailure;
    return file->SetPath(path) ? kOk : kGeneralFailure;
}

StatusCode EncipherTwoLayers(WinSystemServices *services, const char *keyFolder,
                             const char *userName, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, char *masterComment,
                             char *userComment, bool trace, OwnedBlock<uint8_t> *released) {
    *out = nullptr;
    *outLength = 0;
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

    OwnedBlock<uint8_t> inner(services);
    status = EncipherWithKey(cipher.get(), services, master.file.get(), data, length, &inner.data,
                             &inner.length, masterComment, kMasterTrace, lines);
    if (status != kOk) return status;
    if (released != nullptr) released->Reset();
    return EncipherWithKey(cipher.get(), services, user.file.get(), inner.data,
                           static_cast<uint32_t>(inner.length), out, outLength, userComment,
                           kUserTrace, lines);
}

StatusCode DecipherTwoLayers(WinSystemServices *services, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, bool trace,
                             OwnedBlock<uint8_t> *released) {
    *out = nullptr;
    *outLength = 0;
    AttachedObject<MessageCipher> cipher(services, kGeneralFailure);
    StatusCode status = cipher.status();
    if (status != kOk) return status;

    OwnedBlock<uint8_t> inner(services);
    status = cipher->Decrypt(data, length, &inner.data, &inner.length);
    if (status != kOk) return status;
    const TraceLines lines(trace);
    lines.Line("UnCrypt datalen2: %d\n", inner.length);
    if (released != nullptr) released->Reset();

    OwnedBlock<uint8_t> plain(services);
    status = cipher->Decrypt(inner.data, static_cast<uint32_t>(inner.length), &plain.data,
                             &plain.length);
    if (status != kOk) return status;
    lines.Line("UnCrypt datalen: %d\n", plain.length);
    *outLength = plain.length;
    *out = plain.Take();
    return kOk;
}

}  // namespace velmarix
