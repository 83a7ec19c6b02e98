#include "cli/layer_report.h"

#include <algorithm>
#include <cstring>

#include "cli/cli_context.h"
#include "cli/key_files.h"
#include "engine/attachment/container_codec.h"
#include "engine/cipher/armour_codec.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"
#include "status/status_codes.h"

namespace vcli {

using velmarix::KeyHeader;
using velmarix::kKeyHeaderSize;
using velmarix::StatusCode;

constexpr char kArmourStart[] = "#BINASCII1#";

bool LayerBytes(const std::string &input, std::string *bytes, std::string *note) {
    if (input.find(kArmourStart) == std::string::npos) {
        *bytes = input;
        return true;
    }
    velmarix::WinSystemServices services;
    services.Initialize(0);
    velmarix::ArmourCodec codec;
    codec.SetServices(&services);
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const StatusCode status =
        codec.Decode(input.data(), static_cast<int32_t>(input.size()), &data, &length);
    if (status == velmarix::kOk) bytes->assign(reinterpret_cast<char *>(data), length);
    void *raw = data;
    services.Free(&raw, 0);
    codec.Release();
    if (status != velmarix::kOk) {
        *note = "the armoured block does not decode (error " + std::to_string(status) + ": " +
                velmarix::StatusText(status) + ")";
        return false;
    }
    return true;
}

namespace {

LayerInfo Describe(velmarix::MessageCipher &cipher, const uint8_t *layer, int64_t length,
                   const std::string &keysFolder) {
    LayerInfo info;
    std::memcpy(&info.header, layer, sizeof info.header);
    cipher.HeaderToHost(reinterpret_cast<uint8_t *>(&info.header));
    int32_t n = info.header.nameLength;
    n = n < 0 ? 0 : (n > 40 ? 40 : n);
    info.keyName.assign(info.header.name, static_cast<size_t>(n));
    info.dataLength = length - kKeyHeaderSize;
    if (!keysFolder.empty()) info.keyFile = KeyFilePath(keysFolder, info.keyName, info.header.year);
    return info;
}

}  // namespace

LayerReport ReadLayers(const std::string &bytes, const std::string &keysFolder) {
    LayerReport report;
    if (bytes.size() < static_cast<size_t>(kKeyHeaderSize)) {
        report.note = "shorter than a layer header (" + std::to_string(bytes.size()) + " bytes)";
        return report;
    }
    velmarix::WinSystemServices services;
    services.Initialize(0);
    if (!keysFolder.empty() && services.SetKeyFolder(keysFolder.c_str()) != velmarix::kOk) {
        report.note = "the key folder path is too long";
        return report;
    }
    velmarix::MessageCipher cipher;
    cipher.SetServices(&services);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    report.layers.push_back(Describe(cipher, data, static_cast<int64_t>(bytes.size()), keysFolder));
    LayerInfo &outer = report.layers.back();
    if (keysFolder.empty()) {
        report.note = "give --keys to see the inner layer";
        return report;
    }
    velmarix::EngineFile *keyFile = services.KeyFileForHeader(&outer.header);
    outer.keyPresent = keyFile != nullptr && keyFile->Exists() == velmarix::kOk;
    std::vector<uint8_t> stream(2 * kKeyHeaderSize);
    StatusCode status = velmarix::kKeyFileMissing;
    const bool room = bytes.size() >= static_cast<size_t>(2 * kKeyHeaderSize);
    if (*outer.keyPresent && room) {
        status = cipher.ReadKeyStream(stream.data(), kKeyHeaderSize, keyFile,
                                      outer.header.position, 0);
    }
    if (keyFile != nullptr) {
        keyFile->Release();
        delete keyFile;
    }
    if (!room) {
        report.note = "the outer layer holds no whole inner header";
    } else if (!*outer.keyPresent) {
        report.note = "the inner layer stays closed: the outer layer's key file is missing";
    } else if (status != velmarix::kOk) {
        report.note = "the outer key stream cannot be read (error " + std::to_string(status) +
                      ": " + velmarix::StatusText(status) + ")";
    } else {
        std::vector<uint8_t> inner(kKeyHeaderSize);
        for (int32_t i = 0; i < kKeyHeaderSize; ++i) {
            inner[i] = stream[kKeyHeaderSize + i] ^ data[kKeyHeaderSize + i];
        }
        report.layers.push_back(Describe(cipher, inner.data(), outer.dataLength, keysFolder));
        velmarix::platform::Wipe(inner.data(), inner.size());
        LayerInfo &second = report.layers.back();
        velmarix::EngineFile *secondKey = services.KeyFileForHeader(&second.header);
        second.keyPresent = secondKey != nullptr && secondKey->Exists() == velmarix::kOk;
        if (secondKey != nullptr) {
            secondKey->Release();
            delete secondKey;
        }
    }
    velmarix::platform::Wipe(stream.data(), stream.size());
    cipher.Release();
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
    return report.layers.back().keyFile.empty() ? "(unknown)" : report.layers.back().keyFile;
}

}  // namespace

std::string NotALayerText(const LayerReport &report) {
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
    if (!LayerBytes(input, &bytes, &note)) return {};
    return WrongKeyText("the deciphered message holds no recipients block, which every message "
                        "of this scheme has",
                        InnerKeyFile(ReadLayers(bytes, keysFolder)));
}

std::string NotAContainerText(const std::string &bytes, const std::string &keysFolder) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return {};
    velmarix::WinSystemServices services;
    services.Initialize(0);
    uint8_t *plain = nullptr;
    int32_t length = 0;
    const StatusCode status = velmarix::decrypterbinaireMem2(
        reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size()), &plain,
        &length, keysFolder.c_str(), 0);
    const int32_t span = std::min(length, velmarix::kContainerMagicSearchSpan);
    const bool found = status != velmarix::kOk ||
                       (length > velmarix::kContainerMagicSearchSpan &&
                        services.FindFirst(plain, span, velmarix::kContainerMagic) >= 0);
    void *raw = plain;
    services.Free(&raw, length);
    if (found) return {};
    return WrongKeyText("the deciphered attachment holds no container (its magic \"" +
                            std::string(velmarix::kContainerMagic) + "\" is not found)",
                        InnerKeyFile(ReadLayers(bytes, keysFolder)));
}

}  // namespace vcli
