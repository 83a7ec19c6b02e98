#include "mail/mime_primitives.h"

#include <cstring>

namespace velmarix {
namespace mail {

namespace {

uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Whether the bytes at `at` after the first match the rest of the needle,
// letters in either case (the caller has checked the first byte and that
// the whole needle fits).
bool RestMatchesNoCase(std::string_view needle, const char *at) {
    for (size_t i = 1; i < needle.size(); ++i) {
        if (UpperAscii(static_cast<uint8_t>(at[i])) != UpperAscii(static_cast<uint8_t>(needle[i])))
            return false;
    }
    return true;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Classes of input bytes for the decoder.
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;
constexpr int8_t kInvalid = -3;

// A data character's value placed where it goes in the 24 bits of its
// group, per position in the group; every other byte gives kNotData, a bit
// above the 24, so that four lookups ORed together show at once whether a
// group is four data characters.
constexpr uint32_t kNotData = uint32_t{1} << 24;

struct Base64Classes {
    int8_t value[256];
    uint32_t placed[4][256];
    Base64Classes() {
        for (int i = 0; i < 256; ++i) value[i] = kInvalid;
        for (int i = 0; i < 64; ++i)
            value[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
        value[static_cast<uint8_t>('\t')] = kSkip;
        value[static_cast<uint8_t>('\n')] = kSkip;
        value[static_cast<uint8_t>('\r')] = kSkip;
        value[static_cast<uint8_t>(' ')] = kSkip;
        value[static_cast<uint8_t>('=')] = kPad;
        for (int position = 0; position < 4; ++position) {
            for (int i = 0; i < 256; ++i) {
                placed[position][i] = value[i] >= 0
                                          ? static_cast<uint32_t>(value[i]) << (18 - 6 * position)
                                          : kNotData;
            }
        }
    }
};

const Base64Classes &Classes() {
    static const Base64Classes classes;
    return classes;
}

// Decodes whole groups of four data characters from in[i] on, three bytes
// each into out[*produced], for as long as they come and their bytes fit
// before `room`; line breaks, spaces and TABs between groups, which change
// no state, are passed over. Answers where this ended (i when nothing was
// decoded or passed over); the caller then carries on from there with the
// state as it was, except for `partial` after a group.
int64_t DecodeGroups(const Base64Classes &table, const uint8_t *in, int64_t i, int64_t length,
                     uint8_t *out, int64_t *produced, int64_t room) {
    const uint32_t *p0 = table.placed[0], *p1 = table.placed[1], *p2 = table.placed[2],
                   *p3 = table.placed[3];
    int64_t o = *produced;
    for (;;) {
        // Two groups a step while both are data, then one alone.
        while (length - i >= 8 && room - o >= 6) {
            const uint8_t *g = in + i;
            const uint32_t a = p0[g[0]] | p1[g[1]] | p2[g[2]] | p3[g[3]];
            const uint32_t b = p0[g[4]] | p1[g[5]] | p2[g[6]] | p3[g[7]];
            if (((a | b) & kNotData) != 0) break;
            out[o] = static_cast<uint8_t>(a >> 16);
            out[o + 1] = static_cast<uint8_t>(a >> 8);
            out[o + 2] = static_cast<uint8_t>(a);
            out[o + 3] = static_cast<uint8_t>(b >> 16);
            out[o + 4] = static_cast<uint8_t>(b >> 8);
            out[o + 5] = static_cast<uint8_t>(b);
            o += 6;
            i += 8;
        }
        if (length - i >= 4 && room - o >= 3) {
            const uint8_t *g = in + i;
            const uint32_t a = p0[g[0]] | p1[g[1]] | p2[g[2]] | p3[g[3]];
            if ((a & kNotData) == 0) {
                out[o] = static_cast<uint8_t>(a >> 16);
                out[o + 1] = static_cast<uint8_t>(a >> 8);
                out[o + 2] = static_cast<uint8_t>(a);
                o += 3;
                i += 4;
            }
        }
        const int64_t before = i;
        while (i < length && table.value[in[i]] == kSkip) ++i;
        if (i == before || i == length) break;
    }
    *produced = o;
    return i;
}

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexDigitValue(uint8_t c) {
    if (c >= 'A' && c <= 'F') return c - 55;
    if (c >= 'a' && c <= 'f') return c - 87;
    return c - 48;
}

// Finds, at increasing positions, the next position before `end` that holds
// either of two byte values (the same value twice for one). Each value is
// searched ahead with memchr only once the position passed its last hit, so
// a whole scan reads the text at most once per value.
class EitherByteScanner {
public:
    EitherByteScanner(const char *base, int64_t end, uint8_t first, uint8_t second)
        : base_(base),
          end_(end),
          first_(first),
          second_(second),
          nextSecond_(first == second ? end : -1) {}

    // First position at or after `from` holding either value, or at least
    // `end` when there is none. `from` never decreases from call to call.
    int64_t Next(int64_t from) {
        if (from >= end_) return end_;
        if (nextFirst_ < from) nextFirst_ = Search(first_, from);
        if (nextSecond_ < from) nextSecond_ = Search(second_, from);
        return nextFirst_ < nextSecond_ ? nextFirst_ : nextSecond_;
    }

private:
    int64_t Search(uint8_t byte, int64_t from) const {
        const void *hit = std::memchr(base_ + from, byte, static_cast<size_t>(end_ - from));
        return hit == nullptr ? end_ : static_cast<const char *>(hit) - base_;
    }

    const char *base_;
    int64_t end_;
    uint8_t first_, second_;
    int64_t nextFirst_ = -1;
    int64_t nextSecond_;
};

// Size of the working buffers of the RBTest round trip.
constexpr int64_t kRoundTripBuffer = 500;

}  // namespace

int64_t FindNoCase(std::string_view needle, std::string_view text, int64_t start) {
    const int64_t n = static_cast<int64_t>(needle.size());
    const int64_t h = static_cast<int64_t>(text.size());
    if (start < 0) start = 0;
    if (h < n || start > h - n) return -1;
    if (n == 0) return start;
    // Candidates are the positions holding the needle's first byte in either
    // case; the rest of the needle is compared at each.
    const int64_t last = h - n;
    const uint8_t upper = UpperAscii(static_cast<uint8_t>(needle[0]));
    EitherByteScanner candidates(text.data(), last + 1, upper, LowerAscii(upper));
    for (int64_t p = candidates.Next(start); p <= last; p = candidates.Next(p + 1)) {
        if (RestMatchesNoCase(needle, text.data() + p)) return p;
    }
    return -1;
}

HeaderEnd FindHeaderEnd(std::string_view text, int64_t start) {
    const int64_t h = static_cast<int64_t>(text.size());
    if (start < 0) start = 0;
    // Every separator begins with a CR or an LF.
    EitherByteScanner lineEnds(text.data(), h - 1, '\r', '\n');
    for (int64_t i = lineEnds.Next(start); i + 1 < h; i = lineEnds.Next(i + 1)) {
        const char a = text[i], b = text[i + 1];
        if (a == '\n' && b == '\n') return {i, 2};
        if (a == '\r' && b == '\r') return {i, 2};
        if (a == '\r' && b == '\n' && i + 3 < h && text[i + 2] == '\r' && text[i + 3] == '\n')
            return {i, 4};
    }
    return {-1, 0};
}

int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start) {
    return FindInHeader(needle, text, start, FindHeaderEnd(text, start));
}

int64_t FindInHeader(std::string_view needle, std::string_view text, int64_t start,
                     const HeaderEnd &end) {
    if (end.position < 0) return FindNoCase(needle, text, start);
    // A match may start at the separator at the latest; it may run past it.
    const int64_t limit = end.position + static_cast<int64_t>(needle.size());
    const int64_t h = static_cast<int64_t>(text.size());
    return FindNoCase(needle, text.substr(0, static_cast<size_t>(limit < h ? limit : h)), start);
}

int64_t HeaderLength(std::string_view text) { return FindHeaderEnd(text, 0).BlockLength(); }

int32_t Base64Encode(const uint8_t *data, int64_t length, char *out, int64_t capacity,
                     int64_t *needed) {
    if (length < 0) length = 0;
    const int64_t need = ((length + 2) / 3) * 4;
    if (needed != nullptr) *needed = need;
    if (capacity < need) return -2;
    int64_t o = 0;
    int64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = kBase64Alphabet[(v >> 6) & 63];
        out[o++] = kBase64Alphabet[v & 63];
    }
    const int64_t rest = length - i;
    if (rest > 0) {
        const uint32_t v =
            (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0u);
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    if (need < capacity) out[o] = '\0';
    return 0;
}

int16_t Base64Decode(const char *text, int64_t length, uint8_t *out, int64_t *capacity,
                     Base64DecodeState *state, int32_t *errors) {
    const int64_t room = *capacity;
    if (length <= 0) {
        int32_t count;
        const int32_t pads = state->pendingPads;
        switch (state->phase) {
        case 0: count = pads; break;
        case 1: count = 1 + pads; break;
        case 2: count = pads > 2 ? pads - 2 : 2 - pads; break;
        default: count = pads > 1 ? pads - 1 : 1 - pads; break;
        }
        *capacity = 0;
        state->errorTotal += count;
        *errors = count;
        return 0;
    }
    // Work on copies so that an overflow leaves the caller's state alone.
    int16_t phase = state->phase;
    int32_t pads = state->pendingPads;
    uint8_t partial = state->partial;
    int32_t count = 0;
    int64_t produced = 0;
    const Base64Classes &table = Classes();
    const int8_t *classes = table.value;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(text);
    int64_t i = 0;
    while (i < length) {
        if (phase == 0 && pads == 0) {
            // Runs of whole groups of four data characters, three bytes each
            // while they fit; anything else goes through the steps below.
            const int64_t producedBefore = produced;
            i = DecodeGroups(table, in, i, length, out, &produced, room);
            // As the steps below leave it after a group's third character.
            if (produced > producedBefore) partial = static_cast<uint8_t>(out[produced - 1] & 0xC0);
            if (i >= length) break;
        }
        const int8_t v = classes[in[i++]];
        if (v == kSkip) continue;
        if (v == kPad) {
            ++pads;
            continue;
        }
        if (v == kInvalid) {
            ++count;
            continue;
        }
        count += pads;
        pads = 0;
        const uint8_t bits = static_cast<uint8_t>(v);
        if (phase == 0) {
            partial = static_cast<uint8_t>(bits << 2);
            phase = 1;
            continue;
        }
        if (produced >= room) return 1;
        switch (phase) {
        case 1:
            out[produced++] = static_cast<uint8_t>(partial | (bits >> 4));
            partial = static_cast<uint8_t>((bits & 15) << 4);
            phase = 2;
            break;
        case 2:
            out[produced++] = static_cast<uint8_t>(partial | (bits >> 2));
            partial = static_cast<uint8_t>((bits & 3) << 6);
            phase = 3;
            break;
        default:
            out[produced++] = static_cast<uint8_t>(partial | bits);
            phase = 0;
            break;
        }
    }
    *capacity = produced;
    state->phase = phase;
    state->pendingPads = pads;
    state->partial = partial;
    state->errorTotal += count;
    *errors = count;
    return 0;
}

bool Base64DecodeInPieces(std::string_view body, PieceSink *sink, int32_t *errors) {
    uint8_t piece[kBase64PieceBuffer];
    constexpr int64_t kRoom = static_cast<int64_t>(sizeof piece);
    // A piece goes out once it holds at least this much, or at the end.
    constexpr int64_t kFull = kRoom / 2;
    Base64DecodeState state;
    int32_t total = 0;
    int64_t filled = 0;
    const int64_t length = static_cast<int64_t>(body.size());
    for (int64_t at = 0; at < length;) {
        // At most three bytes are carried in the state, so `step` characters
        // give at most step + 3 bytes: the step always fits what is left.
        const int64_t left = kRoom - filled;
        const int64_t step = length - at < left - 4 ? length - at : left - 4;
        int64_t produced = left;
        int32_t stepErrors = 0;
        if (Base64Decode(body.data() + at, step, piece + filled, &produced, &state, &stepErrors) !=
            0) {
            return false;  // cannot happen: the room is always enough
        }
        total += stepErrors;
        filled += produced;
        at += step;
        if (filled >= kFull || (at == length && filled > 0)) {
            if (!sink->Take(piece, static_cast<size_t>(filled))) return false;
            filled = 0;
        }
    }
    *errors = total;
    return true;
}

int32_t Base64DecodeBody(std::string_view body, std::string *out) {
    out->clear();
    // Four characters give at most three bytes.
    out->reserve(body.size() / 4 * 3 + 3);
    class Appender final : public PieceSink {
    public:
        explicit Appender(std::string *to) : to_(to) {}
        bool Take(const uint8_t *bytes, size_t size) override {
            to_->append(reinterpret_cast<const char *>(bytes), size);
            return true;
        }

    private:
        std::string *to_;
    } appender(out);
    int32_t errors = 0;
    Base64DecodeInPieces(body, &appender, &errors);
    return errors;
}

uint8_t HexPairValue(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(static_cast<unsigned>(HexDigitValue(a) * 16 + HexDigitValue(b)) &
                                0xFFu);
}

void QuotedPrintableDecode(std::string_view text, std::string *out) {
    out->clear();
    out->reserve(text.size());
    const char *data = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Literal bytes up to the next "=" go over as a run.
        const void *found = std::memchr(data + i, '=', n - i);
        const size_t at =
            found == nullptr ? n : static_cast<size_t>(static_cast<const char *>(found) - data);
        out->append(data + i, at - i);
        if (at >= n) break;
        i = at + 1;
        if (i + 1 < n && IsHexDigit(static_cast<uint8_t>(data[i])) &&
            IsHexDigit(static_cast<uint8_t>(data[i + 1]))) {
            out->push_back(static_cast<char>(
                HexPairValue(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(data[i + 1]))));
            i += 2;
            continue;
        }
        // A soft line break: "=", spaces or TABs, then a line end or the
        // end of the text.
        size_t j = i;
        while (j < n && (data[j] == ' ' || data[j] == '\t')) ++j;
        if (j >= n) {
            i = n;
        } else if (data[j] == '\n') {
            i = j + 1;
        } else if (data[j] == '\r') {
            i = j + 1;
            if (i < n && data[i] == '\n') ++i;
        } else {
            out->push_back('=');  // not an escape: the "=" stays
        }
    }
}

int64_t DelimiterFinder::LineEnd(int64_t from) {
    const int64_t h = static_cast<int64_t>(text_.size());
    if (from >= h) return h;
    auto search = [&](char byte) {
        const void *hit = std::memchr(text_.data() + from, byte, static_cast<size_t>(h - from));
        return hit == nullptr ? h
                              : static_cast<int64_t>(static_cast<const char *>(hit) - text_.data());
    };
    if (nextCr_ < from) nextCr_ = search('\r');
    if (nextLf_ < from) nextLf_ = search('\n');
    return nextCr_ < nextLf_ ? nextCr_ : nextLf_;
}

DelimiterLine DelimiterFinder::Next(int64_t from) {
    const std::string_view text = text_;
    const int64_t h = static_cast<int64_t>(text.size());
    const int64_t d = static_cast<int64_t>(delimiter_.size());
    DelimiterLine found;
    if (from < 0) from = 0;
    if (d == 0 || from > h) return found;
    // Where the line after the line end at `end` starts.
    auto after = [&](int64_t end) {
        if (end >= h) return h;
        return text[end] == '\r' && end + 1 < h && text[end + 1] == '\n' ? end + 2 : end + 1;
    };
    int64_t line = from;
    if (line > 0 && text[line - 1] != '\n' &&
        !(text[line - 1] == '\r' && (line >= h || text[line] != '\n'))) {
        line = after(LineEnd(line));
    }
    while (line < h) {
        const int64_t end = LineEnd(line);
        if (end - line >= d &&
            UpperAscii(static_cast<uint8_t>(text[line])) ==
                UpperAscii(static_cast<uint8_t>(delimiter_[0])) &&
            RestMatchesNoCase(delimiter_, text.data() + line)) {
            int64_t p = line + d;
            const bool closing = end - p >= 2 && text[p] == '-' && text[p + 1] == '-';
            if (closing) p += 2;
            while (p < end && (text[p] == ' ' || text[p] == '\t')) ++p;
            if (p == end) {
                found.start = line;
                found.next = after(end);
                found.closing = closing;
                return found;
            }
        }
        line = after(end);
    }
    return found;
}

DelimiterLine FindDelimiterLine(std::string_view text, std::string_view delimiter, int64_t from) {
    return DelimiterFinder(text, delimiter).Next(from);
}

int64_t ExtractBoundary(std::string_view text, std::string *out) {
    out->clear();
    const int64_t found = FindNoCase("boundary=", text, 0);
    if (found < 0) return 0;
    out->assign("--");
    enum class Form { Plain, Quoted, NextLine } form = Form::Plain;
    int64_t p = found + 9;
    const int64_t h = static_cast<int64_t>(text.size());
    if (p < h && text[p] == '"') {
        form = Form::Quoted;
        ++p;
    } else if (p < h && text[p] == '\r') {
        form = Form::NextLine;
        ++p;
    }
    bool collected = false;
    for (int64_t i = p; i < h; ++i) {
        const char c = text[i];
        if (form == Form::Quoted && c == '"') return i;
        if (form == Form::NextLine && c == '\r') return i;
        if (form == Form::Plain && c == ';') return i;
        if (collected && c == '\r') return i;
        if (collected && form != Form::Quoted && c == '\n') return i;
        if (c != '\r' && c != '\n') {
            collected = true;
            if (out->size() < kMaxDelimiter) out->push_back(c);
        }
    }
    return 0;
}

void ExtractParameter(std::string_view header, std::string_view name, std::string *out) {
    out->clear();
    const int64_t found = FindNoCase(name, header, 0);
    if (found < 0) return;
    const size_t start = static_cast<size_t>(found) + name.size();
    if (start < header.size() && header[start] == '"') {
        const size_t close = header.find('"', start + 1);
        if (close != std::string_view::npos)
            out->assign(header.substr(start + 1, close - start - 1));
        if (!out->empty()) return;
        // An empty or unclosed quoted value is read as an unquoted one.
    }
    size_t end = start;
    while (end < header.size() && header[end] != ';' && header[end] != '\r' && header[end] != '\n')
        ++end;
    while (end > start && (header[end - 1] == ' ' || header[end - 1] == '\t')) --end;
    out->assign(header.substr(start, end - start));
}

int32_t Base64RoundTrip(std::string_view text, std::string *result) {
    result->clear();
    char encoded[kRoundTripBuffer];
    uint8_t decoded[kRoundTripBuffer] = {};
    int64_t needed = 0;
    if (Base64Encode(reinterpret_cast<const uint8_t *>(text.data()),
                     static_cast<int64_t>(text.size()), encoded, kRoundTripBuffer, &needed) != 0) {
        return -2;
    }
    int64_t produced = kRoundTripBuffer;
    Base64DecodeState state;
    int32_t errors = 0;
    const int16_t status = Base64Decode(encoded, needed, decoded, &produced, &state, &errors);
    decoded[5] = 0;
    result->assign(reinterpret_cast<const char *>(decoded), static_cast<size_t>(produced));
    return status;
}

}  // namespace mail
}  // namespace velmarix
