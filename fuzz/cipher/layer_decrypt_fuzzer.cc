// The two-layer decipher of arbitrary bytes against a fixed key folder made
// at start-up: it must answer a status, never touch a key file, and never
// hand out a block on failure.
#include <cstdint>
#include <memory>

#include "engine/cipher/crypt_cores.h"
#include "engine/services/system_services.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/key_fixture.h"

namespace {

// Master and "dupont" key files of 2026 with fixed key bytes, so that seeds
// made against them keep opening; short keys, so that wrapping is reached.
velmarix::test::KeyFolder &Keys() {
    static std::unique_ptr<velmarix::test::KeyFolder> keys = [] {
        auto folder = std::make_unique<velmarix::test::KeyFolder>();
        folder->WritePair("dupont", 2026, 997);
        return folder;
    }();
    return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    velmarix::test::KeyFolder &keys = Keys();
    uint8_t *out = nullptr;
    int32_t outLength = 0;
    const velmarix::StatusCode status = velmarix::decrypterbinaireMem2(
        data, static_cast<int32_t>(size), &out, &outLength, keys.Path().c_str(), 0);
    FUZZ_CHECK(status == velmarix::kOk || out == nullptr, "a failed decipher hands out a block");
    FUZZ_CHECK(status != velmarix::kOk || outLength == static_cast<int32_t>(size) - 448,
               "the plain text is not 448 bytes shorter than the input");
    static const auto untouched = keys.Snapshot();
    FUZZ_CHECK(keys.Snapshot() == untouched, "a decipher changed a key file");
    velmarix::WinSystemServices services;
    void *raw = out;
    services.Free(&raw, outLength);
    return 0;
}
