#include "engine/cipher/crypt_cores.h"

#include <cstdio>
#include <new>

#include "engine/cipher/scope_exit.h"
#include "engine/cipher/two_layers.h"
#include "engine/services/system_services.h"

namespace velmarix {

namespace {

StatusCode EncipherBuffer(const uint8_t *data, int32_t length, uint8_t **outBlock,
                          int32_t *outLength, const char *userName, const char *keyFolder,
                          bool trace) {
    if (outBlock == nullptr || outLength == nullptr) return kGeneralFailure;
    *outBlock = nullptr;
    *outLength = 0;
    WinSystemServices *services = new (std::nothrow) WinSystemServices;
    if (services == nullptr) return kGeneralFailure;
    auto dropServices = OnScopeExit([&] { delete services; });
    services->Initialize(0);
    if (length < 0 || (data == nullptr && length > 0) || userName == nullptr ||
        keyFolder == nullptr) {
        return kGeneralFailure;
    }
    char masterComment[256] = {0};
    char userComment[256] = {0};
    return EncipherTwoLayers(services, keyFolder, userName, data, static_cast<uint32_t>(length),
                             outBlock, outLength, masterComment, userComment, trace);
}

}  // namespace

StatusCode crypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                              int32_t *outLength, const char *userName, const char *keyFolder,
                              int32_t trace) {
    const StatusCode status =
        EncipherBuffer(data, length, outBlock, outLength, userName, keyFolder, trace != 0);
    if (trace != 0) std::printf("End of encoding process\n");
    return status;
}

StatusCode decrypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                                int32_t *outLength, const char *keyFolder, int32_t trace) {
    if (outBlock == nullptr || outLength == nullptr) return kGeneralFailure;
    *outBlock = nullptr;
    *outLength = 0;
    WinSystemServices *services = new (std::nothrow) WinSystemServices;
    if (services == nullptr) return kGeneralFailure;
    auto dropServices = OnScopeExit([&] { delete services; });
    services->Initialize(0);
    if (services->SetKeyFolder(keyFolder) != kOk) return kGeneralFailure;
    if (trace != 0) std::printf("VELMARIX DECRYPTAGE - v1.01 - KESTOR\n");
    if (length < 0) return kBadArmour;
    return DecipherTwoLayers(services, data, static_cast<uint32_t>(length), outBlock, outLength,
                             trace != 0);
}

}  // namespace velmarix
