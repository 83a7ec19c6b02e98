// ProbeLayers: what the (at most two) layers of enciphered bytes say, read
// from the outside in without deciphering their data: each layer's header,
// whether the key folder holds its key file, and the inner layer's header,
// deciphered with the outer key file by the same steps as Decrypt (the
// header read, the key file found from it, the key stream read from its
// position) for the first 224 bytes only. Nothing is written; the key
// files are only read.
#ifndef VELMARIX_LAYER_PROBE_H
#define VELMARIX_LAYER_PROBE_H

#include <cstdint>
#include <string>

#include "engine/services/key_header.h"
#include "status/status_codes.h"

namespace velmarix {

struct ProbedLayer {
    KeyHeader header;    // host order
    int64_t dataLength;  // bytes enciphered in this layer
    int32_t keyPresent;  // 1 the key file is there, 0 it is not, -1 not looked for
};

// Where the walk ended.
enum class ProbeEnd {
    kBothLayers,       // the outer and the inner layer read
    kShort,            // fewer bytes than a layer header: no layer
    kNoMemory,         // the services or the cipher object cannot be made: no layer
    kFolderTooLong,    // the key folder does not fit the services' buffer: no layer
    kNoKeyFolder,      // the outer layer only: no key folder given
    kNoInnerHeader,    // the outer layer holds fewer than 224 bytes
    kOuterKeyMissing,  // the outer layer's key file is not there
    kStreamFailed,     // the outer key stream could not be read (streamStatus)
};

struct LayerProbe {
    ProbedLayer layers[2];
    int32_t count;  // layers read: 0 to 2
    ProbeEnd end;
    StatusCode streamStatus;  // for kStreamFailed: ReadKeyStream's status
};

// Probes length bytes of data (the layer bytes, armour already removed)
// with keyFolder (the services' plain prefix, ending with its separator;
// null or empty: none, and only the outer header is read). The version of
// a header is not checked: a caller can tell bytes that are no layer, or a
// wrong key's inner header, from it.
void ProbeLayers(const uint8_t *data, int64_t length, const char *keyFolder, LayerProbe *probe);

// The layer bytes of a mailed message: the first armoured block of text
// (length bytes) decoded by the armour codec, as deciphering a message
// decodes it. 0 with *bytes; otherwise the codec's status (-4 no
// well-formed block, -3 its check value does not match, -7 no memory) and
// *bytes empty.
StatusCode ArmouredLayerBytes(const char *text, int32_t length, std::string *bytes);

}  // namespace velmarix

#endif
