// The SHA-1 block functions behind Sha1Update and Sha1Final, and the choice
// between them. Not part of the digest's interface: sha1.cc and
// sha1_x86.cc share it, and the tests use it to run every vector through
// each block function.
#ifndef VELMARIX_SHA1_INTERNAL_H
#define VELMARIX_SHA1_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace velmarix {
namespace sha1_internal {

// Processes count whole 64-byte blocks, read straight from blocks (any
// alignment), into the chaining values. A count of 0 leaves them as they are.
using BlockFunction = void (*)(uint32_t state[5], const uint8_t *blocks, size_t count);

// The portable block function, for every processor.
void PortableBlocks(uint32_t state[5], const uint8_t *blocks, size_t count);

// The block function built on the processor's SHA instructions, or null
// where there is none: a build for another processor family or compiler,
// or a processor without the SHA, SSSE3 and SSE4.1 extensions.
BlockFunction ShaInstructionBlocks();

// The block function Sha1Update and Sha1Final use: the SHA-instruction one
// where there is one, else the portable one, chosen once at first use.
BlockFunction ActiveBlocks();

// Makes Sha1Update and Sha1Final use blocks from now on; null goes back to
// the choice made at run time. For tests.
void ForceBlocks(BlockFunction blocks);

}  // namespace sha1_internal
}  // namespace velmarix

#endif
