// The two-layer decipher of arbitrary bytes against a fixed key folder made
// at start-up: it must answer a status, never touch a key file, and never
// hand out a block on failure.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/cipher/crypt_cores.h"
#include "engine/services/system_services.h"
#include "tests/cipher/key_fixture.h"

namespace {

// Master and "dupont" key files of 2026 with fixed key bytes, so that seeds
// made against them keep opening; short keys, so that wrapping is reached.
velmarix::testing::KeyFolder &Keys() {
    static std::unique_ptr<velmarix::testing::KeyFolder> keys = [] {
        auto folder = std::make_unique<velmarix::testing::KeyFolder>();
        folder->WritePair("dupont", 2026, 997);
        return folder;
    }();
    return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    velmarix::testing::KeyFolder &keys = Keys();
    uint8_t *out = nullptr;
    int32_t outLength = 0;
    const velmarix::StatusCode status = velmarix::decrypterbinaireMem2(
        data, static_cast<int32_t>(size), &out, &outLength, keys.Path().c_str(), 0);
    if (status != velmarix::kOk && out != nullptr) std::abort();
    if (status == velmarix::kOk && outLength != static_cast<int32_t>(size) - 448) std::abort();
    static const auto untouched = keys.Snapshot();
    if (keys.Snapshot() != untouched) std::abort();
    velmarix::WinSystemServices services;
    void *raw = out;
    services.Free(&raw, outLength);
    return 0;
}
