// Hexadecimal text of bytes, upper-case digits, high digit first.
#ifndef VELMARIX_HEX_TEXT_H
#define VELMARIX_HEX_TEXT_H

#include <cstddef>
#include <cstdint>

namespace velmarix {

extern const char kHexDigits[17];  // "0123456789ABCDEF"

// Writes 2 * count digits to out (no NUL): for each byte the digit of its
// high four bits, then that of its low four bits.
void HexText(const uint8_t *bytes, size_t count, char *out);

}  // namespace velmarix

#endif
