#include "digest/sha1.h"

#include <atomic>
#include <cstring>

#include "digest/sha1_internal.h"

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

// The round functions of the four stages.
inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// Word i of the message schedule for i >= 16, kept in a 16-word ring.
inline uint32_t Expand(uint32_t w[16], int i) {
    w[i & 15] = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    return w[i & 15];
}

// One round, the new value added into e. Rather than moving the five
// working values along after every round, successive rounds pass them in
// rotated roles, five rounds to a cycle.
inline void Step(uint32_t a, uint32_t &b, uint32_t &e, uint32_t f, uint32_t k, uint32_t word) {
    e += Rotl(a, 5) + f + k + word;
    b = Rotl(b, 30);
}

// Five rounds of one stage from schedule word i. Kept as a macro so that
// the working values stay in registers at -O2 (a helper taking them by
// reference is not always inlined).
#define VELMARIX_SHA1_FIVE(F, k, word)         \
    Step(a, b, e, F(b, c, d), k, word(i));     \
    Step(e, a, d, F(a, b, c), k, word(i + 1)); \
    Step(d, e, c, F(e, a, b), k, word(i + 2)); \
    Step(c, d, b, F(d, e, a), k, word(i + 3)); \
    Step(b, c, a, F(c, d, e), k, word(i + 4))

}  // namespace

namespace sha1_internal {

void PortableBlocks(uint32_t state[5], const uint8_t *block, size_t count) {
    for (; count > 0; --count, block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
        // The first sixteen words are the block's; the rest are expanded.
        auto word = [&w](int i) { return i < 16 ? w[i] : Expand(w, i); };
        auto expanded = [&w](int i) { return Expand(w, i); };

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 20; i += 5) {
            VELMARIX_SHA1_FIVE(Choose, 0x5A827999u, word);
        }
        for (int i = 20; i < 40; i += 5) {
            VELMARIX_SHA1_FIVE(Parity, 0x6ED9EBA1u, expanded);
        }
        for (int i = 40; i < 60; i += 5) {
            VELMARIX_SHA1_FIVE(Majority, 0x8F1BBCDCu, expanded);
        }
        for (int i = 60; i < 80; i += 5) {
            VELMARIX_SHA1_FIVE(Parity, 0xCA62C1D6u, expanded);
        }

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef VELMARIX_SHA1_FIVE

namespace {

std::atomic<BlockFunction> forcedBlocks{nullptr};

}  // namespace

BlockFunction ActiveBlocks() {
    const BlockFunction forced = forcedBlocks.load(std::memory_order_relaxed);
    if (forced != nullptr) return forced;
    static const BlockFunction chosen = [] {
        const BlockFunction fast = ShaInstructionBlocks();
        return fast != nullptr ? fast : PortableBlocks;
    }();
    return chosen;
}

void ForceBlocks(BlockFunction blocks) { forcedBlocks.store(blocks, std::memory_order_relaxed); }

}  // namespace sha1_internal

namespace {

// Every block of Sha1Update and Sha1Final goes through here.
void ProcessBlocks(uint32_t state[5], const uint8_t *blocks, size_t count) {
    sha1_internal::ActiveBlocks()(state, blocks, count);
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
    const uint64_t bits = ((static_cast<uint64_t>(context->countHigh) << 32) | context->countLow)
                          << 3;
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
