// The Windows/Mac text conventions of enciphered messages: Windows-1252
// letters and CR LF lines on this side, Mac Roman letters and CR lines
// inside messages.
#include "engine/services/text_conventions.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Translates text in place.
void TranslateInPlace(uint8_t *text, int32_t n, const ByteMap &map) {
    int32_t i = 0;
    for (; n - i >= kWord; i += kWord) {
        if ((LoadWord(text + i) & kHigh) == 0) continue;
        for (int32_t k = i; k < i + kWord; ++k) text[k] = map.to[text[k]];
    }
    for (; i < n; ++i) text[i] = map.to[text[i]];
}

// The common case of both conversions: each byte of at least 0x80 is
// translated with map where it stands, and each line byte `breakByte` is
// written by line(before, at), which answers where its output ends (before
// is the byte ahead of it: the text's, or `before` for the first; it
// writes at most lineBytes). Blocks are stored as they stand first; with
// SSE2 the translated bytes of a block of 16 are then put right in place,
// and a line byte ends the block there (the next block starts after it).
// Without SSE2 a word of 8 that holds a byte to treat is converted byte by
// byte. A block is taken while the text holds one and the room left at out
// holds lineBytes of them (one at least, for the store); the rest goes byte
// by byte. Answers the end of what was written.
#if defined(__SSE2__)
constexpr int32_t kBlock = 16;
#else
constexpr int32_t kBlock = kWord;
#endif

template <typename Line>
uint8_t *ConvertBlocks(const uint8_t *text, int32_t n, uint8_t breakByte, uint8_t before,
                       const ByteMap &map, uint8_t *out, const uint8_t *outEnd, int32_t lineBytes,
                       Line line) {
    const int64_t room = static_cast<int64_t>(kBlock) * (lineBytes > 1 ? lineBytes : 1);
    auto step = [&](int32_t i, uint8_t *at) -> uint8_t * {
        const uint8_t c = text[i];
        if (c == breakByte) return line(i > 0 ? text[i - 1] : before, at);
        *at = map.to[c];
        return at + 1;
    };
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i breaks = _mm_set1_epi8(static_cast<char>(breakByte));
#endif
    while (n - i >= kBlock && outEnd - out >= room) {
#if defined(__SSE2__)
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
        // The sign bit of each byte: set for a byte of at least 0x80 and
        // for the line byte (0xFF where equal).
        unsigned marks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, breaks))));
        int32_t k = kBlock;
        for (; marks != 0; marks &= marks - 1) {
            k = __builtin_ctz(marks);
            if (text[i + k] == breakByte) break;
            out[k] = map.to[text[i + k]];
            k = kBlock;
        }
        if (k == kBlock) {
            i += kBlock;
            out += kBlock;
            continue;
        }
        out = step(i + k, out + k);
        i += k + 1;
#else
        const uint64_t word = LoadWord(text + i);
        if (((word & kHigh) | BytesEqual(word, breakByte)) == 0) {
            std::memcpy(out, &word, sizeof word);
            out += kBlock;
        } else {
            for (int32_t k = i; k < i + kBlock; ++k) out = step(k, out);
        }
        i += kBlock;
#endif
    }
    for (; i < n; ++i) out = step(i, out);
    return out;
}

// The Windows-to-Mac conversion of n bytes of text into out, before being
// the byte in front of text (0 for none): letters translated, the LF of a
// CR LF pair dropped, a lone LF made CR. The output is never longer than
// the text; it may be written up to outEnd. Answers the end of what was
// written.
uint8_t *WinToMacInto(const uint8_t *text, int32_t n, uint8_t before, uint8_t *out,
                      const uint8_t *outEnd) {
    return ConvertBlocks(text, n, kLF, before, WindowsToMacMap(), out, outEnd, 1,
                         [](uint8_t ahead, uint8_t *at) -> uint8_t * {
                             if (ahead == kCR) return at;
                             *at = kCR;
                             return at + 1;
                         });
}

}  // namespace

// With SSE2, sixteen byte counters take up to 255 blocks of 16 bytes before
// they are summed.
int64_t CountByte(const void *bytes, int64_t n, uint8_t byte) {
    const uint8_t *text = static_cast<const uint8_t *>(bytes);
    int64_t count = 0;
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const int64_t blocks = (n - i) / 16 < 255 ? (n - i) / 16 : 255;
        __m128i counters = zero;
        for (int64_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(x, wanted));  // -1 where equal
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; n - i >= kWord; i += kWord) count += MarkedBytes(BytesEqual(LoadWord(text + i), byte));
    for (; i < n; ++i) count += text[i] == byte;
    return count;
}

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

    // One pass into a block as long as the text (the LFs of CR LF pairs
    // dropped leave its last bytes unused).
    const void *piece = old;
    const int64_t pieceLength = n;
    uint8_t *fresh = nullptr;
    int32_t newLength = 0;
    if (WinToMacJoined(*this, &piece, &pieceLength, 1, &fresh, &newLength) != kOk) {
        return kNoMemory;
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
    uint8_t *fresh = nullptr;
    int32_t freshLength = 0;
    const StatusCode status = MacToWinCopy(*this, *text, *length, &fresh, &freshLength);
    if (status != kOk) return status;
    return HandOver(*this, text, length, fresh, freshLength);
}

StatusCode MacToWinCopy(SystemServices &services, const uint8_t *text, int32_t n, uint8_t **out,
                        int32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (n < 0 || (n > 0 && text == nullptr)) return kGeneralFailure;
    if (n == 0) return kOk;
    const int64_t carriageReturns = CountByte(text, n, kCR);
    const char *lineEnd = services.LineEnd();
    const int64_t lineEndLength = static_cast<int64_t>(std::strlen(lineEnd));
    const int64_t newLength = n + (lineEndLength - 1) * carriageReturns;
    if (newLength > INT32_MAX || newLength < 0) return kNoMemory;
    // Every byte is written below.
    uint8_t *fresh =
        static_cast<uint8_t *>(services.AllocateForOverwrite(static_cast<int32_t>(newLength)));
    if (fresh == nullptr) return kNoMemory;

    const ByteMap &map = MacToWindowsMap();
    const int32_t lineEndBytes = static_cast<int32_t>(lineEndLength);  // below 260
    if (lineEndBytes == 2) {  // CR LF, written in place of a call per line
        const uint8_t first = static_cast<uint8_t>(lineEnd[0]);
        const uint8_t second = static_cast<uint8_t>(lineEnd[1]);
        ConvertBlocks(text, n, kCR, 0, map, fresh, fresh + newLength, 2,
                      [first, second](uint8_t, uint8_t *at) -> uint8_t * {
                          at[0] = first;
                          at[1] = second;
                          return at + 2;
                      });
    } else {
        ConvertBlocks(text, n, kCR, 0, map, fresh, fresh + newLength, lineEndBytes,
                      [lineEnd, lineEndBytes](uint8_t, uint8_t *at) -> uint8_t * {
                          std::memcpy(at, lineEnd, static_cast<size_t>(lineEndBytes));
                          return at + lineEndBytes;
                      });
    }
    *out = fresh;
    *outLength = static_cast<int32_t>(newLength);
    return kOk;
}

StatusCode WinToMacJoined(SystemServices &services, const void *const *pieces,
                          const int64_t *lengths, size_t count, uint8_t **out, int32_t *outLength,
                          int32_t front) {
    *out = nullptr;
    *outLength = 0;
    int64_t total = front;
    for (size_t p = 0; p < count; ++p) {
        total += lengths[p];
        if (total > std::numeric_limits<int32_t>::max()) return kNoMemory;
    }
    // The conversion never lengthens a text, so the pieces' bytes are room
    // enough, and one pass converts them: the dropped LFs of CR LF pairs
    // are left unused at the end of the block. The byte before a piece is
    // the last of the pieces before it.
    uint8_t *block =
        static_cast<uint8_t *>(services.AllocateForOverwrite(static_cast<int32_t>(total)));
    if (block == nullptr && total > 0) return kNoMemory;
    uint8_t *fresh = block + front;
    uint8_t *end = fresh;
    uint8_t before = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t *text = static_cast<const uint8_t *>(pieces[p]);
        const int32_t n = static_cast<int32_t>(lengths[p]);
        if (n == 0) continue;
        end = WinToMacInto(text, n, before, end, block + total);
        before = text[n - 1];
    }
    *out = block;
    *outLength = static_cast<int32_t>(end - fresh);
    return kOk;
}

}  // namespace velmarix
