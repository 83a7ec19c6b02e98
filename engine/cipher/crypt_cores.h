// The two-layer crypt and decrypt cores for byte buffers: the attachment
// operations encipher and decipher their containers through these.
//
// crypterbinaireMem2 enciphers length bytes with the master key of the
// current year, then the whole master layer with the user's key of the
// current year: the result is length + 448 bytes (user layer header, master
// layer header enciphered with the user key stream, data enciphered twice).
// Both key files advance by one message. decrypterbinaireMem2 removes both
// layers again, each key file found from its layer's header (name and year)
// in the key folder; it writes no file and never changes its input.
//
// The key folder ends with its separator. On status 0 *outBlock is a new
// block of *outLength bytes from WinSystemServices::Allocate, which the
// caller frees with any WinSystemServices' Free (same process heap). On a
// failure *outBlock is null (callers that free any non-null block stay
// right). With trace non-zero, fixed progress lines go to standard output.
//
// Statuses: -1 services or cipher not made or attached, key folder refused,
// key path too long, bad arguments; -7 no memory; -43 a key file to
// encipher with is missing; -4 fewer than 224 bytes; -5 the key file a
// layer header names is missing (or the name is not a plain file name);
// -6 layer version not 1; -8 key length or position invalid; other: the
// failing key file operation's status. Both key files are checked before
// the master layer is made: an enciphering refused for either leaves both
// as they were.
//
// The two names are the scheme's own, kept as they are so that the cores
// are found by the names the scheme gives them.
#ifndef VELMARIX_CRYPT_CORES_H
#define VELMARIX_CRYPT_CORES_H

#include <cstdint>

#include "engine/cipher/two_layers.h"
#include "engine/services/owned_block.h"
#include "status/status_codes.h"

namespace velmarix {

StatusCode crypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                              int32_t *outLength, const char *userName, const char *keyFolder,
                              int32_t trace);

StatusCode decrypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                                int32_t *outLength, const char *keyFolder, int32_t trace);

// The same two cores for a caller that gives its input up: input holds the
// bytes (input->length of them) and is freed once both layers are made or
// removed; on a failure it stays the caller's. Statuses, traces and results
// as above.
StatusCode EncipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *userName, const char *keyFolder,
                                  int32_t trace);
StatusCode DecipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *keyFolder, int32_t trace);

// The two cores in the caller's block, for a caller that builds its input
// where the layers go. EncipherInPlace: block holds 448 + length bytes, the
// data at block + 448; on 0 the whole block is the result. DecipherInPlace:
// on 0 the plain bytes are at *plain = block + 448 (length - 448 of them).
// On a failure the block's bytes are meaningless (and *plain is null).
// Statuses and traces as above.
StatusCode EncipherInPlace(uint8_t *block, int32_t length, const char *userName,
                           const char *keyFolder, int32_t trace);
// The enciphering core streamed (EncipherTwoLayersStreamed): length plain
// bytes from source, the length + 448 bytes of the result to sink.
StatusCode EncipherStreamed(PlainSource *source, int32_t length, LayerSink *sink,
                            const char *userName, const char *keyFolder, int32_t trace);
StatusCode DecipherInPlace(uint8_t *block, int32_t length, uint8_t **plain, int32_t *plainLength,
                           const char *keyFolder, int32_t trace);

}  // namespace velmarix

#endif
