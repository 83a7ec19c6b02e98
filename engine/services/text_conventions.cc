// The Windows/Mac text conventions of enciphered messages: Windows-1252
// letters and CR LF lines on this side, Mac Roman letters and CR lines
// inside messages.
#include <cstring>

#include "engine/services/system_services.h"

namespace velmarix {

namespace {

struct CharPair {
    uint8_t windows;  // Windows-1252
    uint8_t mac;      // Mac Roman
};

// The one table of letters both conversions translate; each direction reads
// its own column. Stored messages depend on it: never change a pair.
constexpr CharPair kCharPairs[] = {
    {0xE0, 0x88},  // a grave
    {0xE2, 0x89},  // a circumflex
    {0xE7, 0x8D},  // c cedilla
    {0xE8, 0x8F},  // e grave
    {0xE9, 0x8E},  // e acute
    {0xEA, 0x90},  // e circumflex
    {0xEB, 0x91},  // e diaeresis
    {0xEE, 0x94},  // i circumflex
    {0xEF, 0x95},  // i diaeresis
    {0xF4, 0x99},  // o circumflex
    {0xF9, 0x9D},  // u grave
    {0xFB, 0x9F},  // u circumflex
    {0xB0, 0xA1},  // degree sign
    {0x8C, 0xCE},  // OE ligature
    {0x9C, 0xCF},  // oe ligature
};

constexpr uint8_t kRightSingleQuote = 0x92;  // Windows-1252
constexpr uint8_t kApostrophe = 0x27;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// A byte-indexed translation for one direction, built once from the pairs.
struct ByteMap {
    uint8_t to[256];
};

ByteMap BuildMap(bool windowsToMac) {
    ByteMap map;
    for (int i = 0; i < 256; ++i) map.to[i] = static_cast<uint8_t>(i);
    for (const CharPair &p : kCharPairs) {
        if (windowsToMac) {
            map.to[p.windows] = p.mac;
        } else {
            map.to[p.mac] = p.windows;
        }
    }
    if (windowsToMac) map.to[kRightSingleQuote] = kApostrophe;
    return map;
}

const ByteMap &WindowsToMacMap() {
    static const ByteMap map = BuildMap(true);
    return map;
}

const ByteMap &MacToWindowsMap() {
    static const ByteMap map = BuildMap(false);
    return map;
}

// -1 for a null reference, a negative length or a null block with bytes.
StatusCode CheckConvertible(uint8_t *const *text, const int32_t *length) {
    if (text == nullptr || length == nullptr || *length < 0) return kGeneralFailure;
    if (*length > 0 && *text == nullptr) return kGeneralFailure;
    return kOk;
}

// Frees the caller's old block and hands the converted one back in its place.
StatusCode HandOver(SystemServices &services, uint8_t **text, int32_t *length, uint8_t *fresh,
                    int32_t freshLength) {
    void *old = *text;
    services.Free(&old, *length);
    *text = fresh;
    *length = freshLength;
    return kOk;
}

}  // namespace

// Letters translated; a CR LF pair becomes one CR and a lone LF becomes CR,
// so every line break survives (peers turn each CR back into a line end).
// Without any LF the block is translated in place; otherwise a new block
// replaces it. -7 when that block cannot be had: text and length are then
// left exactly as they were. -1 for a null reference or negative length.
StatusCode SystemServices::WinToMac(uint8_t **text, int32_t *length) {
    const StatusCode usable = CheckConvertible(text, length);
    if (usable != kOk || *length == 0) return usable;
    const int32_t n = *length;
    uint8_t *old = *text;

    int32_t lineFeeds = 0;
    int32_t pairs = 0;  // LFs right after a CR: these are dropped
    for (int32_t i = 0; i < n; ++i) {
        if (old[i] == kLF) {
            ++lineFeeds;
            if (i > 0 && old[i - 1] == kCR) ++pairs;
        }
    }

    const ByteMap &map = WindowsToMacMap();
    if (lineFeeds == 0) {
        for (int32_t i = 0; i < n; ++i) old[i] = map.to[old[i]];
        return kOk;
    }

    const int32_t newLength = n - pairs;  // at least 1: a pair needs two bytes
    uint8_t *fresh = static_cast<uint8_t *>(Allocate(newLength));
    if (fresh == nullptr) return kNoMemory;
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = old[i];
        if (c == kLF) {
            if (i > 0 && old[i - 1] == kCR) continue;
            fresh[out++] = kCR;
        } else {
            fresh[out++] = map.to[c];
        }
    }
    return HandOver(*this, text, length, fresh, newLength);
}

// Letters translated and every CR replaced by the line end (CR LF), always
// into a new block that replaces the old one. An empty text stays as it is.
// -7 when the new block cannot be had (or its length passes 2^31 - 1): text
// and length are then left exactly as they were. -1 for a null reference or
// negative length.
StatusCode SystemServices::MacToWin(uint8_t **text, int32_t *length) {
    const StatusCode usable = CheckConvertible(text, length);
    if (usable != kOk || *length == 0) return usable;
    const int32_t n = *length;
    uint8_t *old = *text;

    int64_t carriageReturns = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (old[i] == kCR) ++carriageReturns;
    }
    const char *lineEnd = LineEnd();
    const int64_t lineEndLength = static_cast<int64_t>(std::strlen(lineEnd));
    const int64_t newLength = n + (lineEndLength - 1) * carriageReturns;
    if (newLength > INT32_MAX || newLength < 0) return kNoMemory;
    uint8_t *fresh = static_cast<uint8_t *>(Allocate(static_cast<int32_t>(newLength)));
    if (fresh == nullptr) return kNoMemory;

    const ByteMap &map = MacToWindowsMap();
    int64_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = old[i];
        if (c == kCR) {
            Copy(lineEnd, fresh + out, static_cast<int32_t>(lineEndLength));
            out += lineEndLength;
        } else {
            fresh[out++] = map.to[c];
        }
    }
    return HandOver(*this, text, length, fresh, static_cast<int32_t>(newLength));
}

}  // namespace velmarix
