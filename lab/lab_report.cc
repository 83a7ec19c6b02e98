/*
 * Turns one binary laboratory record into a readable Mac Roman report. ExtractLabReport drives the
 * work: ReadLabRecord cuts out the head fields and locates the payload, then DecodeLabPayload
 * decodes it with the charset code from that head, so the head has to be read first. Results are
 * built in locals and handed over at the end, which leaves the caller's report untouched on
 * failure. The byte tables are built on first use and then only read.
 */
#include "lab/lab_report.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmarix {
namespace {

constexpr uint8_t kEscape = 0x02;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The text fields lie back to back, so one that fills its 40 bytes has no terminator; reading must
// stop at kLabFieldLength or it would run into the next field.
constexpr int32_t kSenderOffset = 0;
constexpr int32_t kPracticeOffset = 40;
constexpr int32_t kPhysicianOffset = 80;
constexpr int32_t kCharsetOffset = 120;

const char kResultsStart[] = "****LAB****";
const char kResultsEnd[] = "****FIN****";

// A byte-to-byte table; entries not set map a byte to itself.
struct ByteMap {
    uint8_t to[256];
    ByteMap() {
        for (int i = 0; i < 256; ++i) to[i] = static_cast<uint8_t>(i);
    }
    void Set(uint8_t from, uint8_t value) { to[from] = value; }
    // char may be signed, so the byte goes through uint8_t first; 0xE9 could otherwise index at
    // -23.
    char operator()(char c) const { return static_cast<char>(to[static_cast<uint8_t>(c)]); }
};

// Two source codes share the table, so 0x82 and 0xE9 both become 0x8E. Some results are themselves
// source bytes, so a text may pass through once only: 0x85 becomes 0x88, which a second pass would
// turn into 0x90.
const ByteMap &PcTextMap() {
    static const ByteMap map = [] {
        ByteMap m;
        const uint8_t pairs[][2] = {
            {0x82, 0x8E}, {0xE9, 0x8E},  // é
            {0x85, 0x88}, {0xE0, 0x88},  // à
            {0x86, 0x89}, {0xE2, 0x89},  // â
            {0x87, 0x8D}, {0xE7, 0x8D},  // ç
            {0x88, 0x90}, {0xEA, 0x90},  // ê
            {0x89, 0x91}, {0xEB, 0x91},  // ë
            {0x8A, 0x8F}, {0xE8, 0x8F},  // è
            {0x8C, 0x94}, {0xEE, 0x94},  // î
            {0x93, 0x99}, {0xF4, 0x99},  // ô
            {0x96, 0x9F}, {0xFB, 0x9F},  // û
            {0x97, 0x9D}, {0xF9, 0x9D},  // ù
            {0xA7, 0xA1}, {0xBA, 0xA1},  // °
            {0xA9, 0x95}, {0xEF, 0x95},  // ï
            {0xB4, 0xD5},                // ’
            {0xFC, 0x7C},                // vertical bar
        };
        for (const auto &p : pairs) m.Set(p[0], p[1]);
        return m;
    }();
    return map;
}

const ByteMap &French7BitMap() {
    static const ByteMap map = [] {
        ByteMap m;
        m.Set('@', 0x88);   // à
        m.Set('[', 0xA1);   // °
        m.Set('\\', 0x8D);  // ç
        m.Set(']', 0xA4);   // §
        m.Set('{', 0x8E);   // é
        m.Set('}', 0x8F);   // è
        m.Set('|', 0x9D);   // ù
        return m;
    }();
    return map;
}

bool StartsWithAt(const std::string &text, size_t at, const char *marker, size_t markerLength) {
    return text.size() - at >= markerLength && text.compare(at, markerLength, marker) == 0;
}

// Copies text through `map`, CR LF becoming CR. `keepBar` is asked, at each
// position in increasing order (the LF of a CR LF excepted), whether a
// vertical bar there stays as it is.
template <typename KeepBar>
std::string Translate(const std::string &text, const ByteMap &map, KeepBar keepBar) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Asked even where the byte is no bar, because the callback may track state from the other
        // bytes.
        const bool keep = keepBar(i);
        if (c == kCr) {
            out.push_back(kCr);
            if (i + 1 < text.size() && text[i + 1] == kLf) ++i;
        } else if (c == '|' && keep) {
            out.push_back(c);
        } else {
            out.push_back(map(c));
        }
    }
    return out;
}

bool PhysicianByteKept(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == ' ' || c == '-' || c == '.';
}

void TrimTrailingSpaces(std::string *s) {
    // For an empty or all-space field nothing is found and the whole string goes; "AB  " gives 1,
    // so the erase starts at 2.
    const size_t end = s->find_last_not_of(' ');
    s->erase(end == std::string::npos ? 0 : end + 1);
}

// A head field as text: its bytes up to a zero byte, at most 40.
std::string FieldText(const uint8_t *field) {
    const char *bytes = reinterpret_cast<const char *>(field);
    return std::string(bytes, strnlen(bytes, kLabFieldLength));
}

// "0%i" below 10, "%i" otherwise.
std::string TwoDigits(int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string CharsetTranslator::TranslatePcText(const std::string &text) const {
    return Translate(text, PcTextMap(), [](size_t) { return false; });
}

std::string CharsetTranslator::TranslateFrench7Bit(const std::string &text) const {
    const size_t startLength = sizeof(kResultsStart) - 1;
    const size_t endLength = sizeof(kResultsEnd) - 1;
    bool inResults = false;
    // The section state follows the markers as they begin; neither marker
    // begins with LF, so the skipped LF of a CR LF never hides one.
    return Translate(text, French7BitMap(), [&](size_t at) {
        if (text[at] == '*') {
            if (StartsWithAt(text, at, kResultsStart, startLength))
                inResults = true;
            else if (StartsWithAt(text, at, kResultsEnd, endLength))
                inResults = false;
        }
        // In "a|b****LAB****c|d****FIN****e|f" the first and last bars become 0x9D and the middle
        // one stays. Without an end marker the section runs to the end of the text.
        return inResults;
    });
}

StatusCode HprimReader::ReadLabRecord(const uint8_t *record, int32_t length, HprimHeader *header,
                                      const uint8_t **payload, int64_t *payloadLength) const {
    if (record == nullptr || length < kLabRecordMinLength) return kGeneralFailure;
    try {
        HprimHeader read;
        read.sender = FieldText(record + kSenderOffset);
        read.practice = FieldText(record + kPracticeOffset);
        // Takes all 40 bytes, unlike the two fields above: a zero byte does not end the name but
        // becomes "?", which the trimming then leaves in place.
        read.physician.assign(reinterpret_cast<const char *>(record + kPhysicianOffset),
                              kLabFieldLength);
        for (char &c : read.physician) {
            if (!PhysicianByteKept(static_cast<uint8_t>(c))) c = '?';
        }
        TrimTrailingSpaces(&read.sender);
        TrimTrailingSpaces(&read.practice);
        TrimTrailingSpaces(&read.physician);
        // Only the two code bytes: the unused bytes after them may hold digits.
        const char code[3] = {static_cast<char>(record[kCharsetOffset]),
                              static_cast<char>(record[kCharsetOffset + 1]), '\0'};
        // Text that is no number reads as 0, which DecodeLabPayload handles as PC text.
        read.charsetCode = std::atoi(code);
        *header = std::move(read);
    } catch (const std::bad_alloc &) {
        return kGeneralFailure;
    }
    // Lengths 255 and 256 give -1 and 0; both mean an empty payload with a null pointer, which
    // DecodeLabPayload accepts.
    const int64_t rest = static_cast<int64_t>(length) - kLabPayloadOffset;
    *payloadLength = rest > 0 ? rest : 0;
    *payload = rest > 0 ? record + kLabPayloadOffset : nullptr;
    return kOk;
}

// Deciphered bytes 41 02 42 03 43 (hex) expand to "ABBBC", and dropping the last byte leaves
// "ABBB". *text is assigned only in the final switch, so an allocation failing earlier leaves it
// alone.
StatusCode HprimReader::DecodeLabPayload(const uint8_t *payload, int64_t length, const char *key,
                                         int32_t charsetCode, std::string *text) const {
    const char *keyBytes = key != nullptr ? key : "";
    const size_t keyLength = std::strlen(keyBytes);
    const uint64_t count = length > 0 && payload != nullptr ? static_cast<uint64_t>(length) : 0;
    // Deciphers one byte on demand by its payload position, so both passes and the look-ahead in
    // expand use the right key byte: with a three-byte key, byte 4 takes key byte 1. The zero test
    // avoids a modulo by zero.
    auto at = [&](uint64_t i) -> uint8_t {
        return keyLength == 0 ? payload[i]
                              : static_cast<uint8_t>(payload[i] ^
                                                     static_cast<uint8_t>(keyBytes[i % keyLength]));
    };
    // One pass for the size, one to expand: the text is allocated once.
    // emit answers false to stop the expansion.
    auto expand = [&](auto emit) {
        uint64_t i = 0;
        while (i < count) {
            const uint8_t b = at(i);
            if (b != kEscape) {
                if (!emit(b, 1)) return;
                ++i;
            } else if (i + 1 >= count) {
                break;  // 0x02 as the last byte
            } else if (at(i + 1) == 0) {
                // No count byte follows a zero, so only two bytes are consumed; taking three would
                // swallow the start of the next code.
                i += 2;
            } else if (i + 2 >= count) {
                break;  // 0x02 c with no count byte
            } else {
                if (!emit(at(i + 1), at(i + 2))) return;
                i += 3;
            }
        }
    };
    try {
        uint64_t expandedLength = 0;
        expand([&](uint8_t, uint64_t n) {
            expandedLength += n;
            // The extra one leaves room for the closing byte dropped later. A run adds at most
            // 255, so the sum cannot overflow before the pass stops.
            return expandedLength <= kLabMaxExpandedText + 1;
        });
        // The record format closes the text with one byte that is not part
        // of it: the last expanded byte is dropped, and the text is capped.
        if (expandedLength > kLabMaxExpandedText + 1) return kGeneralFailure;
        std::string expanded;
        // With nothing expanded there is no closing byte to drop, and the subtraction below would
        // wrap around.
        if (expandedLength > 0) {
            if (expandedLength > expanded.max_size()) return kGeneralFailure;
            const uint64_t keep = expandedLength - 1;
            expanded.reserve(static_cast<size_t>(expandedLength));
            expand([&](uint8_t c, uint64_t n) {
                expanded.append(static_cast<size_t>(n), static_cast<char>(c));
                return true;
            });
            expanded.resize(static_cast<size_t>(keep));
        }
        std::string trimmed = TrimLineEnds(expanded);
        CharsetTranslator translator;
        switch (charsetCode) {
        case 0:
        case 2:
        case 3: *text = translator.TranslatePcText(trimmed); break;
        case 1: *text = translator.TranslateFrench7Bit(trimmed); break;
        // Other codes still get the trimming, but keep their bytes and their CR LF pairs.
        default: *text = std::move(trimmed); break;
        }
    } catch (const std::bad_alloc &) {
        return kGeneralFailure;
    } catch (const std::length_error &) {
        return kGeneralFailure;
    }
    return kOk;
}

std::string HprimReader::TrimLineEnds(const std::string &text) const {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Spaces are taken back from the output, so one pass is enough: in "ab  \r\n" the CR
        // removes both, and the LF then finds the CR before it and removes nothing.
        if (c == kCr || c == kLf) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        out.push_back(c);
    }
    return out;
}

StatusCode ExtractLabReport(const uint8_t *record, int32_t length, const char *key,
                            const std::tm &when, LabReport *report) {
    try {
        HprimHeader header;
        std::string decoded;
        {
            HprimReader reader;
            const uint8_t *payload = nullptr;
            int64_t payloadLength = 0;
            if (reader.ReadLabRecord(record, length, &header, &payload, &payloadLength) != kOk) {
                return kGeneralFailure;
            }
            const char *keyText = key != nullptr ? key : "";
            // A key with no NUL in its first 99 bytes is not read past them, and the copy supplies
            // the NUL that DecodeLabPayload needs for strlen.
            const std::string shortKey(keyText, strnlen(keyText, kLabKeyMaxLength));
            if (reader.DecodeLabPayload(payload, payloadLength, shortKey.c_str(),
                                        header.charsetCode, &decoded) != kOk) {
                return kGeneralFailure;
            }
        }

        LabReport built;
        std::string &t = built.text;
        t.reserve(decoded.size() + 256);
        t += "[En-t\x90te]\n";
        t += "Emetteur = " + header.sender + "\n";
        t += "Cabinet = " + header.practice + "\n";
        // The literal is split because "d", "e" and "c" are hex digits and would otherwise be read
        // as part of the \x8E escape.
        t += "M\x8E"
             "decin = " +
             header.physician + "\n";
        t += "ASCII = " + std::to_string(header.charsetCode) + "\n";
        // tm_mon counts from 0 and tm_year from 1900, so 8 prints as "09" and 99 as "1999".
        // Widening to 64 bits first keeps the additions from overflowing an int.
        t += "Date = " + TwoDigits(when.tm_mday) + "/" + TwoDigits(int64_t{when.tm_mon} + 1) + "/" +
             std::to_string(int64_t{when.tm_year} + 1900) + "\n";
        t += "Heure = " + TwoDigits(when.tm_hour) + ":" + TwoDigits(when.tm_min) + ":" +
             TwoDigits(when.tm_sec) + "\n";
        t += "\n[Texte]\n";
        t += decoded;
        // Moved only now, since the header lines above still read these strings.
        built.sender = std::move(header.sender);
        built.physician = std::move(header.physician);
        *report = std::move(built);
    } catch (const std::bad_alloc &) {
        return kGeneralFailure;
    } catch (const std::length_error &) {
        return kGeneralFailure;
    }
    return kOk;
}

}  // namespace velmarix
