// The SHA-1 block function on the x86 SHA extensions, four rounds to an
// instruction. Only the functions here are compiled for those extensions
// (a function-level target), so the rest of the library keeps the baseline
// instruction set and runs on any processor; ShaInstructionBlocks hands this
// function out only after CPUID has confirmed the extensions.
#include "digest/sha1_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VELMARIX_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>

#include <utility>
#endif

namespace velmarix {
namespace sha1_internal {

#ifdef VELMARIX_SHA1_X86

namespace {

#define VELMARIX_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define VELMARIX_SHA_INLINE VELMARIX_SHA_TARGET __attribute__((always_inline)) inline
// 32-bit Windows callers keep the stack 4-byte aligned only; the entry
// point realigns it for any vector register the compiler spills.
#if defined(__i386__)
#define VELMARIX_SHA_ENTRY VELMARIX_SHA_TARGET __attribute__((force_align_arg_pointer))
#else
#define VELMARIX_SHA_ENTRY VELMARIX_SHA_TARGET
#endif

// The registers of one block: a, b, c, d with a in the top lane; the e term
// of the next four rounds (e plus four schedule words); a, b, c, d before
// the last four rounds; and the four groups of four schedule words in flight.
struct Lanes {
    __m128i abcd;
    __m128i e;
    __m128i lastAbcd;
    __m128i w[4];
};

// Rounds 4k to 4k + 3, from schedule group k, held in w[k % 4]. Alongside
// them the schedule moves on: W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^
// W[t-16]) for a group of four words is sha1msg1 of the groups four and
// three back (the t-16 and t-14 terms), xor the group two back (t-8), then
// sha1msg2 with the group one back (t-3, and the rotation). Each step starts
// group k + 3, adds group k into group k + 2 and completes group k + 1, so
// every group is ready well before its rounds. A group's slot is the one of
// the group four before it, which it no longer needs.
template <int k>
VELMARIX_SHA_INLINE void FourRounds(Lanes &s) {
    constexpr int stage = k / 5;  // the round function and constant
    const __m128i w = s.w[k & 3];
    if constexpr (k == 0) {
        s.e = _mm_add_epi32(s.e, w);
    } else {
        // Four rounds on, e is the a of four rounds back, rotated by 30.
        s.e = _mm_sha1nexte_epu32(s.lastAbcd, w);
    }
    if constexpr (k >= 3 && k <= 18) s.w[(k + 1) & 3] = _mm_sha1msg2_epu32(s.w[(k + 1) & 3], w);
    s.lastAbcd = s.abcd;
    s.abcd = _mm_sha1rnds4_epu32(s.abcd, s.e, stage);
    if constexpr (k >= 1 && k <= 16) s.w[(k + 3) & 3] = _mm_sha1msg1_epu32(s.w[(k + 3) & 3], w);
    if constexpr (k >= 2 && k <= 17) s.w[(k + 2) & 3] = _mm_xor_si128(s.w[(k + 2) & 3], w);
}

template <int... k>
VELMARIX_SHA_INLINE void EightyRounds(Lanes &s, std::integer_sequence<int, k...>) {
    (FourRounds<k>(s), ...);
}

VELMARIX_SHA_ENTRY void ShaBlocks(uint32_t state[5], const uint8_t *blocks, size_t count) {
    // The words are big-endian. Reversing all sixteen bytes of a group swaps
    // each word and also puts the first word in the top lane, where the
    // round instruction takes it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count > 0; --count, blocks += 64) {
        Lanes s;
        s.abcd = abcd;
        s.e = e;
        for (int i = 0; i < 4; ++i) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * i));
            s.w[i] = _mm_shuffle_epi8(raw, reverse);
        }
        EightyRounds(s, std::make_integer_sequence<int, 20>());
        e = _mm_sha1nexte_epu32(s.lastAbcd, e);
        abcd = _mm_add_epi32(s.abcd, abcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#undef VELMARIX_SHA_ENTRY
#undef VELMARIX_SHA_INLINE
#undef VELMARIX_SHA_TARGET

// CPUID leaf 1 ECX bit 9 (SSSE3) and bit 19 (SSE4.1), leaf 7 EBX bit 29 (SHA).
bool ProcessorHasShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool vectors = (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
    if (!vectors || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 29)) != 0;
}

}  // namespace

BlockFunction ShaInstructionBlocks() { return ProcessorHasShaInstructions() ? ShaBlocks : nullptr; }

#else

BlockFunction ShaInstructionBlocks() { return nullptr; }

#endif

}  // namespace sha1_internal
}  // namespace velmarix
