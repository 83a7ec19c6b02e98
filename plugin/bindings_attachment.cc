// The attachment methods: each passes its arguments' texts straight to its
// operation, with the trace switch off, and answers the operation's status.
#include "engine/attachment/attachment_operations.h"
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

namespace {
constexpr int32_t kTraceOff = 0;
}  // namespace

int32_t RBVelmarixerPJ(HostString filesToCrypt, HostString targetfilename, HostString username,
                       HostString keypath, HostString fieldto, int32_t format) {
    return Guard(kGeneralFailure, [&] {
        return EncryptAttachment(ArgText(filesToCrypt), ArgText(targetfilename), ArgText(username),
                                 ArgText(keypath), ArgText(fieldto), format, kTraceOff);
    });
}

int32_t RBVelDecrypterPJ(HostString sourceFile, HostString pathDestFiles, HostString path) {
    return Guard(kGeneralFailure, [&] {
        return DecryptAttachment(ArgText(sourceFile), ArgText(pathDestFiles), ArgText(path),
                                 kTraceOff);
    });
}

int32_t RBTranslationPJ(HostString sourceFile, HostString pathDestFile, HostString path,
                        HostString username) {
    return Guard(kGeneralFailure, [&] {
        return TranslateAttachment(ArgText(sourceFile), ArgText(pathDestFile), ArgText(path),
                                   ArgText(username), kTraceOff);
    });
}

}  // namespace plugin
}  // namespace velmarix
