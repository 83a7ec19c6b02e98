#include "engine/cipher/armour_codec.h"

#include <cstring>
#include <limits>

#include "engine/cipher/scope_exit.h"
#include "engine/services/system_services.h"

namespace velmarix {

// The armour alphabet: all ten digits, the upper-case letters but I and O,
// the lower-case letters but i, l and o, and seven punctuation marks, none
// of them special to mail transports or quoting. Armoured messages already
// stored and sent depend on this exact order: it must never change.
const char kArmourAlphabet[65] =
    "0123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz+-*/_!?";

namespace {

constexpr char kStartMarker[] = "#BINASCII1#";
constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr int64_t kStartMarkerLength = sizeof kStartMarker - 1;
constexpr int64_t kEndMarkerLength = sizeof kEndMarker - 1;
constexpr int64_t kSymbolsPerLine = 60;
constexpr int64_t kFieldSymbols = 8;  // the length and the check value, each
constexpr int kNoSymbol = -1;

uint32_t CheckValue(const uint8_t *data, uint64_t length) {
    uint32_t value = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < length; ++i) value ^= data[i];
    return value;
}

// Reverse map of the alphabet: symbol byte to value, kNoSymbol elsewhere.
struct SymbolValues {
    int value[256];
    SymbolValues() {
        for (int &v : value) v = kNoSymbol;
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kArmourAlphabet[i])] = i;
    }
};

}  // namespace

StatusCode ArmourCodec::SetServices(SystemServices *services) {
    services_ = services;
    return kOk;
}

StatusCode ArmourCodec::Release() { return kOk; }

StatusCode ArmourCodec::Encode(const uint8_t *data, uint32_t length, char **outText,
                               int32_t *outLength) {
    *outText = nullptr;
    *outLength = 0;
    if (data == nullptr && length > 0) return kGeneralFailure;
    const char *lineEnd = services_->LineEnd();
    const int64_t lineEndLength = static_cast<int64_t>(std::strlen(lineEnd));
    const int64_t groups = (static_cast<int64_t>(length) + 2) / 3;
    const int64_t symbolCount = 4 * groups + 2 * kFieldSymbols;
    // One line end is reserved per full line of symbols, so when the count
    // is a multiple of 60 the block ends in spaces; stored messages show it.
    const int64_t textLength = kStartMarkerLength + lineEndLength + symbolCount +
                               lineEndLength * (symbolCount / kSymbolsPerLine) + lineEndLength +
                               kEndMarkerLength + lineEndLength;
    if (textLength > std::numeric_limits<int32_t>::max()) return kNoMemory;

    void *symbols = services_->Allocate(static_cast<int32_t>(symbolCount));
    if (symbols == nullptr) return kNoMemory;
    auto freeSymbols = OnScopeExit(
        [&] { services_->Free(&symbols, static_cast<int32_t>(symbolCount)); });

    char *cursor = static_cast<char *>(symbols);
    services_->WriteHex8(length, &cursor);
    for (int64_t g = 0; g < groups; ++g) {
        uint32_t v = 0;
        for (int64_t k = 0; k < 3; ++k) {
            const int64_t i = 3 * g + k;
            v = (v << 8) | (i < static_cast<int64_t>(length) ? data[i] : 0u);
        }
        for (int shift = 0; shift < 24; shift += 6) *cursor++ = kArmourAlphabet[(v >> shift) & 63];
    }
    services_->WriteHex8(CheckValue(data, length), &cursor);

    char *text = static_cast<char *>(services_->Allocate(static_cast<int32_t>(textLength)));
    if (text == nullptr) return kNoMemory;
    char *out = text;
    auto put = [&out](const char *bytes, int64_t count) {
        std::memcpy(out, bytes, static_cast<size_t>(count));
        out += count;
    };
    const char *symbolText = static_cast<const char *>(symbols);
    put(kStartMarker, kStartMarkerLength);
    put(lineEnd, lineEndLength);
    for (int64_t i = 0; i < symbolCount; i += kSymbolsPerLine) {
        if (i > 0) put(lineEnd, lineEndLength);
        int64_t run = symbolCount - i < kSymbolsPerLine ? symbolCount - i : kSymbolsPerLine;
        put(symbolText + i, run);
    }
    put(lineEnd, lineEndLength);
    put(kEndMarker, kEndMarkerLength);
    put(lineEnd, lineEndLength);

    *outText = text;
    *outLength = static_cast<int32_t>(textLength);
    return kOk;
}

StatusCode ArmourCodec::Decode(const char *text, int32_t length, uint8_t **outData,
                               uint32_t *outLength) {
    *outData = nullptr;
    *outLength = 0;
    if (text == nullptr || length <= 0) return kBadArmour;
    const int64_t start = services_->FindFirst(text, length, kStartMarker);
    const int64_t end = services_->FindFirst(text, length, kEndMarker);
    // The end marker must follow the whole start marker ("#BINASCII1#ENDBI..."
    // shares a "#" and holds no symbols).
    if (start < 0 || end < 0 || end < start + kStartMarkerLength) return kBadArmour;

    static const SymbolValues values;
    const uint8_t *first = reinterpret_cast<const uint8_t *>(text) + start + kStartMarkerLength;
    const uint8_t *last = reinterpret_cast<const uint8_t *>(text) + end;
    int64_t kept = 0;
    for (const uint8_t *p = first; p < last; ++p) {
        if (values.value[*p] != kNoSymbol) ++kept;
    }
    if (kept < 2 * kFieldSymbols) return kBadArmour;

    void *work = services_->Allocate(static_cast<int32_t>(kept));
    if (work == nullptr) return kNoMemory;
    auto freeWork = OnScopeExit([&] { services_->Free(&work, static_cast<int32_t>(kept)); });
    char *symbols = static_cast<char *>(work);
    int64_t n = 0;
    for (const uint8_t *p = first; p < last; ++p) {
        if (values.value[*p] != kNoSymbol) symbols[n++] = static_cast<char>(*p);
    }

    const char *cursor = symbols;
    const uint32_t declared = services_->ReadHex8(&cursor);
    *outLength = declared;
    const int64_t bodySymbols = kept - 2 * kFieldSymbols;
    // Only complete groups of four symbols carry bytes; a body holding fewer
    // bytes than declared is not a whole block.
    if (declared > bodySymbols || (bodySymbols / 4) * 3 < static_cast<int64_t>(declared)) {
        return kBadArmour;
    }

    const int32_t blockLength = static_cast<int32_t>(declared) + 3;
    uint8_t *data = static_cast<uint8_t *>(services_->Allocate(blockLength));
    if (data == nullptr) return kNoMemory;
    *outData = data;

    const char *body = symbols + kFieldSymbols;
    uint32_t produced = 0;
    for (int64_t g = 0; g + 4 <= bodySymbols && produced < declared; g += 4) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) {
            v = (v << 6) | static_cast<uint32_t>(values.value[static_cast<uint8_t>(body[g + k])]);
        }
        for (int shift = 16; shift >= 0 && produced < declared; shift -= 8) {
            data[produced++] = static_cast<uint8_t>(v >> shift);
        }
    }

    const char *checkCursor = symbols + kept - kFieldSymbols;
    const uint32_t stored = services_->ReadHex8(&checkCursor);
    return CheckValue(data, declared) == stored ? kOk : kCheckMismatch;
}

}  // namespace velmarix
