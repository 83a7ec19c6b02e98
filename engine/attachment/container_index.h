// The container index: the names and sizes of the files a container holds,
// in their stored order, read without loading the files. It is the codec's
// own loading (ContainerCodec::IndexNames) with every file's stored bytes
// skipped, so it follows the same rules and answers the same statuses as a
// load of the whole container.
//
// For an attachment file, only the pieces of the container that hold its
// fields and names are deciphered, each from the two key streams at its own
// place: listing what an extraction wrote costs a few small key reads
// instead of a second decipher and load of the whole attachment. The same
// reader gives the first bytes of an attachment's innermost (where the
// container's magic is looked for) without deciphering the rest.
//
// The contents of an attachment (ReadAttachmentContents) are the index
// with each file's own size as well: the attachment is deciphered whole,
// its container indexed in place by the codec, and each compressed file
// expanded in turn into one reused block to learn its size.
#ifndef VELMARIX_CONTAINER_INDEX_H
#define VELMARIX_CONTAINER_INDEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

struct IndexedFile {
    std::string name;       // as the container holds it: up to its first zero byte
    uint32_t storedLength;  // bytes stored in the container (compressed in format 2)
    // The file's own bytes (expanded in format 2) when the contents were
    // read (ReadAttachmentContents); -1 in an index of names only.
    int64_t length = -1;
};

struct ContainerIndex {
    int32_t format = 1;
    std::string userName;            // up to 63 characters, to its first zero byte
    std::string recipients;          // to its first zero byte
    std::vector<IndexedFile> files;  // one per file, duplicates included
};

// Indexes the container that bytes holds. 0 with its files; -73 when it
// holds none (also no magic, or a recipients length of 10000 or more);
// otherwise IndexNames' status (-23 cut short or unreadable, -7 memory),
// and index then holds no files. services: initialised.
StatusCode IndexContainer(SystemServices *services, ContainerSource *bytes, ContainerIndex *index);

// Indexes the container inside the attachment file at path (two layers
// around it), with the keys of keysFolder (ending with its separator). As
// IndexContainer, and: -43 when the file cannot be opened, -1 when the key
// folder cannot be given to the services, -4, -5, -6, -8 as deciphering
// answers for the layers (-23 also when a key stream cannot be read).
StatusCode IndexAttachmentFile(const std::string &path, const std::string &keysFolder,
                               ContainerIndex *index);

// The contents of the attachment file bytes (length of them) holds,
// deciphered whole with the keys of keysFolder (ending with its
// separator): the index with every file's own length. The statuses are
// those of deciphering the attachment and loading its whole container:
// -53 for more bytes than deciphering takes; deciphering's statuses; then
// the codec's load statuses (-23 cut short, -7 memory, -14/-15 a compressed
// file that does not expand: the first such file's status, after every
// later file's fields were read); -73 when the container holds no files
// (also no magic, or a recipients length of 10000 or more). On any status
// but 0 contents holds no files. No key file changes.
StatusCode ReadAttachmentContents(const uint8_t *bytes, int64_t length,
                                  const std::string &keysFolder, ContainerIndex *contents);

// The first bytes of what the two layers of an attachment file's bytes
// (layers, length of them) hold, deciphered with the keys of keysFolder
// (ending with its separator) from the key streams at their place: *start
// receives min(count, the innermost's length) bytes and *innermostLength
// the innermost's whole length. 0; -1 when the key folder cannot be given
// to the services; -4, -5, -6, -8 as deciphering answers for the layers
// (-4 also for fewer than 448 bytes); -23 when a key stream cannot be
// read; -7 no memory. On a failure *start is empty and *innermostLength 0.
StatusCode ReadInnermostStart(const uint8_t *layers, int64_t length, const std::string &keysFolder,
                              int64_t count, std::vector<uint8_t> *start, int64_t *innermostLength);

}  // namespace velmarix

#endif
