/*
 * Splits the bytes of a mailed message or attachment into a report of their cipher layers, and
 * words the signs that a key file was wrong. Text that may be armoured goes through LayerBytes
 * first; ReadLayers then runs the engine's probe and copies what it found into a LayerReport.
 * Layers are kept outermost first, and both the printing and the choice of which key file to name
 * depend on that order. An empty string from the functions that word a failure means they have
 * nothing to say.
 */
#include "cli/layer_report.h"

#include <cstring>
#include <vector>

#include "cli/cli_context.h"
#include "cli/key_files.h"
#include "engine/attachment/container_codec.h"
#include "engine/attachment/container_index.h"
#include "engine/cipher/layer_probe.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"
#include "status/status_codes.h"

namespace velmarix {
namespace cli {

using velmarix::KeyHeader;
using velmarix::StatusCode;

constexpr char kArmourStart[] = "#BINASCII1#";

bool LayerBytes(const std::string &input, std::string *bytes, std::string *note) {
    // The marker may stand anywhere in the input, so text around the armoured block does not
    // matter. Input without it is taken to be layer bytes already and is passed on unchanged.
    if (input.find(kArmourStart) == std::string::npos) {
        *bytes = input;
        return true;
    }
    const StatusCode status =
        velmarix::ArmouredLayerBytes(input.data(), static_cast<int32_t>(input.size()), bytes);
    if (status != velmarix::kOk) {
        *note = "the armoured block does not decode (error " + std::to_string(status) + ": " +
                velmarix::StatusText(status) + ")";
        return false;
    }
    return true;
}

namespace {

LayerInfo Describe(const velmarix::ProbedLayer &layer, const std::string &keysFolder) {
    LayerInfo info;
    info.header = layer.header;
    // nameLength is read from the data, so after a wrong key it can be any number. Clamping it to
    // 0 through the size of the name array keeps the assign below inside that array: -5 gives an
    // empty name, an oversized value the whole array. The copy in info.header keeps the raw value.
    int32_t n = info.header.nameLength;
    constexpr int32_t kNameCapacity = sizeof(KeyHeader::name);
    n = n < 0 ? 0 : (n > kNameCapacity ? kNameCapacity : n);
    info.keyName.assign(info.header.name, static_cast<size_t>(n));
    info.dataLength = layer.dataLength;
    // A negative value means the probe could not tell, and the optional then stays empty; 1
    // becomes true and 0 false.
    if (layer.keyPresent >= 0) info.keyPresent = layer.keyPresent == 1;
    if (!keysFolder.empty()) info.keyFile = KeyFilePath(keysFolder, info.keyName, info.header.year);
    return info;
}

// Why the walk stopped before the inner layer, in the tool's words.
std::string EndNote(const velmarix::LayerProbe &probe, size_t size) {
    using velmarix::ProbeEnd;
    // Only a walk that reached both layers ends without a note. The return after the switch covers
    // a value outside the listed cases.
    switch (probe.end) {
    case ProbeEnd::kBothLayers: return {};
    case ProbeEnd::kShort:
        return "shorter than a layer header (" + std::to_string(size) + " bytes)";
    case ProbeEnd::kNoMemory: return "no memory to read the layers";
    case ProbeEnd::kFolderTooLong: return "the key folder path is too long";
    case ProbeEnd::kNoKeyFolder: return "give --keys to see the inner layer";
    case ProbeEnd::kNoInnerHeader: return "the outer layer holds no whole inner header";
    case ProbeEnd::kOuterKeyMissing:
        return "the inner layer stays closed: the outer layer's key file is missing";
    case ProbeEnd::kStreamFailed:
        return "the outer key stream cannot be read (error " + std::to_string(probe.streamStatus) +
               ": " + velmarix::StatusText(probe.streamStatus) + ")";
    }
    return {};
}

}  // namespace

LayerReport ReadLayers(const std::string &bytes, const std::string &keysFolder) {
    velmarix::LayerProbe probe;
    velmarix::ProbeLayers(reinterpret_cast<const uint8_t *>(bytes.data()),
                          static_cast<int64_t>(bytes.size()), keysFolder.c_str(), &probe);
    LayerReport report;
    for (int32_t i = 0; i < probe.count; ++i) {
        report.layers.push_back(Describe(probe.layers[i], keysFolder));
    }
    report.note = EndNote(probe, bytes.size());
    // The probe holds header bytes that were deciphered, so it is cleared before it leaves scope.
    // This must stay after the loop and EndNote, which both read from it.
    velmarix::platform::Wipe(&probe, sizeof probe);
    return report;
}

void PrintLayers(const LayerReport &report, std::ostream &out) {
    int number = 0;
    for (const LayerInfo &l : report.layers) {
        ++number;
        out << "layer " << number << (number == 1 ? " (outer)" : " (inner)") << ": key "
            << Readable(l.keyName) << ", year " << l.header.year << ", version " << l.header.version
            << ", start position " << l.header.position << ", length " << l.dataLength
            << " bytes, MID " << l.header.messageCount;
        // Without a known presence the key file part is left out altogether, rather than shown as
        // missing.
        if (l.keyPresent) {
            out << ", key file " << (*l.keyPresent ? "present" : "MISSING") << " ("
                << Readable(l.keyFile) << ")";
        }
        out << "\n";
    }
    if (!report.note.empty()) out << "note: " << report.note << "\n";
}

namespace {

// The key file that deciphered the innermost layer of the report, or its
// outer one's when the inner header could not be read.
std::string InnerKeyFile(const LayerReport &report) {
    if (report.layers.empty()) return "(unknown)";
    // The last layer is the innermost one read: the inner layer if the probe got that far,
    // otherwise the outer. Its path is empty when no key folder was given.
    return report.layers.back().keyFile.empty() ? "(unknown)" : report.layers.back().keyFile;
}

}  // namespace

std::string NotALayerText(const LayerReport &report) {
    // The outer layer is judged first, and a bad version there returns at once, so i - 1 below is
    // always a valid index. With versions 1 and 7, the text names the key file of layer 0, because
    // that key produced the inner header.
    for (size_t i = 0; i < report.layers.size(); ++i) {
        const int32_t version = report.layers[i].header.version;
        if (version == 1) continue;
        const std::string what = "header version " + std::to_string(version) + ", not 1";
        if (i == 0) return "the bytes are no layer of this scheme (" + what + ")";
        return WrongKeyText("the outer layer deciphers into no layer (" + what + ")",
                            report.layers[i - 1].keyFile);
    }
    return {};
}

std::string NoRecipientsText(const std::string &input, const std::string &keysFolder) {
    std::string bytes, note;
    // The missing recipients block is taken as given and not checked here. Input that does not
    // decode gives an empty answer, and the decoding note is dropped.
    if (!LayerBytes(input, &bytes, &note)) return {};
    return WrongKeyText(
        "the deciphered message holds no recipients block, which every message "
        "of this scheme has",
        InnerKeyFile(ReadLayers(bytes, keysFolder)));
}

std::string NotAContainerText(const std::string &bytes, const std::string &keysFolder) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return {};
    // Only the span the container's magic is looked for in is deciphered.
    std::vector<uint8_t> start;
    int64_t length = 0;
    const StatusCode status = velmarix::ReadInnermostStart(
        reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()),
        keysFolder, velmarix::kContainerMagicSearchSpan, &start, &length);
    velmarix::WinSystemServices services;
    services.Initialize(0);
    // A failed read counts as found, so the key is not blamed for an error of another kind. Data
    // no longer than the search span counts as holding no container, without a search.
    const bool found = status != velmarix::kOk ||
                       (length > velmarix::kContainerMagicSearchSpan &&
                        services.FindFirst(start.data(), static_cast<int32_t>(start.size()),
                                           velmarix::kContainerMagic) >= 0);
    if (found) return {};
    return WrongKeyText("the deciphered attachment holds no container (its magic \"" +
                            std::string(velmarix::kContainerMagic) + "\" is not found)",
                        InnerKeyFile(ReadLayers(bytes, keysFolder)));
}

}  // namespace cli
}  // namespace velmarix
