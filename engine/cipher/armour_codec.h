// ArmourCodec: turns the binary layers of an enciphered message into a block
// of printable text that survives e-mail, and back.
//
// Block: "#BINASCII1#", line end, the symbols in lines of 60, line end,
// "#ENDBINASCII1#", line end. The symbols are the data length (8 hex
// digits), the data (3 bytes to 4 symbols, lowest 6 bits first, a short
// last group completed with zero bytes) and a check value (8 hex digits;
// FFFFFFFF with every data byte XORed in). doc/formats.md has the details.
//
// Protocol: created with new, SetServices, Encode or Decode, Release,
// delete. Blocks handed out come from the services' Allocate and belong to
// the caller, who frees them with Free.
#ifndef VELMARIX_ARMOUR_CODEC_H
#define VELMARIX_ARMOUR_CODEC_H

#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

// The 64 armour symbols; a symbol's value is its index. Shared by encoder
// and decoder (and the tests).
extern const char kArmourAlphabet[65];

class ArmourCodec {
public:
    // Stores the services reference; 0.
    virtual StatusCode SetServices(SystemServices *services);
    // Armours length bytes into a new text block of *outLength bytes (not
    // NUL-terminated; when the symbol count is a multiple of 60 the last two
    // reported bytes are spaces). -7: a block cannot be had.
    virtual StatusCode Encode(const uint8_t *data, uint32_t length, char **outText,
                              int32_t *outLength);
    // The text Encode gives, after the NUL-terminated prefix and followed by
    // a NUL, in one new block (*outText is null on a failure); its bytes
    // before the NUL go to *textLength when it is not null. -7: a block
    // cannot be had or would pass 2^31 - 1 bytes.
    StatusCode EncodeText(const char *prefix, const uint8_t *data, uint32_t length, char **outText,
                          int32_t *textLength = nullptr);
    // Finds the first armoured block anywhere in text and decodes it into a
    // new block; *outLength is the declared data length. -4: a marker is
    // missing or out of order, fewer than 16 symbols, or the symbols hold
    // fewer bytes than declared (no block then); -3: the check value does
    // not match (the block is still handed out); -7: no memory.
    virtual StatusCode Decode(const char *text, int32_t length, uint8_t **outData,
                              uint32_t *outLength);
    // Does nothing; 0. Owners call it before delete.
    virtual StatusCode Release();

    virtual ~ArmourCodec() = default;

private:
    // The armoured text in a new block of *outLength bytes: prefixLength
    // bytes of prefix, the armour, then `after` bytes left to the caller.
    StatusCode EncodeAfter(const char *prefix, int64_t prefixLength, int64_t after,
                           const uint8_t *data, uint32_t length, char **outText,
                           int64_t *outLength);

    SystemServices *services_ = nullptr;
};

}  // namespace velmarix

#endif
