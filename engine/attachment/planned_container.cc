/*
 * Works out a container's size without building the container. Fixed sizes, stored names and
 * stored lengths are added up file by file, and a compressed length is found by really compressing
 * the bytes into a scratch block that is then dropped. Such results can serve as the stored
 * lengths of the sum.
 */
#include "engine/attachment/planned_container.h"

#include <cstring>
#include <new>

#include "engine/attachment/attachment_operations.h"
#include "engine/services/owned_block.h"
#include "engine/services/scope_exit.h"
#include "engine/services/system_services.h"

namespace velmarix {

std::string StoredFileName(UniqueNames *stored, const char *path) {
    // The largest size_t as the limit leaves the name uncut.
    return stored->Take(AttachmentBaseName(path), static_cast<size_t>(-1));
}

int64_t PlannedContainerLength(const std::vector<std::string> &paths,
                               const std::vector<int64_t> &storedLengths,
                               int64_t recipientsLength) {
    // One set of names serves the whole list, so order counts: a second "a.txt" is stored as "a
    // (2).txt" and adds 9 bytes instead of 5.
    UniqueNames stored(true);
    int64_t length = kContainerFixedBytes + recipientsLength;
    for (size_t i = 0; i < paths.size() && i < storedLengths.size(); ++i) {
        length += kEntryFixedBytes +
                  static_cast<int64_t>(StoredFileName(&stored, paths[i].c_str()).size()) +
                  storedLengths[i];
    }
    return length;
}

int64_t CompressedBound(int64_t n) { return n + n / 16 + 64 + 3; }

int64_t CompressedStoredLength(const uint8_t *data, int64_t length) {
    if (data == nullptr || length <= 0 || length > INT32_MAX) return -1;
    WinSystemServices services;
    services.Initialize(0);
    auto *codec = new (std::nothrow) ContainerCodec;
    if (codec == nullptr) return -1;
    // Declared after services, so the codec is gone before services is destroyed, whichever return
    // is taken below.
    auto deleteCodec = OnScopeExit([&] {
        codec->FreeFiles();
        delete codec;
    });
    codec->Initialize(&services, kContainerFormatCompressed);
    // Compressed straight from the caller's bytes into a block of the most
    // they can take, of which only what the compressor writes is touched.
    OwnedBlock<uint8_t> place(&services);
    const int64_t bound = CompressedBound(length);
    // A length that fits 32 bits can have a bound that does not: 2,100,000,000 gives
    // 2,231,250,067.
    if (bound > INT32_MAX) return -1;
    place.data = static_cast<uint8_t *>(services.AllocateForOverwrite(static_cast<int32_t>(bound)));
    if (place.data == nullptr) return -1;
    place.length = static_cast<int32_t>(bound);
    FileInfo info;
    if (codec->AddCompressedAt(&info, data, static_cast<int32_t>(length), place.data, "") != kOk) {
        return -1;
    }
    return info.storedLength;
}

}  // namespace velmarix
