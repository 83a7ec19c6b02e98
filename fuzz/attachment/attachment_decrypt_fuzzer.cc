// DecryptAttachment of an arbitrary file against a fixed key folder. An
// input starting with "E" has the rest enciphered first with the folder's
// keys, so the fuzzer reaches the container and the extraction; any other
// input is the attachment file as it stands. Extracted files are removed
// after each run.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/attachment/attachment_operations.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"

namespace {

namespace fs = std::filesystem;
using velmarix::test::Bytes;
using velmarix::test::KeyFolder;

struct Workspace {
    KeyFolder keys;
    KeyFolder work;  // a second temporary folder; its "Clefs" folder is unused
    Workspace() { keys.WritePair("fuzz", velmarix::test::CurrentYear(), 1 << 16); }
    std::string Source() const { return work.Path() + "source.vmz"; }
    std::string Destination() const { return work.Path() + "out/"; }
};

Bytes Enciphered(const Workspace &ws, const uint8_t *data, size_t size) {
    uint8_t *block = nullptr;
    int32_t length = 0;
    Bytes out;
    if (velmarix::crypterbinaireMem2(data, static_cast<int32_t>(size), &block, &length, "fuzz",
                                     ws.keys.Path().c_str(), 0) == velmarix::kOk) {
        out.assign(block, block + length);
    }
    velmarix::WinSystemServices services;
    void *raw = block;
    services.Free(&raw, length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Workspace ws;
    if (size > (1u << 20)) return 0;
    const Bytes file =
        size > 0 && data[0] == 'E' ? Enciphered(ws, data + 1, size - 1) : Bytes(data, data + size);
    velmarix::test::WriteFileBytes(ws.Source(), file);
    fs::create_directory(ws.Destination());
    velmarix::DecryptAttachment(ws.Source().c_str(), ws.Destination().c_str(),
                                ws.keys.Path().c_str(), 0);
    std::error_code ec;
    fs::remove_all(ws.Destination(), ec);
    return 0;
}
