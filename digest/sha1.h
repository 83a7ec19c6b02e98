// SHA-1 (FIPS 180-1) as a small streaming component: Sha1Init, then
// Sha1Update any number of times, then Sha1Final for the 20-byte digest.
// Used by the RBSha1 script method.
#ifndef VELMARIX_SHA1_H
#define VELMARIX_SHA1_H

#include <cstdint>

namespace velmarix {

struct Sha1Context {
    uint32_t state[5];             // chaining values
    uint32_t countLow, countHigh;  // bytes hashed so far (64-bit, low word first)
    uint8_t buffer[64];            // the incomplete block, countLow % 64 bytes of it
};

constexpr int kSha1DigestSize = 20;

void Sha1Init(Sha1Context *context);
// Adds count bytes; a count of 0 does nothing (bytes may then be null).
void Sha1Update(Sha1Context *context, const void *bytes, uint32_t count);
// Pads, processes the last block(s) and writes the digest; the context is
// wiped afterwards and must be initialised again before reuse.
void Sha1Final(Sha1Context *context, uint8_t digest[20]);

}  // namespace velmarix

#endif
