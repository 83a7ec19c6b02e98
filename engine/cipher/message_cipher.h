// MessageCipher: applies and removes one enciphering layer with one key
// file.
//
// A key file is a 224-byte KeyHeader followed by keyLength key bytes. A
// layer of N data bytes is N + 224 bytes: the key file's header (big-endian)
// carrying the key stream's start position and, when enciphering, the new
// message count, then data byte i XOR key stream byte i. The key stream
// starts at a position and wraps at keyLength.
//
// Protocol: created with new, SetServices, work, Release, delete. The
// object holds nothing but the services reference. Every block it hands out
// comes from the services' Allocate and belongs to the caller, who frees it
// with Free. Key files are EngineFile objects owned by the caller, except in
// Decrypt, which finds, uses and deletes its own.
//
// Enciphering advances the key file's position by N modulo keyLength and its
// messageCount by one, under an exclusive lock held from reading the header
// to writing it back, so that two processes never take the same key bytes;
// the new header is on stable storage before the layer is handed out.
// Nothing else of a key file is ever written; deciphering writes nothing.
#ifndef VELMARIX_MESSAGE_CIPHER_H
#define VELMARIX_MESSAGE_CIPHER_H

#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class EngineFile;
class SystemServices;
struct KeyHeader;

// The key file a layer header names, found through the services'
// KeyFileForHeader (as Decrypt finds it), released and deleted when the
// holder goes.
class LayerKeyFile {
public:
    LayerKeyFile(SystemServices *services, const KeyHeader &header);
    ~LayerKeyFile();
    LayerKeyFile(const LayerKeyFile &) = delete;
    LayerKeyFile &operator=(const LayerKeyFile &) = delete;
    // Null when no file object could be made for the header.
    EngineFile *get() const { return file_; }
    // Whether the key file was found and exists.
    bool Present() const;

private:
    EngineFile *file_;
};

class MessageCipher {
public:
    // Stores the services reference; 0.
    virtual StatusCode SetServices(SystemServices *services);
    // Does nothing; 0. Owners call it before delete.
    virtual StatusCode Release();
    // Writes the maker's tag "KESTOR" into text (NUL-terminated) and hands
    // out a 20-byte block starting with its six bytes, *outLength = 10.
    // data and length are not used. -7 when the block cannot be had.
    virtual StatusCode MakeTag(const uint8_t *data, uint32_t length, uint8_t **outBlock,
                               int32_t *outLength, char *text);
    // Fills buffer[0..223] with the key file's header (big-endian) and
    // buffer[224..224+count-1] with the key stream. With commit set the
    // stream starts at the stored position and the advanced position and
    // the new count are written back into the key file (under the lock);
    // with commit clear it starts at `start` and nothing is written. The
    // header left in the buffer holds the key file's stored position (the
    // stream's start when committing) and, with commit set, the new count.
    // -8: keyLength <= 0 or the start outside 0..keyLength-1; -6 with commit
    // set: the key file's header version is not 1 (its layers could never
    // be deciphered); other: the failing file operation's status (the key
    // file is not written then).
    virtual StatusCode ReadKeyStream(uint8_t *buffer, uint32_t count, EngineFile *keyFile,
                                     int32_t start, int32_t commit);
    // Makes a layer of length + 224 bytes into a new block. The block is
    // handed out whatever the status (its content meaningless on failure).
    // -7: the block cannot be had; otherwise ReadKeyStream's status.
    virtual StatusCode Encrypt(const uint8_t *data, uint32_t length, uint8_t **outBlock,
                               int32_t *outLength, EngineFile *keyFile);
    // Removes a layer; the key file is found from the layer's header (name
    // and year) through the services. The input is never changed. -4:
    // fewer than 224 bytes; -6: header version not 1; -5: no key file for
    // the header; -7: no memory; otherwise ReadKeyStream's status. From the
    // allocation of the output on, the block is handed out whatever the
    // status.
    virtual StatusCode Decrypt(const uint8_t *data, uint32_t length, uint8_t **outBlock,
                               int32_t *outLength);
    // Reads the key file's header in host order; the file's status.
    virtual StatusCode ReadKeyHeader(uint8_t *header, EngineFile *keyFile);
    // Convert the seven numeric fields of a 224-byte header in place
    // between big-endian and host order (the same swap both ways).
    virtual void HeaderToHost(uint8_t *header);
    virtual void HeaderToFile(uint8_t *header);
    // Writes the key comment line ("$VELMARIX initial, clef v1 Master.107
    // MID 42" and the line end) into text (256 bytes). An unreadable key
    // file gives its status and the text "Erreur Clef" + line end; a header
    // with no name gives 0 and that same text.
    virtual StatusCode GetKeyComment(char *text, EngineFile *keyFile);
    // Copies the key name of a layer's header (at most sizeof(KeyHeader::name)
    // bytes) into name (one byte more at least), NUL-terminated. -4: fewer than 224 bytes.
    virtual StatusCode GetLayerKeyName(const uint8_t *data, uint32_t length, char *name);

    virtual ~MessageCipher() = default;

    // Added after the fixed table, not virtual.
    //
    // Makes every check Encrypt makes of keyFile before a key byte is read,
    // without changing the file, for a layer of count bytes: it opens for
    // reading and writing and can be locked (else that status), holds a
    // whole header (-1), a key length and position in range (-8), header
    // version 1 (-6), and the key bytes such a layer would read (-1). A
    // job checks all its key files first, so that none advances for a job
    // that one of them would refuse.
    StatusCode CheckKeyFile(EngineFile *keyFile, uint32_t count);
    // The key comment line of a layer just made, from the header it carries
    // (the key file's header as it was read and written back under the
    // lock): its MID is this layer's count, whatever other processes did
    // with the key file since. Same text as GetKeyComment.
    void LayerComment(char *text, const uint8_t *layer);
    // The header of a layer (its first 224 bytes) in host order; -4 (header
    // untouched) for fewer than 224 bytes. The layer is not changed.
    StatusCode ReadLayerHeader(const uint8_t *data, uint32_t length, KeyHeader *header);
    // The header of a layer as Decrypt reads it before it looks for the key
    // file (host order, from the first 224 bytes of layer, unchanged): -6
    // when its version is not 1, since only those layers are deciphered.
    StatusCode ReadDecipherableHeader(const uint8_t *layer, KeyHeader *header);
    // Deciphers the first count data bytes of a layer whose header (host
    // order) is given, with keyFile, from the key position the header names:
    // plain[i] = data[224 + i] XOR key stream byte i. Writes no file.
    // ReadKeyStream's statuses (with commit clear); plain is left as it was
    // on a failure.
    StatusCode DecipherData(const KeyHeader &header, const uint8_t *data, uint8_t *plain,
                            uint32_t count, EngineFile *keyFile);

    // The two steps of a layer's key reading apart, for a pass that combines
    // the key streams of both layers piece by piece.
    //
    // Encrypt's header step for a layer of count data bytes, without reading
    // a key byte: under the lock it reads and checks the header (-8, -6) and
    // writes back, flushed, the position advanced by count (with the wrap at
    // the key's end) and the new count, as Encrypt does. header (224 bytes)
    // gets what Encrypt's layer would carry (file order): the stored
    // position, the stream's start, and the new count.
    StatusCode AdvanceKeyFile(EngineFile *keyFile, uint32_t count, uint8_t *header);
    // Opens keyFile for reading and checks its header for a stream from
    // start (-8, or the file's status); on 0 the file stays open, for
    // ReadKeyPiece, and the caller closes it. *header: the key file's header
    // in host order.
    StatusCode OpenKeyStream(EngineFile *keyFile, int64_t start, KeyHeader *header);
    // count key bytes from *position on, wrapping at the key's end, into
    // piece; *position moves past them. The file's status.
    StatusCode ReadKeyPiece(EngineFile *keyFile, const KeyHeader &header, int64_t *position,
                            uint8_t *piece, uint32_t count);

private:
    // The comment line of a header in host order; "Erreur Clef" + line end
    // for none or one without a name.
    void FormatKeyComment(char *text, const KeyHeader *header);

    // ReadKeyStream with the header and the stream in separate buffers, so
    // that a stream can go straight into the block it is combined in; a
    // null stream reads no key byte (the position still advances by count).
    // Its steps: the open (locked when committing), the key bytes read from
    // a position with the wrap at the key's end, and the advanced header
    // written back.
    StatusCode ReadHeaderAndStream(uint8_t *header, uint8_t *stream, uint32_t count,
                                   EngineFile *keyFile, int32_t start, int32_t commit);
    StatusCode ReadStream(EngineFile *keyFile, const KeyHeader &header, uint8_t *stream,
                          uint32_t count, int64_t *position);
    StatusCode CommitHeader(EngineFile *keyFile, KeyHeader header, int64_t position,
                            const uint8_t *asStored);

    SystemServices *services_ = nullptr;
};

}  // namespace velmarix

#endif
