// Armour decoding of arbitrary text. Whatever decodes must encode again to
// a block that decodes to the same bytes.
#include <cstdint>
#include <cstring>

#include "engine/cipher/armour_codec.h"
#include "engine/services/system_services.h"
#include "fuzz/fuzz_check.h"

// Drives one codec through decode, encode and decode again, with all blocks going back to the same
// services object. The second half runs only when the input decodes with kOk; a refused input ends
// after the status check and cleanup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Declared ahead of codec, which is given its address, so it is destroyed after codec.
    velmarix::WinSystemServices services;
    services.Initialize(0);
    velmarix::ArmourCodec codec;
    codec.SetServices(&services);

    uint8_t *decoded = nullptr;
    uint32_t length = 0;
    const velmarix::StatusCode status = codec.Decode(reinterpret_cast<const char *>(data),
                                                     static_cast<int32_t>(size), &decoded, &length);
    // Any other status fails here, kNoMemory included.
    FUZZ_CHECK(status == velmarix::kOk || status == velmarix::kCheckMismatch ||
                   status == velmarix::kBadArmour,
               "decoding answered a status other than success, check mismatch or bad armour");
    if (status == velmarix::kOk) {
        char *text = nullptr;
        int32_t textLength = 0;
        FUZZ_CHECK(codec.Encode(decoded, length, &text, &textLength) == velmarix::kOk,
                   "decoded bytes do not encode again");
        uint8_t *again = nullptr;
        uint32_t againLength = 0;
        // Lengths are compared first, so memcmp stays within both blocks; a zero length skips it,
        // as either pointer may then be null.
        FUZZ_CHECK(codec.Decode(text, textLength, &again, &againLength) == velmarix::kOk &&
                       againLength == length &&
                       (length == 0 || std::memcmp(again, decoded, length) == 0),
                   "the encoded block does not decode to the same bytes");
        void *raw = text;
        services.Free(&raw, textLength);
        raw = again;
        services.Free(&raw, 0);
    }
    // Reached after a refused decode too, so a block handed out with kCheckMismatch would also be
    // freed.
    void *raw = decoded;
    services.Free(&raw, 0);
    codec.Release();
    return 0;
}
