// The Windows-to-Mac conversion of a text given in pieces, as the enciphering
// of a message builds its plaintext (the text, its recipients block and its
// parameter): the pieces are read once and converted straight into one new
// block in one pass, instead of being joined first and the join converted.
#ifndef VELMARIX_TEXT_CONVENTIONS_H
#define VELMARIX_TEXT_CONVENTIONS_H

#include <cstddef>
#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

// The bytes SystemServices::WinToMac gives for the pieces joined (a CR at
// the end of one piece and an LF at the start of the next are a pair), in
// the *outLength bytes after the first `front` ones of a new block of
// services' memory, front bytes longer than the pieces together (the pair
// LFs dropped leave its last bytes unused; free it with either length).
// The front bytes are left for the caller (the layers' headers). -7 (out
// null, 0) when the block cannot be had or it would pass 2^31 - 1 bytes.
StatusCode WinToMacJoined(SystemServices &services, const void *const *pieces,
                          const int64_t *lengths, size_t count, uint8_t **out, int32_t *outLength,
                          int32_t front = 0);

// The bytes SystemServices::MacToWin gives for the n bytes at text, in a
// new block of services' memory of exactly *outLength bytes; text is left as
// it is. An empty text gives no block (out null, 0). -7 (out null, 0) when
// the block cannot be had or would pass 2^31 - 1 bytes; -1 for a negative
// length or a null text of some length.
StatusCode MacToWinCopy(SystemServices &services, const uint8_t *text, int32_t n, uint8_t **out,
                        int32_t *outLength);

// The bytes of [bytes, bytes + n) equal to byte; 0 for n <= 0.
int64_t CountByte(const void *bytes, int64_t n, uint8_t byte);

}  // namespace velmarix

#endif
