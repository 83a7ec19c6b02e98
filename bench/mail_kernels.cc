// Kernels of mail processing: base64 and quoted-printable decoding of 20 MB,
// the MIME split of the two benchmark mails (files written into a scratch
// folder), and the opening of a 1 MB laboratory report record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "bench/kernel_data.h"
#include "engine/services/platform.h"
#include "lab/lab_report.h"
#include "mail/mime_primitives.h"
#include "mail/mime_splitter.h"

namespace {

namespace mail = velmarix::mail;

void BM_Base64Decode(benchmark::State &state) {
    const std::string *text = vbench::NeedFile(state, "base64-20m.txt");
    if (text == nullptr) return;
    // Base64 turns four characters into at most three bytes, so a buffer of the text's own size
    // plus 100 is more than enough.
    std::vector<uint8_t> out(text->size() + 100);
    for (auto _ : state) {
        // The decoding state and the capacity are passed by pointer and can be changed by the
        // call, so each pass starts with new ones. Otherwise a pass could begin where the last one
        // ended.
        mail::Base64DecodeState decode;
        int64_t capacity = static_cast<int64_t>(out.size());
        int32_t errors = 0;
        if (mail::Base64Decode(text->data(), static_cast<int64_t>(text->size()), out.data(),
                               &capacity, &decode, &errors) != 0) {
            state.SkipWithError("Base64Decode ran out of room");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts the encoded text read, not the bytes decoded from it; the quoted-printable
    // kernel counts the same way.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintableDecode(benchmark::State &state) {
    const std::string *text = vbench::NeedFile(state, "qp-20m.txt");
    if (text == nullptr) return;
    // One string serves all passes, so its storage can be reused from the second pass on.
    std::string out;
    for (auto _ : state) {
        mail::QuotedPrintableDecode(*text, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}
BENCHMARK(BM_QuotedPrintableDecode)->Unit(benchmark::kMillisecond);

// Splits a mail into a new folder on each pass (made and the previous one
// removed outside the timing), as a received mail is split.
void SplitKernel(benchmark::State &state, const char *name) {
    const std::string *text = vbench::NeedFile(state, name);
    if (text == nullptr) return;
    // The mail kernels share this one folder. The clearing at the start of each pass therefore
    // also removes what another kernel left, and the files of the last pass go when the scratch
    // folder is removed at exit.
    const std::string folder = vbench::ScratchFolder() + "split/";
    mail::Destinations destinations;
    // All three destinations are the same folder, so every file the split writes is removed by the
    // one clearing.
    destinations.mailFolder = folder;
    destinations.htmlFolder = folder;
    destinations.pjFolder = folder;
    for (auto _ : state) {
        // Without the pause, deleting the files of the previous pass would count as splitting
        // time, which would weigh most on the mail with many parts.
        state.PauseTiming();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directory(folder, ignored);
        state.ResumeTiming();
        if (mail::SplitMail(*text, destinations) != 0) {
            state.SkipWithError("SplitMail failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size()));
}

void BM_SplitMail_20MB_10Attachments(benchmark::State &state) {
    SplitKernel(state, "mail-20m.eml");
}
BENCHMARK(BM_SplitMail_20MB_10Attachments)->Unit(benchmark::kMillisecond);

void BM_SplitMail_2000Parts(benchmark::State &state) { SplitKernel(state, "mail-2000parts.eml"); }
BENCHMARK(BM_SplitMail_2000Parts)->Unit(benchmark::kMillisecond);

void BM_ExtractLabReport(benchmark::State &state) {
    const std::string *record = vbench::NeedFile(state, "lab-1m.bin");
    // The key is a data file of its own, asked for only when the record was found, so a null key
    // covers both cases. It is passed on as a C string and so ends at its first zero byte.
    const std::string *key = record ? vbench::NeedFile(state, "lab-1m.key") : nullptr;
    if (key == nullptr) return;
    for (auto _ : state) {
        // A new report for each pass, so no pass finds the text of the one before; making it and
        // removing it are timed as well.
        velmarix::LabReport report;
        if (velmarix::ExtractLabReport(reinterpret_cast<const uint8_t *>(record->data()),
                                       static_cast<int32_t>(record->size()), key->c_str(),
                                       velmarix::platform::LocalNow(), &report) != 0) {
            state.SkipWithError("ExtractLabReport failed");
            break;
        }
        benchmark::DoNotOptimize(report.text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record->size()));
}
BENCHMARK(BM_ExtractLabReport)->Unit(benchmark::kMillisecond);

}  // namespace
