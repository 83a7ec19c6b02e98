// Kernels of the services layer: the Windows/Mac text conversions of a 1 MB
// CR LF message, the step at each edge of message encryption.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/kernel_data.h"
#include "engine/services/system_services.h"

namespace {

using Conversion = velmarix::StatusCode (velmarix::SystemServices::*)(uint8_t **, int32_t *);

// Each pass converts a fresh copy (the conversion consumes its block); the
// copy is not timed.
void Convert(benchmark::State &state, const std::string &text, Conversion conversion) {
    velmarix::WinSystemServices services;
    services.Initialize(0);
    for (auto _ : state) {
        state.PauseTiming();
        int32_t length = static_cast<int32_t>(text.size());
        auto *block = static_cast<uint8_t *>(services.Allocate(length));
        std::memcpy(block, text.data(), text.size());
        state.ResumeTiming();
        const velmarix::StatusCode status = (services.*conversion)(&block, &length);
        void *released = block;
        services.Free(&released, length);
        if (status != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_WinToMac(benchmark::State &state) {
    if (const std::string *text = vbench::NeedFile(state, "message-1m.txt")) {
        Convert(state, *text, &velmarix::SystemServices::WinToMac);
    }
}
BENCHMARK(BM_WinToMac)->Unit(benchmark::kMicrosecond);

// The Mac form of the message (CR line ends), as decryption meets it.
void BM_MacToWin(benchmark::State &state) {
    const std::string *text = vbench::NeedFile(state, "message-1m.txt");
    if (text == nullptr) return;
    std::string mac;
    mac.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\n' && i > 0 && (*text)[i - 1] == '\r') continue;
        mac += (*text)[i];
    }
    Convert(state, mac, &velmarix::SystemServices::MacToWin);
}
BENCHMARK(BM_MacToWin)->Unit(benchmark::kMicrosecond);

}  // namespace
