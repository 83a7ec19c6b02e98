// Kernels of the container codec: save (files added, compressed in format 2,
// and the container written) and load of the 19 MB text in format 1 and 2,
// and the load of a compressed container of 1,000 small files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/kernel_data.h"
#include "engine/attachment/container_codec.h"
#include "engine/services/system_services.h"

namespace {

using velmarix::ContainerCodec;
using velmarix::WinSystemServices;

// The bytes are borrowed: the pointer leads to a string in the cache behind NeedFile, which lasts
// to the end of the program, so many entries can be made without copying any contents.
struct NamedFile {
    std::string name;
    const std::string *bytes;
};

// A codec made and removed as the attachment operations do it.
struct CodecDeleter {
    // FreeFiles comes first because the deletion here is a plain delete. The codec still uses the
    // services it was given, so they must outlive every CodecPtr; the kernels declare them before
    // the codec for that reason.
    void operator()(ContainerCodec *codec) const {
        codec->FreeFiles();
        delete codec;
    }
};
using CodecPtr = std::unique_ptr<ContainerCodec, CodecDeleter>;

// Fills a new codec with copies of the files, as the encryption fills it
// from the blocks it read; null when a file cannot be added.
CodecPtr FilledCodec(WinSystemServices *services, int32_t format,
                     const std::vector<NamedFile> &files) {
    CodecPtr codec(new ContainerCodec);
    codec->Initialize(services, format);
    codec->SetRecipients("dr.martin@example.org");
    codec->SetUserName(vbench::UserName());
    for (const NamedFile &file : files) {
        const int32_t length = static_cast<int32_t>(file.bytes->size());
        // The codec gets a block from the same services it was initialized with. Once AddFile
        // answers 0 the block belongs to the codec and goes with FreeFiles.
        auto *block = static_cast<uint8_t *>(services->Allocate(length));
        std::memcpy(block, file.bytes->data(), file.bytes->size());
        velmarix::FileInfo info;
        info.code1 = info.code2 = 0x3F3F3F3F;  // "????"
        info.storedLength = static_cast<uint32_t>(length);
        if (codec->AddFile(&info, block, length, file.name.c_str()) != 0) {
            // A refused block still belongs to this function, so it is freed here; the files added
            // earlier go with the codec when the return destroys it. Free wants the address of a
            // void pointer, hence the copy of the pointer.
            void *released = block;
            services->Free(&released, length);
            return nullptr;
        }
    }
    return codec;
}

// Sums the uncompressed sizes, so the rates of format 1 and 2 refer to the same bytes and can be
// compared, however small the container gets.
int64_t TotalBytes(const std::vector<NamedFile> &files) {
    int64_t total = 0;
    for (const NamedFile &file : files) total += static_cast<int64_t>(file.bytes->size());
    return total;
}

void SaveKernel(benchmark::State &state, int32_t format, const std::vector<NamedFile> &files) {
    WinSystemServices services;
    services.Initialize(0);
    for (auto _ : state) {
        // The copying of the files, the compression if the format has it, and the removal of the
        // codec at the end of the pass are all inside the timing, not just the call of Save.
        CodecPtr codec = FilledCodec(&services, format, files);
        if (!codec) {
            state.SkipWithError("AddFile failed");
            // SkipWithError does not leave the loop by itself; Google Benchmark requires the break
            // in a range-based loop.
            break;
        }
        uint8_t *buffer = nullptr;
        int32_t length = 0;
        codec->Save(&buffer, &length);
        // The container is a block apart from the codec, so it is freed here on each pass while
        // the codec still exists.
        void *released = buffer;
        services.Free(&released, length);
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes(files));
}

void LoadKernel(benchmark::State &state, int32_t format, const std::vector<NamedFile> &files) {
    WinSystemServices services;
    services.Initialize(0);
    uint8_t *buffer = nullptr;
    int32_t length = 0;
    {
        // The inner scope removes the filling codec before the timing starts. Only the saved
        // container in buffer is left, and each timed pass loads that same block again.
        CodecPtr codec = FilledCodec(&services, format, files);
        if (!codec) {
            state.SkipWithError("AddFile failed");
            return;
        }
        codec->Save(&buffer, &length);
    }
    for (auto _ : state) {
        CodecPtr codec(new ContainerCodec);
        // A codec that is to load gets only its services through Reset; unlike in FilledCodec, no
        // format is given.
        codec->Reset(&services);
        // A status of 0 is not enough: the number of files must match too, so a container loaded
        // short, say 999 of 1,000 files, cannot pass as a fast result.
        if (codec->Load(buffer, length) != 0 ||
            codec->GetFileCount() != static_cast<int32_t>(files.size())) {
            state.SkipWithError("Load failed");
            break;
        }
    }
    void *released = buffer;
    services.Free(&released, length);
    state.SetBytesProcessed(state.iterations() * TotalBytes(files));
}

void BM_ContainerSave(benchmark::State &state) {
    // When the file is missing, NeedFile has already marked the benchmark skipped, so there is
    // nothing left to do. The same holds for the other kernels.
    if (const std::string *text = vbench::NeedFile(state, "text-19m.txt")) {
        SaveKernel(state, static_cast<int32_t>(state.range(0)), {{"text-19m.txt", text}});
    }
}
// Each Arg is one run, and state.range(0) hands its value, 1 or 2, to the kernel as the format.
BENCHMARK(BM_ContainerSave)->ArgName("format")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ContainerLoad(benchmark::State &state) {
    if (const std::string *text = vbench::NeedFile(state, "text-19m.txt")) {
        LoadKernel(state, static_cast<int32_t>(state.range(0)), {{"text-19m.txt", text}});
    }
}
BENCHMARK(BM_ContainerLoad)->ArgName("format")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The 1,000 small files of the data set, compressed.
void BM_ContainerLoadSmallFiles(benchmark::State &state) {
    std::vector<NamedFile> files;
    // Names run from note-0000.txt to note-0999.txt. All the files are read into the cache here,
    // before the timed loop, so no disk access is measured.
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "note-%04d.txt", i);
        const std::string *bytes =
            vbench::NeedFile(state, (std::string("files-1000/") + name).c_str());
        if (bytes == nullptr) return;
        files.push_back({name, bytes});
    }
    LoadKernel(state, velmarix::kContainerFormatCompressed, files);
}
BENCHMARK(BM_ContainerLoadSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace
