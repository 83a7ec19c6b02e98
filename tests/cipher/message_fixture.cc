/*
 * Makes armoured and enciphered messages for the tests, and takes them apart again, by calling the
 * codec and the two-layer functions directly. SealPlaintext enciphers first and armours the
 * result; OpenPlaintext undoes the two steps in reverse order. Blocks handed out by the engine are
 * copied into a string or Bytes and then freed through a services object, so callers hold plain
 * values. A step that fails gives an empty result, not a status.
 */
#include "tests/cipher/message_fixture.h"

#include <ctime>

#include "engine/cipher/armour_codec.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"

namespace velmarix {
namespace test {

namespace {

template <typename T>
void FreeBlock(WinSystemServices &services, T *block) {
    void *raw = block;
    services.Free(&raw, 0);
}

// An armour codec with its own services.
struct Codec {
    Codec() {
        services.Initialize(0);
        codec.SetServices(&services);
    }
    WinSystemServices services;
    ArmourCodec codec;
};

}  // namespace

std::string Armour(const Bytes &bytes) {
    Codec c;
    char *text = nullptr;
    int32_t length = 0;
    if (c.codec.Encode(bytes.data(), static_cast<uint32_t>(bytes.size()), &text, &length) != kOk) {
        return {};
    }
    std::string out(text, static_cast<size_t>(length));
    FreeBlock(c.services, text);
    return out;
}

Bytes Unarmour(const std::string &text) {
    Codec c;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const StatusCode status =
        c.codec.Decode(text.data(), static_cast<int32_t>(text.size()), &data, &length);
    Bytes out;
    if (status == kOk) out.assign(data, data + length);
    FreeBlock(c.services, data);
    return out;
}

std::string DamagedBlock(const std::string &text) {
    // The text must hold the marker. The marker is 11 characters and its CR LF two, hence 13; the
    // eight length symbols bring the index to the first data symbol.
    std::string damaged = text;
    // Past the marker, its line end and the eight length symbols.
    const size_t body = damaged.find("#BINASCII1#") + 13 + 8;
    damaged[body] = damaged[body] == 'z' ? 'y' : 'z';
    return damaged;
}

std::string SealPlaintext(const std::string &plain, const std::string &keyFolder,
                          const std::string &user) {
    uint8_t *layers = nullptr;
    int32_t length = 0;
    if (crypterbinaireMem2(reinterpret_cast<const uint8_t *>(plain.data()),
                           static_cast<int32_t>(plain.size()), &layers, &length, user.c_str(),
                           keyFolder.c_str(), 0) != kOk) {
        return {};
    }
    std::string out = Armour(Bytes(layers, layers + length));
    WinSystemServices services;
    FreeBlock(services, layers);
    return out;
}

Bytes OpenPlaintext(const std::string &text, const std::string &keyFolder) {
    const Bytes layers = Unarmour(text);
    uint8_t *plain = nullptr;
    int32_t length = 0;
    Bytes out;
    if (decrypterbinaireMem2(layers.data(), static_cast<int32_t>(layers.size()), &plain, &length,
                             keyFolder.c_str(), 0) == kOk &&
        plain != nullptr) {
        out.assign(plain, plain + length);
    }
    WinSystemServices services;
    FreeBlock(services, plain);
    return out;
}

FixedYear::FixedYear(int year) {
    std::tm t{};
    // tm_year counts from 1900, so 2026 is stored as 126, the number the mailed text shows after a
    // key's name.
    t.tm_year = year - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    platform::SetClockForTesting(&t);
}

// Null ends the pin and brings back no earlier one, so the lifetimes of two FixedYear objects
// should not overlap.
FixedYear::~FixedYear() { platform::SetClockForTesting(nullptr); }

}  // namespace test
}  // namespace velmarix
