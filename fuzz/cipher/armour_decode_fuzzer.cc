// Armour decoding of arbitrary text. Whatever decodes must encode again to
// a block that decodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/cipher/armour_codec.h"
#include "engine/services/system_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    velmarix::WinSystemServices services;
    services.Initialize(0);
    velmarix::ArmourCodec codec;
    codec.SetServices(&services);

    uint8_t *decoded = nullptr;
    uint32_t length = 0;
    const velmarix::StatusCode status =
        codec.Decode(reinterpret_cast<const char *>(data), static_cast<int32_t>(size), &decoded,
                     &length);
    if (status != velmarix::kOk && status != velmarix::kCheckMismatch &&
        status != velmarix::kBadArmour) {
        std::abort();
    }
    if (status == velmarix::kOk) {
        char *text = nullptr;
        int32_t textLength = 0;
        if (codec.Encode(decoded, length, &text, &textLength) != velmarix::kOk) std::abort();
        uint8_t *again = nullptr;
        uint32_t againLength = 0;
        if (codec.Decode(text, textLength, &again, &againLength) != velmarix::kOk ||
            againLength != length || (length > 0 && std::memcmp(again, decoded, length) != 0)) {
            std::abort();
        }
        void *raw = text;
        services.Free(&raw, textLength);
        raw = again;
        services.Free(&raw, 0);
    }
    void *raw = decoded;
    services.Free(&raw, 0);
    codec.Release();
    return 0;
}
