// Kernels of the message cipher engine: one layer and the two layers over a
// 19 MB buffer, the key-stream read behind them, and the armour of 1 MB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/kernel_data.h"
#include "engine/cipher/armour_codec.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/cipher/message_cipher.h"
#include "engine/cipher/two_layers.h"
#include "engine/services/engine_file.h"
#include "engine/services/system_services.h"

namespace {

using velmarix::WinSystemServices;

// The data file must hold at least this many bytes, since the armour kernels take them from its
// start.
constexpr size_t kArmourInput = 1000000;

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The services, a cipher and the master key file of the current year, set
// up as an engine operation sets them up, and taken down the same way.
struct MasterKeySetup {
    // Declared first and so destroyed last: the cipher and the key file both hold a pointer to
    // these services.
    WinSystemServices services;
    velmarix::MessageCipher cipher;
    velmarix::StdioFile keyFile;
    // A constructor cannot return a failure, so this stays false until every step has succeeded. A
    // caller that finds it false just returns, the benchmark being marked skipped by then.
    bool ready = false;

    explicit MasterKeySetup(benchmark::State &state) {
        const char *keys = vbench::NeedKeys(state);
        if (keys == nullptr) return;
        char suffix[16] = {0};
        services.Initialize(0);
        services.YearSuffix(suffix);
        cipher.SetServices(&services);
        keyFile.SetServices(&services);
        // Both calls answer 0 for success, so a nonzero result of Exists means that the file is
        // not there.
        if (velmarix::SetKeyFilePath(&keyFile, keys, "Master", suffix) != 0 ||
            keyFile.Exists() != 0) {
            state.SkipWithError("no master key file of this year in the key folder");
            return;
        }
        ready = true;
    }
    // The body runs before any member is destroyed, so both releases still find the services
    // alive.
    ~MasterKeySetup() {
        keyFile.Release();
        cipher.Release();
    }
};

void BM_OneLayer(benchmark::State &state) {
    const std::string *data = vbench::NeedFile(state, "random-19m.bin");
    if (data == nullptr) return;
    MasterKeySetup setup(state);
    if (!setup.ready) return;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        // The cipher and the key file are reused from pass to pass; only the output block is new
        // each time. Making and freeing that block is part of the measured time.
        const velmarix::StatusCode status = setup.cipher.Encrypt(
            Bytes(*data), static_cast<uint32_t>(data->size()), &out, &outLength, &setup.keyFile);
        // Freed before the status is looked at, so a failed pass goes through the same release as
        // a good one.
        void *block = out;
        setup.services.Free(&block, outLength);
        if (status != 0) {
            state.SkipWithError("Encrypt failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_OneLayer)->Unit(benchmark::kMillisecond);

// Needs only the key folder and no data file. The difference between this and BM_OneLayer shows
// roughly what a layer costs beyond reading its key.
void BM_KeyStreamRead(benchmark::State &state) {
    const int64_t count = 19000000;
    MasterKeySetup setup(state);
    if (!setup.ready) return;
    // The buffer has room for a key header besides the 19,000,000 bytes asked for. It is made
    // once, outside the loop, so the passes measure no allocation of it; the rate counts the
    // 19,000,000 bytes alone.
    std::vector<uint8_t> buffer(static_cast<size_t>(count) + velmarix::kKeyHeaderSize);
    for (auto _ : state) {
        if (setup.cipher.ReadKeyStream(buffer.data(), static_cast<uint32_t>(count), &setup.keyFile,
                                       0, 0) != 0) {
            state.SkipWithError("ReadKeyStream failed (key shorter than 19 MB?)");
            break;
        }
        // Keeps the compiler from treating the bytes read as unused.
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * count);
}
BENCHMARK(BM_KeyStreamRead)->Unit(benchmark::kMillisecond);

// The two-layer functions are not handed any services, so their blocks are freed through an
// instance made here. This relies on a block being freeable by another instance than the one that
// allocated it. A null block is accepted, which lets callers free without a test after a failure.
void FreeCoreBlock(uint8_t *block, int32_t length) {
    if (block == nullptr) return;
    WinSystemServices services;
    services.Initialize(0);
    void *released = block;
    services.Free(&released, length);
}

// Puts data under the two layers into *out; false (and the benchmark
// skipped) on a failure.
bool TwoLayers(benchmark::State &state, const std::string &data, const char *keys, uint8_t **out,
               int32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    // The user name goes into the encryption only; decrypterbinaireMem2 below is called with the
    // key folder but no name.
    if (velmarix::crypterbinaireMem2(Bytes(data), static_cast<int32_t>(data.size()), out, outLength,
                                     vbench::UserName(), keys, 0) == 0) {
        return true;
    }
    // Whatever was allocated before the failure is freed and the pointer cleared, so a caller that
    // gets false has nothing to free and can simply leave.
    FreeCoreBlock(*out, *outLength);
    *out = nullptr;
    state.SkipWithError("crypterbinaireMem2 failed");
    return false;
}

void BM_TwoLayers(benchmark::State &state) {
    const std::string *data = vbench::NeedFile(state, "random-19m.bin");
    // NeedKeys is asked only when the data is there, so keys is null if either is missing and one
    // test covers both. It also leaves the first skip message in place.
    const char *keys = data ? vbench::NeedKeys(state) : nullptr;
    if (keys == nullptr) return;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        if (!TwoLayers(state, *data, keys, &out, &outLength)) break;
        FreeCoreBlock(out, outLength);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_TwoLayers)->Unit(benchmark::kMillisecond);

void BM_TwoLayersRemoved(benchmark::State &state) {
    const std::string *data = vbench::NeedFile(state, "random-19m.bin");
    const char *keys = data ? vbench::NeedKeys(state) : nullptr;
    uint8_t *layers = nullptr;
    int32_t layersLength = 0;
    // The order of the tests matters: keys is null when data is null, so data is dereferenced only
    // when it exists. The layers are put on once, before the timing, and each pass takes them off
    // the same block.
    if (keys == nullptr || !TwoLayers(state, *data, keys, &layers, &layersLength)) return;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        const velmarix::StatusCode status =
            velmarix::decrypterbinaireMem2(layers, layersLength, &out, &outLength, keys, 0);
        FreeCoreBlock(out, outLength);
        if (status != 0) {
            state.SkipWithError("decrypterbinaireMem2 failed");
            break;
        }
    }
    FreeCoreBlock(layers, layersLength);
    // The rate counts the plain bytes, not layersLength, so it compares directly with that of
    // BM_TwoLayers.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_TwoLayersRemoved)->Unit(benchmark::kMillisecond);

// The services and an armour codec, attached and released as the message
// operations do it.
struct ArmourSetup {
    WinSystemServices services;
    velmarix::ArmourCodec codec;

    ArmourSetup() {
        services.Initialize(0);
        codec.SetServices(&services);
    }
    // Runs before the members are destroyed, so the codec is released while its services still
    // exist.
    ~ArmourSetup() { codec.Release(); }

    // Taking the pointer by value as void lets text and byte blocks alike be passed; Free then
    // gets the address of this local copy, and the caller's own pointer is not changed.
    void FreeBlock(void *block, int32_t length) { services.Free(&block, length); }
};

// Encodes the first megabyte of random bytes (layers are random-looking).
void BM_ArmourEncode(benchmark::State &state) {
    const std::string *data = vbench::NeedFile(state, "random-19m.bin");
    if (data == nullptr) return;
    ArmourSetup armour;
    for (auto _ : state) {
        char *text = nullptr;
        int32_t textLength = 0;
        armour.codec.Encode(Bytes(*data), kArmourInput, &text, &textLength);
        armour.FreeBlock(text, textLength);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kArmourInput));
}
BENCHMARK(BM_ArmourEncode)->Unit(benchmark::kMicrosecond);

void BM_ArmourDecode(benchmark::State &state) {
    const std::string *data = vbench::NeedFile(state, "random-19m.bin");
    if (data == nullptr) return;
    ArmourSetup armour;
    char *text = nullptr;
    int32_t textLength = 0;
    // The text is made once, outside the timing, and decoded again on each pass.
    armour.codec.Encode(Bytes(*data), kArmourInput, &text, &textLength);
    for (auto _ : state) {
        uint8_t *out = nullptr;
        uint32_t outLength = 0;
        const velmarix::StatusCode status = armour.codec.Decode(text, textLength, &out, &outLength);
        // The length given to Free is the decoded length plus 3, so 1,000,003 for the 1,000,000
        // bytes here, and not outLength as it stands.
        if (out != nullptr) armour.FreeBlock(out, static_cast<int32_t>(outLength) + 3);
        // Only the status and the length are compared, not the contents, which keeps the check
        // from adding to the measured time.
        if (status != 0 || outLength != kArmourInput) {
            state.SkipWithError("Decode did not give the bytes back");
            break;
        }
    }
    armour.FreeBlock(text, textLength);
    // Counted in decoded bytes, the same number as in BM_ArmourEncode, so the two rates can be set
    // side by side.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kArmourInput));
}
BENCHMARK(BM_ArmourDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
