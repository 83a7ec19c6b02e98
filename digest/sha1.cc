#include "digest/sha1.h"

#include <cstring>

namespace velmarix {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBigEndian(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBigEndian(uint32_t v, uint8_t *p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Processes count whole 64-byte blocks. The message schedule is kept as a
// 16-word ring, expanded as the rounds go.
void ProcessBlocks(uint32_t state[5], const uint8_t *block, size_t count) {
    for (; count > 0; --count, block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
            const uint32_t t = Rotl(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        };
        auto next = [&w](int i) {
            const uint32_t x = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
            w[i & 15] = Rotl(x, 1);
            return w[i & 15];
        };

        int i = 0;
        for (; i < 16; ++i) step((b & c) | (~b & d), 0x5A827999u, w[i]);
        for (; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999u, next(i));
        for (; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, next(i));
        for (; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, next(i));
        for (; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, next(i));

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

}  // namespace

void Sha1Init(Sha1Context *context) {
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    context->state[4] = 0xC3D2E1F0u;
    context->countLow = 0;
    context->countHigh = 0;
}

void Sha1Update(Sha1Context *context, const void *bytes, uint32_t count) {
    if (count == 0) return;
    const uint8_t *in = static_cast<const uint8_t *>(bytes);
    const uint32_t used = context->countLow & 63u;

    const uint32_t low = context->countLow + count;
    if (low < context->countLow) ++context->countHigh;  // the low word wrapped
    context->countLow = low;

    size_t left = count;
    if (used != 0) {
        const size_t room = 64 - used;
        if (left < room) {
            std::memcpy(context->buffer + used, in, left);
            return;
        }
        std::memcpy(context->buffer + used, in, room);
        ProcessBlocks(context->state, context->buffer, 1);
        in += room;
        left -= room;
    }
    const size_t whole = left / 64;
    if (whole > 0) {
        ProcessBlocks(context->state, in, whole);
        in += whole * 64;
        left -= whole * 64;
    }
    if (left > 0) std::memcpy(context->buffer, in, left);
}

void Sha1Final(Sha1Context *context, uint8_t digest[20]) {
    const uint64_t bits =
        ((static_cast<uint64_t>(context->countHigh) << 32) | context->countLow) << 3;
    size_t used = context->countLow & 63u;

    context->buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(context->buffer + used, 0, 64 - used);
        ProcessBlocks(context->state, context->buffer, 1);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 56 - used);
    StoreBigEndian(static_cast<uint32_t>(bits >> 32), context->buffer + 56);
    StoreBigEndian(static_cast<uint32_t>(bits), context->buffer + 60);
    ProcessBlocks(context->state, context->buffer, 1);

    for (int i = 0; i < 5; ++i) StoreBigEndian(context->state[i], digest + 4 * i);
    std::memset(context, 0, sizeof *context);
}

}  // namespace velmarix
