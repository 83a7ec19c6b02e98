#include "engine/cipher/crypt_cores.h"

#include <new>

#include "engine/cipher/two_layers.h"
#include "engine/services/session_services.h"
#include "engine/services/system_services.h"
#include "engine/services/trace_lines.h"

namespace velmarix {

namespace {

StatusCode EncipherBuffer(const uint8_t *data, int32_t length, uint8_t **outBlock,
                          int32_t *outLength, const char *userName, const char *keyFolder,
                          bool trace, OwnedBlock<uint8_t> *released) {
    if (outBlock == nullptr || outLength == nullptr) return kGeneralFailure;
    *outBlock = nullptr;
    *outLength = 0;
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;
    if (length < 0 || (data == nullptr && length > 0) || userName == nullptr ||
        keyFolder == nullptr) {
        return kGeneralFailure;
    }
    char masterComment[256] = {0};
    char userComment[256] = {0};
    return EncipherTwoLayers(services, keyFolder, userName, data, static_cast<uint32_t>(length),
                             outBlock, outLength, masterComment, userComment, trace, released);
}

StatusCode EncipherCore(const uint8_t *data, int32_t length, uint8_t **outBlock, int32_t *outLength,
                        const char *userName, const char *keyFolder, int32_t trace,
                        OwnedBlock<uint8_t> *released) {
    const StatusCode status = EncipherBuffer(data, length, outBlock, outLength, userName, keyFolder,
                                             trace != 0, released);
    TraceLines(trace != 0).Text("End of encoding process\n");
    return status;
}

StatusCode DecipherCore(const uint8_t *data, int32_t length, uint8_t **outBlock, int32_t *outLength,
                        const char *keyFolder, int32_t trace, OwnedBlock<uint8_t> *released) {
    if (outBlock == nullptr || outLength == nullptr) return kGeneralFailure;
    *outBlock = nullptr;
    *outLength = 0;
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;
    if (services->SetKeyFolder(keyFolder) != kOk) return kGeneralFailure;
    TraceLines(trace != 0).Text("VELMARIX DECRYPTAGE - v1.01 - KESTOR\n");
    if (length < 0) return kShortLayerInput;
    return DecipherTwoLayers(services, data, static_cast<uint32_t>(length), outBlock, outLength,
                             trace != 0, released);
}

}  // namespace

StatusCode crypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                              int32_t *outLength, const char *userName, const char *keyFolder,
                              int32_t trace) {
    return EncipherCore(data, length, outBlock, outLength, userName, keyFolder, trace, nullptr);
}

StatusCode decrypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                                int32_t *outLength, const char *keyFolder, int32_t trace) {
    return DecipherCore(data, length, outBlock, outLength, keyFolder, trace, nullptr);
}

StatusCode EncipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *userName, const char *keyFolder,
                                  int32_t trace) {
    return EncipherCore(input->data, input->length, outBlock, outLength, userName, keyFolder, trace,
                        input);
}

StatusCode DecipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *keyFolder, int32_t trace) {
    return DecipherCore(input->data, input->length, outBlock, outLength, keyFolder, trace, input);
}

}  // namespace velmarix
