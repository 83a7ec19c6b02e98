// Plain byte-at-a-time references of the mail decoders, one step of the
// documented rules per input byte, for the differential tests and the
// differential fuzz target of the decoders' fast paths.
#ifndef VELMARIX_TESTS_MAIL_MIME_DECODER_REFERENCES_H
#define VELMARIX_TESTS_MAIL_MIME_DECODER_REFERENCES_H

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/mime_primitives.h"

namespace velmarix {
namespace test {

using mail::Base64DecodeState;

inline int ReferenceValue(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One character at a time through the decoder's state machine.
inline int16_t ReferenceBase64Decode(const std::string &text, uint8_t *out, int64_t *capacity,
                                     Base64DecodeState *state, int32_t *errors) {
    // The finishing call (no text) has no fast path: the decoder's own answer.
    if (text.empty()) return velmarix::mail::Base64Decode("", 0, out, capacity, state, errors);
    Base64DecodeState s = *state;
    int32_t count = 0;
    int64_t produced = 0;
    for (const char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') {
            ++s.pendingPads;
            continue;
        }
        const int v = ReferenceValue(c);
        if (v < 0) {
            ++count;
            continue;
        }
        count += s.pendingPads;
        s.pendingPads = 0;
        if (s.phase == 0) {
            s.partial = static_cast<uint8_t>(v << 2);
            s.phase = 1;
            continue;
        }
        if (produced >= *capacity) return 1;
        if (s.phase == 1) {
            out[produced++] = static_cast<uint8_t>(s.partial | (v >> 4));
            s.partial = static_cast<uint8_t>((v & 15) << 4);
            s.phase = 2;
        } else if (s.phase == 2) {
            out[produced++] = static_cast<uint8_t>(s.partial | (v >> 2));
            s.partial = static_cast<uint8_t>((v & 3) << 6);
            s.phase = 3;
        } else {
            out[produced++] = static_cast<uint8_t>(s.partial | v);
            s.phase = 0;
        }
    }
    *capacity = produced;
    s.errorTotal += count;
    *state = s;
    *errors = count;
    return 0;
}

// A whole body decoded in one call with a fresh state.
inline std::string ReferenceBody(const std::string &body, int32_t *errors) {
    std::vector<uint8_t> out(body.size() + 4);
    int64_t room = static_cast<int64_t>(out.size());
    Base64DecodeState state;
    ReferenceBase64Decode(body, out.data(), &room, &state, errors);
    return std::string(out.begin(), out.begin() + room);
}

inline int ReferenceHex(uint8_t c) {
    if (c >= 'A' && c <= 'F') return c - 55;
    if (c >= 'a' && c <= 'f') return c - 87;
    return c - 48;
}

// One byte at a time: "=" and two hexadecimal digits give their byte; "="
// followed by nothing but spaces and TABs up to a line end or the end of
// the text gives nothing (the line end included); any other "=" is kept.
inline std::string ReferenceQuotedPrintable(const std::string &text) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '=') {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out.push_back(static_cast<char>(ReferenceHex(static_cast<uint8_t>(text[i + 1])) * 16 +
                                            ReferenceHex(static_cast<uint8_t>(text[i + 2]))));
            i += 3;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j == text.size()) break;
        if (text[j] == '\n' || text[j] == '\r') {
            i = j + 1;
            if (text[j] == '\r' && i < text.size() && text[i] == '\n') ++i;
            continue;
        }
        out.push_back('=');
        ++i;
    }
    return out;
}

}  // namespace test
}  // namespace velmarix

#endif
