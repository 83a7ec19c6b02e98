#include "engine/cipher/armour_codec.h"

#include <cstring>
#include <limits>

#include "engine/services/system_services.h"

namespace velmarix {

// The armour alphabet: all ten digits, the upper-case letters but I and O,
// the lower-case letters but i, l and o, and seven punctuation marks, none
// of them special to mail transports or quoting. Armoured messages already
// stored and sent depend on this exact order: it must never change.
const char kArmourAlphabet[65] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz+-*/_!?";

namespace {

constexpr char kStartMarker[] = "#BINASCII1#";
constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr int64_t kStartMarkerLength = sizeof kStartMarker - 1;
constexpr int64_t kEndMarkerLength = sizeof kEndMarker - 1;
constexpr int64_t kSymbolsPerLine = 60;
constexpr int64_t kFieldSymbols = 8;  // the length and the check value, each
constexpr int64_t kGroupSymbols = 4;  // the symbols of 3 data bytes
constexpr int8_t kNoSymbol = -1;

// Groups start at symbol 8 + 4g and lines at multiples of 60, so a group
// never straddles a line end: each is written or read whole.
static_assert(kFieldSymbols % kGroupSymbols == 0 && kSymbolsPerLine % kGroupSymbols == 0,
              "groups stay inside lines");

// FFFFFFFF with every byte XORed in: only the low byte changes, so the bytes
// are folded a word at a time and the word's bytes then into one.
uint32_t CheckValue(const uint8_t *data, uint64_t length) {
    uint64_t folded = 0;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        folded ^= word;
    }
    uint32_t byte = 0;
    for (int shift = 0; shift < 64; shift += 8)
        byte ^= static_cast<uint32_t>(folded >> shift) & 0xFFu;
    for (; i < length; ++i) byte ^= data[i];
    return 0xFFFFFFFFu ^ byte;
}

// The symbols of every 12-bit value, its low 6 bits first: two table reads
// write a group of four symbols.
struct SymbolPairs {
    char pair[4096][2];
    SymbolPairs() {
        for (int v = 0; v < 4096; ++v) {
            pair[v][0] = kArmourAlphabet[v & 63];
            pair[v][1] = kArmourAlphabet[v >> 6];
        }
    }
};

// Reverse map of the alphabet: symbol byte to value, kNoSymbol elsewhere;
// 1 for a symbol byte (0 elsewhere) for counting; and for the k-th symbol
// of a group its value shifted into place, with kNotInGroup for a byte that
// is no symbol, so that four table reads ORed give a group's 24 bits and
// tell whether all four were symbols.
constexpr uint32_t kNotInGroup = 0x80000000u;

// inBytes is inGroup with the group's three bytes in their order in memory
// (the first lowest), so that on a machine of that order a group is stored
// whole with one 4-byte write.
constexpr uint32_t InMemoryOrder(uint32_t v) {
    return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | (v & kNotInGroup);
}

struct SymbolValues {
    int8_t value[256];
    uint8_t isSymbol[256];
    uint32_t inGroup[4][256];
    uint32_t inBytes[4][256];
    SymbolValues() {
        for (int8_t &v : value) v = kNoSymbol;
        for (int i = 0; i < 64; ++i)
            value[static_cast<uint8_t>(kArmourAlphabet[i])] = static_cast<int8_t>(i);
        for (int c = 0; c < 256; ++c) {
            isSymbol[c] = value[c] != kNoSymbol ? 1 : 0;
            for (int k = 0; k < 4; ++k) {
                inGroup[k][c] = value[c] != kNoSymbol ? static_cast<uint32_t>(value[c]) << (6 * k)
                                                      : kNotInGroup;
                inBytes[k][c] = InMemoryOrder(inGroup[k][c]);
            }
        }
    }
};

const SymbolValues &Values() {
    static const SymbolValues values;
    return values;
}

// The 8 bytes at p, the first highest: one load and a byte swap where the
// machine's order is the other one.
inline uint64_t BigEndian64(const uint8_t *p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return __builtin_bswap64(w);
#else
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = (w << 8) | p[k];
    return w;
#endif
}

// Writes the symbols of an armoured block, a line end before symbol 60,
// 120, 180 and so on.
class SymbolWriter {
public:
    SymbolWriter(char *out, const char *lineEnd, int64_t lineEndLength)
        : out_(out), lineEnd_(lineEnd), lineEndLength_(lineEndLength) {}

    void Symbols(const char *symbols, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            BreakWhenFull();
            *out_++ = symbols[i];
            --room_;
        }
    }

    // The groups of count whole 3-byte groups of data.
    void Groups(const uint8_t *data, int64_t count) {
        static const SymbolPairs pairs;
        while (count > 0) {
            BreakWhenFull();
            int64_t take = room_ / kGroupSymbols;
            if (take > count) take = count;
            int64_t g = 0;
            // Two groups from one 8-byte read while 8 bytes are there.
            for (; g + 2 <= take && 3 * (count - g) >= 8; g += 2, data += 6) {
                const uint64_t w = BigEndian64(data);
                PutSymbols(static_cast<uint32_t>(w >> 40) & 0xFFFFFFu, pairs);
                PutSymbols(static_cast<uint32_t>(w >> 16) & 0xFFFFFFu, pairs);
            }
            for (; g < take; ++g, data += 3) {
                PutSymbols((static_cast<uint32_t>(data[0]) << 16) |
                               (static_cast<uint32_t>(data[1]) << 8) | data[2],
                           pairs);
            }
            count -= take;
            room_ -= take * kGroupSymbols;
        }
    }

    char *end() const { return out_; }

private:
    // The four symbols of a group's 24 bits.
    void PutSymbols(uint32_t v, const SymbolPairs &pairs) {
        std::memcpy(out_, pairs.pair[v & 4095], 2);
        std::memcpy(out_ + 2, pairs.pair[v >> 12], 2);
        out_ += kGroupSymbols;
    }

    void BreakWhenFull() {
        if (room_ > 0) return;
        std::memcpy(out_, lineEnd_, static_cast<size_t>(lineEndLength_));
        out_ += lineEndLength_;
        room_ = kSymbolsPerLine;
    }

    char *out_;
    const char *lineEnd_;
    int64_t lineEndLength_;
    int64_t room_ = kSymbolsPerLine;
};

// The bytes of the block Encode hands out for length data bytes. One line
// end is reserved per full line of symbols, so when the count is a multiple
// of 60 the block ends in spaces; stored messages show it.
int64_t ArmouredLength(uint32_t length, int64_t lineEndLength) {
    const int64_t symbolCount =
        kGroupSymbols * ((static_cast<int64_t>(length) + 2) / 3) + 2 * kFieldSymbols;
    return kStartMarkerLength + lineEndLength + symbolCount +
           lineEndLength * (symbolCount / kSymbolsPerLine) + lineEndLength + kEndMarkerLength +
           lineEndLength;
}

// Gathers count symbols from p on, skipping every byte that is no symbol;
// answers where they end, or null when fewer are left before last.
const uint8_t *NextSymbols(const uint8_t *p, const uint8_t *last, int count, uint8_t *symbols) {
    const int8_t *value = Values().value;
    for (int n = 0; n < count; ++p) {
        if (p == last) return nullptr;
        if (value[*p] != kNoSymbol) symbols[n++] = *p;
    }
    return p;
}

// The symbols in [first, last); four counters so that the table reads do
// not wait on one another.
int64_t CountSymbols(const uint8_t *first, const uint8_t *last) {
    const uint8_t *isSymbol = Values().isSymbol;
    int64_t counts[4] = {0, 0, 0, 0};
    const uint8_t *p = first;
    for (; last - p >= 4; p += 4) {
        counts[0] += isSymbol[p[0]];
        counts[1] += isSymbol[p[1]];
        counts[2] += isSymbol[p[2]];
        counts[3] += isSymbol[p[3]];
    }
    for (; p < last; ++p) counts[0] += isSymbol[*p];
    return counts[0] + counts[1] + counts[2] + counts[3];
}

// The 24 bits of four symbol bytes, the first symbol lowest, in *v; false
// when one of the bytes is no symbol.
inline bool GroupValue(const SymbolValues &t, const uint8_t *symbols, uint32_t *v) {
    *v = t.inGroup[0][symbols[0]] | t.inGroup[1][symbols[1]] | t.inGroup[2][symbols[2]] |
         t.inGroup[3][symbols[3]];
    return (*v & kNotInGroup) == 0;
}

// The next group of symbols from p on, in *v; answers where it ends, or
// null when fewer than four symbols are left before last. Four symbol bytes
// in a row are decoded where they stand; a group that other bytes (a line
// end) interrupt is gathered first.
inline const uint8_t *NextGroup(const SymbolValues &t, const uint8_t *p, const uint8_t *last,
                                uint32_t *v) {
    if (last - p >= kGroupSymbols && GroupValue(t, p, v)) return p + kGroupSymbols;
    uint8_t symbols[kGroupSymbols];
    p = NextSymbols(p, last, kGroupSymbols, symbols);
    if (p != nullptr) GroupValue(t, symbols, v);
    return p;
}

void PutGroup(uint32_t v, uint8_t *out) {
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

// A line's worth of groups: 15 groups from 60 bytes at p into 45 bytes at
// out, the bytes checked once at the end; false (and out written with
// nonsense) when one of them is no symbol.
constexpr int64_t kLineGroups = kSymbolsPerLine / kGroupSymbols;

// On a machine that keeps the lowest byte first each group is one 4-byte
// write whose last byte the next group's bytes replace; the line's last
// group is written byte by byte, so nothing lands past the line's 45 bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || defined(_WIN32)
constexpr bool kLowByteFirst = true;
#else
constexpr bool kLowByteFirst = false;
#endif

bool DecodeLine(const SymbolValues &t, const uint8_t *p, uint8_t *out) {
    uint32_t all = 0;
    int64_t g = 0;
    if (kLowByteFirst) {
        for (; g < kLineGroups - 1; ++g, p += kGroupSymbols, out += 3) {
            const uint32_t bytes =
                t.inBytes[0][p[0]] | t.inBytes[1][p[1]] | t.inBytes[2][p[2]] | t.inBytes[3][p[3]];
            all |= bytes;
            std::memcpy(out, &bytes, sizeof bytes);
        }
    }
    for (; g < kLineGroups; ++g, p += kGroupSymbols, out += 3) {
        uint32_t v = 0;
        GroupValue(t, p, &v);
        all |= v;
        PutGroup(v, out);
    }
    return (all & kNotInGroup) == 0;
}

// Decodes `groups` groups (at least one) of symbols from p on into out, 3
// bytes each but the last, which gives lastBytes; answers where the symbols
// end, or null when fewer are left before last. Armoured text is lines of
// 60 symbols, so after the bytes between two lines a whole line is tried
// at once; when it does not hold 60 symbols in a row, groups are taken one
// by one up to the next such bytes.
const uint8_t *DecodeGroups(const uint8_t *p, const uint8_t *last, int64_t groups, int lastBytes,
                            uint8_t *out) {
    const SymbolValues &t = Values();
    bool tryLine = true;
    uint32_t v = 0;
    for (int64_t left = groups - 1; left > 0;) {
        const uint8_t *q = p;
        while (q < last && t.value[*q] == kNoSymbol) ++q;
        if (q != p) {
            p = q;
            tryLine = true;
        }
        if (tryLine && left >= kLineGroups && last - p >= kSymbolsPerLine) {
            if (DecodeLine(t, p, out)) {
                p += kSymbolsPerLine;
                out += 3 * kLineGroups;
                left -= kLineGroups;
                continue;
            }
            tryLine = false;
        }
        p = NextGroup(t, p, last, &v);
        if (p == nullptr) return nullptr;
        PutGroup(v, out);
        out += 3;
        --left;
    }
    p = NextGroup(t, p, last, &v);
    if (p == nullptr) return nullptr;
    for (int k = 0; k < lastBytes; ++k) out[k] = static_cast<uint8_t>(v >> (16 - 8 * k));
    return p;
}

// Gathers the last count symbols before last, not going below first; false
// when fewer are there.
bool LastSymbols(const uint8_t *first, const uint8_t *last, int count, uint8_t *symbols) {
    const int8_t *value = Values().value;
    for (int n = count; n > 0;) {
        if (last == first) return false;
        --last;
        if (value[*last] != kNoSymbol) symbols[--n] = *last;
    }
    return true;
}

// Whether kept symbols hold a block of declared bytes: both fields, and
// complete groups of four symbols for every declared byte (a body holding
// fewer bytes than declared is not a whole block).
bool HoldsBlock(int64_t kept, uint32_t declared) {
    const int64_t bodySymbols = kept - 2 * kFieldSymbols;
    return kept >= 2 * kFieldSymbols && declared <= bodySymbols &&
           (bodySymbols / 4) * 3 >= static_cast<int64_t>(declared);
}

}  // namespace

StatusCode ArmourCodec::SetServices(SystemServices *services) {
    services_ = services;
    return kOk;
}

StatusCode ArmourCodec::Release() { return kOk; }

StatusCode ArmourCodec::Encode(const uint8_t *data, uint32_t length, char **outText,
                               int32_t *outLength) {
    int64_t textLength = 0;
    const StatusCode status = EncodeAfter("", 0, 0, data, length, outText, &textLength);
    *outLength = static_cast<int32_t>(textLength);
    return status;
}

StatusCode ArmourCodec::EncodeText(const char *prefix, const uint8_t *data, uint32_t length,
                                   char **outText, int32_t *textLength) {
    int64_t blockLength = 0;
    const StatusCode status = EncodeAfter(prefix, static_cast<int64_t>(std::strlen(prefix)), 1,
                                          data, length, outText, &blockLength);
    if (status == kOk) (*outText)[blockLength - 1] = '\0';
    if (textLength != nullptr)
        *textLength = status == kOk ? static_cast<int32_t>(blockLength - 1) : 0;
    return status;
}

StatusCode ArmourCodec::EncodeAfter(const char *prefix, int64_t prefixLength, int64_t after,
                                    const uint8_t *data, uint32_t length, char **outText,
                                    int64_t *outLength) {
    *outText = nullptr;
    *outLength = 0;
    if (data == nullptr && length > 0) return kGeneralFailure;
    const char *lineEnd = services_->LineEnd();
    const int64_t lineEndLength = static_cast<int64_t>(std::strlen(lineEnd));
    const int64_t armourLength = ArmouredLength(length, lineEndLength);
    if (armourLength > std::numeric_limits<int32_t>::max()) return kNoMemory;
    const int64_t textLength = prefixLength + armourLength + after;
    if (textLength > std::numeric_limits<int32_t>::max()) return kNoMemory;

    // Every byte but the caller's last ones is written below, the closing
    // spaces included.
    char *text =
        static_cast<char *>(services_->AllocateForOverwrite(static_cast<int32_t>(textLength)));
    if (text == nullptr) return kNoMemory;
    char *out = text;
    auto put = [&out](const char *bytes, int64_t count) {
        std::memcpy(out, bytes, static_cast<size_t>(count));
        out += count;
    };
    put(prefix, prefixLength);
    put(kStartMarker, kStartMarkerLength);
    put(lineEnd, lineEndLength);

    SymbolWriter symbols(out, lineEnd, lineEndLength);
    char field[kFieldSymbols];
    char *cursor = field;
    services_->WriteHex8(length, &cursor);
    symbols.Symbols(field, kFieldSymbols);
    const int64_t wholeGroups = length / 3;
    symbols.Groups(data, wholeGroups);
    if (length % 3 != 0) {
        // A short last group is completed with zero bytes.
        uint8_t last[3] = {0, 0, 0};
        std::memcpy(last, data + 3 * wholeGroups, length % 3);
        symbols.Groups(last, 1);
    }
    cursor = field;
    services_->WriteHex8(CheckValue(data, length), &cursor);
    symbols.Symbols(field, kFieldSymbols);
    out = symbols.end();

    put(lineEnd, lineEndLength);
    put(kEndMarker, kEndMarkerLength);
    put(lineEnd, lineEndLength);
    std::memset(out, ' ', static_cast<size_t>(text + prefixLength + armourLength - out));

    *outText = text;
    *outLength = textLength;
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

    const uint8_t *first = reinterpret_cast<const uint8_t *>(text) + start + kStartMarkerLength;
    const uint8_t *last = reinterpret_cast<const uint8_t *>(text) + end;

    // One pass decodes a whole block: the length, the groups it declares
    // and the check value after them. Where that pass cannot, the symbols
    // are counted: a block needs at least 16 (else -4, with *outLength 0),
    // then groups for every declared byte (else -4), then memory (else -7).
    uint8_t field[kFieldSymbols];
    const uint8_t *body = NextSymbols(first, last, kFieldSymbols, field);
    if (body == nullptr) return kBadArmour;
    const char *cursor = reinterpret_cast<const char *>(field);
    const uint32_t declared = services_->ReadHex8(&cursor);
    auto refuse = [&](StatusCode whole) -> StatusCode {
        const int64_t kept = CountSymbols(first, last);
        if (kept < 2 * kFieldSymbols) return kBadArmour;
        *outLength = declared;
        return HoldsBlock(kept, declared) ? whole : kBadArmour;
    };
    const int64_t groups = (static_cast<int64_t>(declared) + 2) / 3;
    if (kGroupSymbols * groups + kFieldSymbols > last - body) return refuse(kBadArmour);

    // The declared bytes are all written; the three after them stay spaces.
    const int32_t blockLength = static_cast<int32_t>(declared) + 3;
    void *block = services_->AllocateForOverwrite(blockLength);
    if (block == nullptr) return refuse(kNoMemory);
    uint8_t *data = static_cast<uint8_t *>(block);
    std::memset(data + declared, ' ', 3);

    const int lastBytes = static_cast<int>(declared - 3 * (groups - 1));
    const uint8_t *checkStart =
        groups > 0 ? DecodeGroups(body, last, groups, lastBytes, data) : body;
    // The check value is the last eight symbols before the end marker.
    uint8_t check[kFieldSymbols];
    if (checkStart == nullptr || !LastSymbols(checkStart, last, kFieldSymbols, check)) {
        services_->Free(&block, blockLength);
        return refuse(kBadArmour);
    }
    *outData = data;
    *outLength = declared;
    const char *checkCursor = reinterpret_cast<const char *>(check);
    const uint32_t stored = services_->ReadHex8(&checkCursor);
    return CheckValue(data, declared) == stored ? kOk : kCheckMismatch;
}

}  // namespace velmarix
