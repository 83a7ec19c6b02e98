// The Windows/Mac text conventions of enciphered messages: Windows-1252
// letters and CR LF lines on this side, Mac Roman letters and CR lines
// inside messages.
#include "engine/services/text_conventions.h"

#include <cstring>
#include <limits>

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

// Word-at-a-time tests on 8 bytes loaded with memcpy. The conversions look
// at each byte only where a word holds one they change.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr uint64_t kHigh = 0x8080808080808080u;
constexpr int32_t kWord = 8;

uint64_t LoadWord(const uint8_t *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// 0x80 in each byte of word that equals byte, 0 in every other byte (exact:
// no byte's sum carries into the next).
uint64_t BytesEqual(uint64_t word, uint8_t byte) {
    const uint64_t x = word ^ (kOnes * byte);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The number of bytes marked 0x80 by BytesEqual.
int32_t MarkedBytes(uint64_t marks) { return static_cast<int32_t>(((marks >> 7) * kOnes) >> 56); }

// Every byte either map changes is at least 0x80, so a word without such
// bytes needs no translation.
constexpr bool MapsOnlyHighBytes() {
    for (const CharPair &p : kCharPairs) {
        if (p.windows < 0x80 || p.mac < 0x80) return false;
    }
    return kRightSingleQuote >= 0x80;
}
static_assert(MapsOnlyHighBytes(), "the word tests skip bytes below 0x80");

// The bytes of text equal to byte.
int64_t CountByte(const uint8_t *text, int32_t n, uint8_t byte) {
    int64_t count = 0;
    int32_t i = 0;
    for (; n - i >= kWord; i += kWord) count += MarkedBytes(BytesEqual(LoadWord(text + i), byte));
    for (; i < n; ++i) count += text[i] == byte;
    return count;
}

// The places in text where second follows first; each word is compared
// with the word one byte earlier.
int64_t CountPairs(const uint8_t *text, int32_t n, uint8_t first, uint8_t second) {
    int64_t count = 0;
    int32_t i = 1;
    for (; n - i >= kWord; i += kWord) {
        count += MarkedBytes(BytesEqual(LoadWord(text + i), second) &
                             BytesEqual(LoadWord(text + i - 1), first));
    }
    for (; i < n; ++i) count += text[i] == second && text[i - 1] == first;
    return count;
}

// Translates text in place.
void TranslateInPlace(uint8_t *text, int32_t n, const ByteMap &map) {
    int32_t i = 0;
    for (; n - i >= kWord; i += kWord) {
        if ((LoadWord(text + i) & kHigh) == 0) continue;
        for (int32_t k = i; k < i + kWord; ++k) text[k] = map.to[text[k]];
    }
    for (; i < n; ++i) text[i] = map.to[text[i]];
}

// Converts n bytes of text into out a word at a time: a word without a byte
// of interest (one of at least 0x80, or `special`) is copied as it stands;
// the bytes of any other word go to convert(i, out), which writes the
// conversion of text[i] at out and answers the bytes it wrote. Answers the
// end of what was written.
template <typename Convert>
uint8_t *ConvertWords(const uint8_t *text, int32_t n, uint8_t special, uint8_t *out,
                      Convert convert) {
    int32_t i = 0;
    for (; n - i >= kWord; i += kWord) {
        const uint64_t word = LoadWord(text + i);
        if (((word & kHigh) | BytesEqual(word, special)) == 0) {
            std::memcpy(out, &word, sizeof word);
            out += kWord;
            continue;
        }
        for (int32_t k = i; k < i + kWord; ++k) out += convert(k, out);
    }
    for (; i < n; ++i) out += convert(i, out);
    return out;
}

// The Windows-to-Mac conversion of n bytes of text into out, before being
// the byte in front of text (0 for none): letters translated, the LF of a
// CR LF pair dropped, a lone LF made CR. Answers the end of what was written.
uint8_t *WinToMacInto(const uint8_t *text, int32_t n, uint8_t before, uint8_t *out) {
    const ByteMap &map = WindowsToMacMap();
    return ConvertWords(text, n, kLF, out, [text, before, &map](int32_t i, uint8_t *at) -> int32_t {
        const uint8_t c = text[i];
        if (c != kLF) {
            *at = map.to[c];
            return 1;
        }
        if ((i > 0 ? text[i - 1] : before) == kCR) return 0;
        *at = kCR;
        return 1;
    });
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

    const ByteMap &map = WindowsToMacMap();
    if (std::memchr(old, kLF, static_cast<size_t>(n)) == nullptr) {
        TranslateInPlace(old, n, map);
        return kOk;
    }

    // The LFs after a CR are dropped. At least 1 byte is left: a pair needs
    // two. Every byte is written below.
    const int32_t newLength = static_cast<int32_t>(n - CountPairs(old, n, kCR, kLF));
    uint8_t *fresh = static_cast<uint8_t *>(AllocateForOverwrite(newLength));
    if (fresh == nullptr) return kNoMemory;
    WinToMacInto(old, n, 0, fresh);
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

    const int64_t carriageReturns = CountByte(old, n, kCR);
    const char *lineEnd = LineEnd();
    const int64_t lineEndLength = static_cast<int64_t>(std::strlen(lineEnd));
    const int64_t newLength = n + (lineEndLength - 1) * carriageReturns;
    if (newLength > INT32_MAX || newLength < 0) return kNoMemory;
    // Every byte is written below.
    uint8_t *fresh = static_cast<uint8_t *>(AllocateForOverwrite(static_cast<int32_t>(newLength)));
    if (fresh == nullptr) return kNoMemory;

    const ByteMap &map = MacToWindowsMap();
    const int32_t lineEndBytes = static_cast<int32_t>(lineEndLength);  // below 260
    ConvertWords(old, n, kCR, fresh, [&](int32_t i, uint8_t *out) -> int32_t {
        const uint8_t c = old[i];
        if (c != kCR) {
            *out = map.to[c];
            return 1;
        }
        if (lineEndBytes == 2) {  // CR LF, written in place of a call per line
            out[0] = static_cast<uint8_t>(lineEnd[0]);
            out[1] = static_cast<uint8_t>(lineEnd[1]);
        } else {
            std::memcpy(out, lineEnd, static_cast<size_t>(lineEndBytes));
        }
        return lineEndBytes;
    });
    return HandOver(*this, text, length, fresh, static_cast<int32_t>(newLength));
}

StatusCode WinToMacJoined(SystemServices &services, const void *const *pieces,
                          const int64_t *lengths, size_t count, uint8_t **out, int32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    // The pairs, a CR ending one piece and an LF starting the next among
    // them; the byte before a piece is the last of the pieces before it.
    int64_t total = 0;
    int64_t pairs = 0;
    uint8_t before = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t *text = static_cast<const uint8_t *>(pieces[p]);
        const int32_t n = static_cast<int32_t>(lengths[p]);
        total += lengths[p];
        if (total > std::numeric_limits<int32_t>::max()) return kNoMemory;
        if (n == 0) continue;
        pairs += CountPairs(text, n, kCR, kLF) + (before == kCR && text[0] == kLF ? 1 : 0);
        before = text[n - 1];
    }
    const int32_t newLength = static_cast<int32_t>(total - pairs);
    // Every byte is written below.
    uint8_t *fresh = static_cast<uint8_t *>(services.AllocateForOverwrite(newLength));
    if (fresh == nullptr && newLength > 0) return kNoMemory;
    uint8_t *end = fresh;
    before = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t *text = static_cast<const uint8_t *>(pieces[p]);
        const int32_t n = static_cast<int32_t>(lengths[p]);
        if (n == 0) continue;
        end = WinToMacInto(text, n, before, end);
        before = text[n - 1];
    }
    *out = fresh;
    *outLength = newLength;
    return kOk;
}

}  // namespace velmarix
