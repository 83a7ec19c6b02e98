/*
 * Walks a layered buffer from the outside in, recording progress in the caller's LayerProbe so
 * that whatever was read before an early return stays filled in. Each stage depends on the one
 * before: the outer header names the key file, and that file deciphers the header of the layer
 * inside. A separate entry point turns armoured text into the raw bytes such a walk takes. Both
 * make their own session services, so calls share no state here.
 */
#include "engine/cipher/layer_probe.h"

#include <new>

#include "engine/cipher/armour_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/attached_object.h"
#include "engine/services/owned_block.h"
#include "engine/services/scope_exit.h"
#include "engine/services/platform.h"
#include "engine/services/session_services.h"
#include "engine/services/system_services.h"

namespace velmarix {

namespace {

// The header read's status is dropped, so layer must hold at least 224 bytes; both calls ensure
// this.
void Describe(MessageCipher *cipher, const uint8_t *layer, int64_t length, ProbedLayer *out) {
    cipher->ReadLayerHeader(layer, kKeyHeaderSize, &out->header);
    out->dataLength = length - kKeyHeaderSize;
    out->keyPresent = -1;
}

}  // namespace

void ProbeLayers(const uint8_t *data, int64_t length, const char *keyFolder, LayerProbe *probe) {
    *probe = LayerProbe{};
    probe->streamStatus = kOk;
    if (data == nullptr || length < kKeyHeaderSize) {
        probe->end = ProbeEnd::kShort;
        return;
    }
    const bool withKeys = keyFolder != nullptr && keyFolder[0] != '\0';
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) {
        probe->end = ProbeEnd::kNoMemory;
        return;
    }
    // The folder must be set before a LayerKeyFile is made, since key files are looked up through
    // these services.
    if (withKeys && services->SetKeyFolder(keyFolder) != kOk) {
        probe->end = ProbeEnd::kFolderTooLong;
        return;
    }
    AttachedObject<MessageCipher> made(services, kNoMemory);
    if (made.status() != kOk) {
        probe->end = ProbeEnd::kNoMemory;
        return;
    }
    MessageCipher &cipher = *made.get();

    ProbedLayer &outer = probe->layers[0];
    Describe(&cipher, data, length, &outer);
    probe->count = 1;
    if (!withKeys) {
        probe->end = ProbeEnd::kNoKeyFolder;
        return;
    }
    const LayerKeyFile outerKey(services, outer.header);
    outer.keyPresent = outerKey.Present() ? 1 : 0;
    // Tested before the missing key, so a short layer ends as kNoInnerHeader even when keyPresent
    // is 0.
    if (length < 2 * kKeyHeaderSize) {
        probe->end = ProbeEnd::kNoInnerHeader;
        return;
    }
    if (outer.keyPresent == 0) {
        probe->end = ProbeEnd::kOuterKeyMissing;
        return;
    }
    uint8_t inner[kKeyHeaderSize];
    // Runs on a failed read too, when key stream bytes may already be in the buffer.
    auto wipe = OnScopeExit([&] { platform::Wipe(inner, sizeof inner); });
    // The inner header is the first 224 data bytes of the outer layer, read
    // as a layer of its own.
    probe->streamStatus =
        cipher.DecipherData(outer.header, data, inner, kKeyHeaderSize, outerKey.get());
    if (probe->streamStatus != kOk) {
        probe->end = ProbeEnd::kStreamFailed;
        return;
    }
    ProbedLayer &second = probe->layers[1];
    // The length is the outer layer's data, not the 224 bytes held here: 1000 bytes give 776
    // outside and 552 inside.
    Describe(&cipher, inner, outer.dataLength, &second);
    probe->count = 2;
    second.keyPresent = LayerKeyFile(services, second.header).Present() ? 1 : 0;
    probe->end = ProbeEnd::kBothLayers;
}

StatusCode ArmouredLayerBytes(const char *text, int32_t length, std::string *bytes) {
    bytes->clear();
    SessionServices session;
    if (session.get() == nullptr) return kNoMemory;
    AttachedObject<ArmourCodec> codec(session.get(), kNoMemory);
    if (codec.status() != kOk) return codec.status();
    OwnedBlock<uint8_t, uint32_t> decoded(session.get());
    const StatusCode status = codec->Decode(text, length, &decoded.data, &decoded.length);
    // The explicit length keeps zero bytes in the decoded data.
    if (status == kOk) bytes->assign(reinterpret_cast<const char *>(decoded.data), decoded.length);
    return status;
}

}  // namespace velmarix
