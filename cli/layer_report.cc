#include "cli/layer_report.h"

#include <cstring>

#include "cli/cli_context.h"
#include "cli/key_files.h"
#include "engine/cipher/armour_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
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
        LayerInfo &second = report.layers.back();
        velmarix::EngineFile *secondKey = services.KeyFileForHeader(&second.header);
        second.keyPresent = secondKey != nullptr && secondKey->Exists() == velmarix::kOk;
        if (secondKey != nullptr) {
            secondKey->Release();
            delete secondKey;
        }
    }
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

}  // namespace vcli
