// Kernel of the digest utilities: SHA-1 of the 19 MB text.
#include <benchmark/benchmark.h>

#include "bench/kernel_data.h"
#include "digest/sha1.h"

namespace {

void BM_Sha1(benchmark::State &state) {
    const std::string *text = vbench::NeedFile(state, "text-19m.txt");
    if (text == nullptr) return;
    for (auto _ : state) {
        // Each pass runs a whole digest, from a new context through Init, Update and Final,
        // because the context carries state from one call to the next.
        velmarix::Sha1Context context;
        uint8_t digest[velmarix::kSha1DigestSize];
        velmarix::Sha1Init(&context);
        velmarix::Sha1Update(&context, text->data(), static_cast<uint32_t>(text->size()));
        velmarix::Sha1Final(&context, digest);
        // Without this the compiler could drop work whose result nobody reads.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);

}  // namespace
