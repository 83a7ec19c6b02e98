// The attachment operations: EncryptAttachment packs files into a
// "VELM-200" container and enciphers it in two layers (master key, then the
// user's key) into an attachment file; DecryptAttachment removes the layers
// and writes the files out (VELExtractFiles); TranslateAttachment
// re-enciphers an attachment file for another user key without opening the
// container.
//
// Each operation is self-contained: it creates its services object, file
// objects and codec, attaches the services, works, releases and deletes them
// before it returns. Sources are opened read-only. Targets of
// EncryptAttachment and TranslateAttachment are written as a temporary file
// in the target's folder and renamed over the target after a good close, so
// a failure never leaves a partial target nor destroys an existing one (a
// translation may write over its own source). Extracted files take the same
// way where their name is already taken in the folder; a name nothing stands
// at yet is written in place and removed again on a failure.
//
// Paths are joined by plain concatenation: key folders and destination
// folders end with their separator. With trace non-zero the operations
// print fixed progress lines to standard output; the script methods pass 0.
#ifndef VELMARIX_ATTACHMENT_OPERATIONS_H
#define VELMARIX_ATTACHMENT_OPERATIONS_H

#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class ContainerCodec;
class StdioFile;
class SystemServices;
class WinSystemServices;

// Limits of an attachment source to decrypt or translate, and of the names
// written out.
constexpr int32_t kAttachmentSourceLimit = 20000000;  // bytes; sources must be shorter
constexpr int32_t kExtractedNameLimit = 60;           // characters of a stored name used
constexpr int32_t kListElementLimit = 1023;           // characters kept of one listed path

// Where the operations get their objects. The default makes plain
// WinSystemServices, StdioFile and ContainerCodec objects; tests hand in a
// source whose objects fail an allocation, an open or a write. Objects are
// deleted with plain delete; null means the object cannot be created.
class AttachmentObjects {
public:
    virtual WinSystemServices *NewServices();
    virtual StdioFile *NewFile();
    virtual ContainerCodec *NewCodec();
    virtual ~AttachmentObjects() = default;
};

// Encrypts the files listed in filesToCrypt (paths separated by "|"; a
// trailing "|" stays part of the last path; the empty list gives a
// container with no files) into targetFileName, stored under their base
// names in list order, with userName and fieldTo in the container; format 2
// compresses. The master key file and the user's key file of the current
// year advance only once every file was read and added.
//   -1  userName of 64 characters or more, fieldTo of 10000 or more, a path
//       (listed file or target) over 255 characters or a target leaving no
//       room for the temporary name, a 1001st file; nothing advances
//   -7  an object or a block cannot be had, an empty source file, sizes
//       that do not fit 32 bits
//   -13 the target cannot be created; -24 it cannot be written in full
//   -14, -15 compression failed; -23 a listed file cannot be read in full
//   -43 a listed file cannot be opened (also an empty element, a||b)
//   other: the status of the crypt core (-43: a key file is missing)
StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace);
StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace, AttachmentObjects &objects);

// Decrypts sourceFile with the keys of keyPath and writes its files into
// pathDestFiles (with its trailing separator): each stored name is cut to
// its first 60 characters, and the file is written under the part of that
// after its last "\", "/" or ":".
//   -1  a path over 255 characters
//   -7  an object or a block cannot be had, an empty source file
//   -13 an output file cannot be created, or the folder and name together
//       exceed 255 characters, or (on Windows) the name is a reserved device
//       name or holds a byte below 0x20 (names/received_name.h)
//   -14, -15 a file could not be expanded (nothing is written)
//   -23 the source cannot be read in full or the container is malformed
//       (nothing is written)
//   -24 an output file cannot be written or closed (that file is removed)
//   -43 the source cannot be opened; -53 it is 20,000,000 bytes or more
//   -73 the container holds no files, or the data is not a container
//   other: the status of the decrypt core (-5: a named key file is missing)
StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace);
StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace, AttachmentObjects &objects);

// Writes every file of a loaded codec into folder, in container order.
// Files of length 0 are written empty. An existing file of the same name is
// replaced; files written before a failure stay. 0, or -73 for a codec with
// no files, or the first failure (-7, -13, -24 as above).
StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace);
StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace, AttachmentObjects &objects);

// Re-enciphers sourceFile for userName's key into pathDestFile (the same
// length; the container passes unchanged). The source's key files are only
// read; the current master and the user's key file advance.
//   -1  a path over 255 characters, or a target leaving no room for the
//       temporary name
//   -7  an object or a block cannot be had, an empty source, a source of
//       20,000,000 bytes or more
//   -13 the target cannot be created; -24 it cannot be written in full
//   -23 the source cannot be read in full; -43 it cannot be opened
//   other: the status of the crypt cores
StatusCode TranslateAttachment(const char *sourceFile, const char *pathDestFile,
                               const char *keyPath, const char *userName, int32_t trace);
StatusCode TranslateAttachment(const char *sourceFile, const char *pathDestFile,
                               const char *keyPath, const char *userName, int32_t trace,
                               AttachmentObjects &objects);

// Base name of a path to attach: the text after its last platform
// separator, looked for from the last character down to the second. The
// whole path when there is none or the path ends with the separator.
const char *AttachmentBaseName(const char *path);

// The part of a stored name after its last "\", "/" or ":" (the whole name
// when it has none): the name an extracted file is written under.
const char *ExtractedName(const char *storedName);

}  // namespace velmarix

#endif
