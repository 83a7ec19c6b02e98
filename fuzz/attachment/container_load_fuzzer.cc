// Load of arbitrary bytes: never a crash, a read outside the buffer or a
// leak; a malformed container holds no files. A container that loads in
// full and is not compressed saves and loads again to the same files, and
// any container that loads in full gives the same files through Index and
// ExpandFile. The container index, reading the bytes piece by piece, gives
// the names loading gives and refuses what loading refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/attachment/container_index.h"
#include "engine/services/system_services.h"
#include "fuzz/fuzz_check.h"

namespace {

using velmarix::ContainerCodec;

struct Loaded {
    velmarix::StatusCode status;
    std::vector<std::string> names;
    std::vector<std::string> files;
};

Loaded LoadAll(velmarix::WinSystemServices *services, const uint8_t *data, size_t size,
               ContainerCodec *codec) {
    codec->Reset(services);
    Loaded out;
    out.status = codec->Load(data, static_cast<int32_t>(size));
    FUZZ_CHECK((out.status != velmarix::kShortSourceRead && out.status != velmarix::kNoMemory) ||
                   codec->GetFileCount() == 0,
               "a refused container holds files");
    for (int32_t i = 0; i < codec->GetFileCount(); ++i) {
        uint8_t *bytes = nullptr;
        int32_t length = -1;
        FUZZ_CHECK(codec->GetFile(i, &bytes, &length) == velmarix::kOk && length >= 0,
                   "a held file cannot be read");
        FUZZ_CHECK(length == 0 || bytes != nullptr, "a held file has bytes but no block");
        out.names.emplace_back(codec->GetFileName(i));
        out.files.emplace_back(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
    }
    return out;
}

// The input as bytes that are only read, never held in place.
class ReadOnlyBytes : public velmarix::ContainerSource {
public:
    ReadOnlyBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int64_t Length() const override { return static_cast<int64_t>(size_); }
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        if (offset < 0 || count < 0 || offset + count > Length()) std::abort();
        if (count > 0) std::memcpy(out, data_ + offset, static_cast<size_t>(count));
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) return 0;
    velmarix::WinSystemServices services;
    services.Initialize(0);
    ContainerCodec *codec = new ContainerCodec;
    const Loaded first = LoadAll(&services, data, size, codec);
    if (first.status == velmarix::kOk && codec->Format() != velmarix::kContainerFormatCompressed) {
        uint8_t *saved = nullptr;
        int32_t savedLength = 0;
        if (codec->Save(&saved, &savedLength) == velmarix::kOk) {
            ContainerCodec *again = new ContainerCodec;
            const Loaded second =
                LoadAll(&services, saved, static_cast<size_t>(savedLength), again);
            FUZZ_CHECK(second.status == velmarix::kOk && second.files == first.files &&
                           second.names == first.names,
                       "a saved container does not load again to the same files");
            again->FreeFiles();
            delete again;
            void *block = saved;
            services.Free(&block, savedLength);
        }
    }
    codec->FreeFiles();
    delete codec;

    if (first.status != velmarix::kNoMemory) {
        ReadOnlyBytes bytes(data, size);
        velmarix::ContainerIndex index;
        const velmarix::StatusCode status = velmarix::IndexContainer(&services, &bytes, &index);
        const velmarix::StatusCode expected = first.status == velmarix::kShortSourceRead
                                                  ? velmarix::kShortSourceRead
                                              : first.names.empty() ? velmarix::kNoFiles
                                                                    : velmarix::kOk;
        if (status != expected) std::abort();
        if (status == velmarix::kOk) {
            std::vector<std::string> names;
            for (const velmarix::IndexedFile &f : index.files) names.push_back(f.name);
            if (names != first.names) std::abort();
        }
    }

    // Index reads the same container file by file: a container that loads
    // in full gives the same names and bytes through ExpandFile.
    if (first.status == velmarix::kOk) {
        ContainerCodec *indexed = new ContainerCodec;
        indexed->Reset(&services);
        if (indexed->Index(data, static_cast<int32_t>(size)) != velmarix::kOk ||
            indexed->GetFileCount() != static_cast<int32_t>(first.names.size())) {
            std::abort();
        }
        for (int32_t i = 0; i < indexed->GetFileCount(); ++i) {
            const uint8_t *bytes = nullptr;
            int32_t length = -1;
            if (indexed->ExpandFile(i, &bytes, &length) != velmarix::kOk ||
                first.names[static_cast<size_t>(i)] != indexed->GetFileName(i) ||
                std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length)) !=
                    first.files[static_cast<size_t>(i)]) {
                std::abort();
            }
        }
        indexed->FreeFiles();
        delete indexed;
    }
    return 0;
}
