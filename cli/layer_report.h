// Layers of a mailed message or an encrypted attachment file, read from the
// outside in by the engine's layer probe (engine/cipher/layer_probe.h) and
// printed and worded here (inspect, failure explanations, the demo tour).
// Nothing is deciphered beyond the inner layer's header.
#ifndef VELMARIX_CLI_LAYER_REPORT_H
#define VELMARIX_CLI_LAYER_REPORT_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/services/key_header.h"

namespace velmarix {
namespace cli {

struct LayerInfo {
    velmarix::KeyHeader header{};    // host order
    std::string keyName;             // nameLength bytes, at most sizeof(KeyHeader::name)
    int64_t dataLength = 0;          // bytes enciphered in this layer
    std::optional<bool> keyPresent;  // unknown without a key folder
    std::string keyFile;             // where the key folder would hold it
};

struct LayerReport {
    std::vector<LayerInfo> layers;
    std::string note;  // why the walk stopped early, if it did
};

// The layer bytes of a message (the armoured block decoded) or of an
// attachment file (the bytes as they are); false with a note.
bool LayerBytes(const std::string &input, std::string *bytes, std::string *note);

// The (at most two) layers of bytes as the layer probe reads them, with
// each key file's path under the key folder and a note on why the walk
// stopped early.
LayerReport ReadLayers(const std::string &bytes, const std::string &keysFolder);

void PrintLayers(const LayerReport &report, std::ostream &out);

// The signs of a wrong key file, read by the tool since the scheme has no
// check value: each answers the message to fail with, or "" when the sign
// is absent.
//
// A layer of the report whose header version is not 1: the outer one is no
// layer at all; an inner one came out of the outer key file, which is then
// probably not the sender's.
std::string NotALayerText(const LayerReport &report);
// For a deciphered message without "#DESTBEGIN#": names the key file of its
// inner layer (input is the mailed text or its layer bytes).
std::string NoRecipientsText(const std::string &input, const std::string &keysFolder);
// For an attachment file whose deciphered bytes hold no container magic:
// names the key file of its inner layer.
std::string NotAContainerText(const std::string &bytes, const std::string &keysFolder);

}  // namespace cli
}  // namespace velmarix

#endif
