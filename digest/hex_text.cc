/*
 * Turns bytes into hexadecimal text, looking up each half-byte in one digit table.
 */
#include "digest/hex_text.h"

namespace velmarix {

const char kHexDigits[17] = "0123456789ABCDEF";

void HexText(const uint8_t *bytes, size_t count, char *out) {
    for (size_t i = 0; i < count; ++i) {
        // Byte 0x3C at i = 1 puts '3' in out[2] and 'C' in out[3].
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
}

}  // namespace velmarix
