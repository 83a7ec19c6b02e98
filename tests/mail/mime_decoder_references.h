// Plain byte-at-a-time references of the mail decoders, one step of the
// documented rules per input byte, for the differential tests and the
// differential fuzz target of the decoders' fast paths.
#ifndef VELMARIX_TESTS_MAIL_MIME_DECODER_REFERENCES_H
#define VELMARIX_TESTS_MAIL_MIME_DECODER_REFERENCES_H

#include <cstdint>
#include <string>
#include <vector>

#include "mail/mime_primitives.h"

namespace vtest {

using velmarix::mail::Base64DecodeState;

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

inline std::string ReferenceQuotedPrintable(const std::string &text) {
    std::string out;
    enum { kLiteral, kEscape, kAfterSoftCr } mode = kLiteral;
    uint8_t first = 0;
    bool haveFirst = false;
    for (const char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if (mode == kAfterSoftCr) {
            mode = kLiteral;
            if (c == '\n') continue;
        }
        if (c == '=') {
            mode = kEscape;
            haveFirst = false;
            continue;
        }
        if (mode == kLiteral) {
            out.push_back(ch);
            continue;
        }
        if (!haveFirst) {
            if (c == '\n') {
                mode = kLiteral;
            } else if (c == '\r') {
                mode = kAfterSoftCr;
            } else {
                first = c;
                haveFirst = true;
            }
            continue;
        }
        out.push_back(static_cast<char>((ReferenceHex(first) * 16 + ReferenceHex(c)) & 0xFF));
        haveFirst = false;
        mode = kLiteral;
    }
    return out;
}

}  // namespace vtest

#endif
