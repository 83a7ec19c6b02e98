// The two-layer encipherment shared by the message operations and the
// crypt cores: the master key of the current year, then the user's key of
// the current year over the whole master layer; and its removal, user layer
// first, each key file found from its layer's header.
//
// Both layers are made (and removed) in one pass over the data: the key
// files' headers advance one after the other as each layer's would, and
// then both key streams are read in cache-sized pieces and combined with
// the data at once: result[448 + i] = data[i] ^ master[i] ^ user[224 + i],
// result[224..447] the master layer's header ^ user[0..223]. Statuses, trace
// lines and key files come out as the layers made one after the other give
// them, except that a key byte that cannot be read once both headers have
// advanced leaves them advanced (its bytes are skipped, never used twice).
#ifndef VELMARIX_TWO_LAYERS_H
#define VELMARIX_TWO_LAYERS_H

#include <cstdint>
#include <memory>

#include "engine/services/owned_block.h"
#include "status/status_codes.h"

namespace velmarix {

class StdioFile;
class WinSystemServices;

// Writes keyFolder + "Clefs" separator + keyName + "." + suffix into the
// file's path buffer; -1 (path untouched) when it does not fit.
StatusCode SetKeyFilePath(StdioFile *file, const char *keyFolder, const char *keyName,
                          const char *suffix);

// Enciphers data with the master key file and then the user key file of
// the current year under keyFolder. On 0, *out is a new block of
// length + 448 bytes; on failure *out is null. The key comments (256-byte
// buffers) get each key file's comment line after its layer. With trace
// set, the progress lines of the crypt core are printed.
// -1: the cipher or a key file object cannot be attached, or a key path is
// too long; -7: no memory or no key file object; -43: a key file is missing;
// otherwise MessageCipher::CheckKeyFile's or Encrypt's status. Both key
// files pass CheckKeyFile before the master layer is made: a refused job
// leaves both as they were. Each comment comes from its layer's header.
//
// released, when given, is the caller's block holding data: it is freed
// once both layers are made (on a failure it stays the caller's).
StatusCode EncipherTwoLayers(WinSystemServices *services, const char *keyFolder,
                             const char *userName, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, char *masterComment,
                             char *userComment, bool trace,
                             OwnedBlock<uint8_t> *released = nullptr);

// EncipherTwoLayers in the caller's block: block holds 448 + length bytes,
// the data at block + 448, and on 0 the whole block is the result. The
// statuses, trace lines, comments and key file handling are
// EncipherTwoLayers'; on a failure the block's bytes are meaningless.
StatusCode EncipherTwoLayersInPlace(WinSystemServices *services, const char *keyFolder,
                                    const char *userName, uint8_t *block, uint32_t length,
                                    char *masterComment, char *userComment, bool trace);

// The plain bytes of a streamed layer pair, read as the layers are made,
// and where the layers go, for a caller that holds neither whole.
class PlainSource {
public:
    // The next count plain bytes into out; a status other than 0 ends the
    // job with it.
    virtual StatusCode Read(uint8_t *out, uint32_t count) = 0;

protected:
    ~PlainSource() = default;
};
class LayerSink {
public:
    // The next count bytes of the layers; a status other than 0 ends the job
    // with it.
    virtual StatusCode Write(const uint8_t *bytes, uint32_t count) = 0;

protected:
    ~LayerSink() = default;
};

// EncipherTwoLayers of length bytes that source gives, the length + 448
// bytes of the result written to sink in order, through pieces of at most
// 256 KiB: no block of the data's size is made. Statuses, trace lines,
// comments and key files as EncipherTwoLayers gives them; a failure of the
// source or the sink answers its status once both key files advanced (the
// layers' trace lines printed, as when a made pair cannot be written).
StatusCode EncipherTwoLayersStreamed(WinSystemServices *services, const char *keyFolder,
                                     const char *userName, PlainSource *source, uint32_t length,
                                     LayerSink *sink, char *masterComment, char *userComment,
                                     bool trace);

// Removes the user layer and then the master layer. The key folder must
// already be given to the services. On 0, *out is a new block (null when
// the plaintext is empty); on failure *out is null. With trace set, the
// progress lines of the decrypt core are printed. -1: the cipher cannot be
// made or attached; otherwise MessageCipher::Decrypt's status. released:
// as for EncipherTwoLayers, freed once both layers are removed.
StatusCode DecipherTwoLayers(WinSystemServices *services, const uint8_t *data, uint32_t length,
                             uint8_t **out, int32_t *outLength, bool trace,
                             OwnedBlock<uint8_t> *released = nullptr);

// DecipherTwoLayers in the caller's block: on 0 the plain bytes are at
// *plain = data + 448, *plainLength = length - 448 of them; on a failure
// *plain is null and the block's bytes are meaningless. Statuses and trace
// lines as DecipherTwoLayers gives them.
StatusCode DecipherTwoLayersInPlace(WinSystemServices *services, uint8_t *data, uint32_t length,
                                    uint8_t **plain, int32_t *plainLength, bool trace);

// Both layers removed from bytes as they are read, for a caller that holds
// neither the layers nor the plain bytes whole: the plain bytes are handed
// out in order, each piece of the layers combined with both key streams in
// one pass (256 KiB of each at a time), as DecipherTwoLayers combines them,
// from the key files the layer headers name. It answers only whether the
// bytes can be had: a caller that needs DecipherTwoLayers' statuses or
// trace lines for a failure deciphers again that way.
class LayerReader {
public:
    LayerReader();
    ~LayerReader();
    LayerReader(const LayerReader &) = delete;
    LayerReader &operator=(const LayerReader &) = delete;

    // Reads the two layer headers from layers (which gives length bytes in
    // all, 448 or more) and opens both key streams. services: the key
    // folder given, alive as long as the reader is.
    bool Open(WinSystemServices *services, PlainSource *layers, uint32_t length);
    // The next count plain bytes into out (no more than are left). After a
    // false nothing more is read.
    bool Read(uint8_t *out, uint32_t count);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmarix

#endif
