// The attachment operations: EncryptAttachment packs files into a
// "VELM-200" container and enciphers it in two layers (master key, then the
// user's key) into an attachment file; DecryptAttachment removes the layers
// and writes the files out (VELExtractFiles); TranslateAttachment
// re-enciphers an attachment file for another user key without opening the
// container.
//
// Each operation is self-contained: it creates its services object, file
// objects and codec, attaches the services, works, releases and deletes them
// before it returns. Sources are opened read-only. Every file the
// operations write (targets and extracted files) goes through
// platform::SafeOutput: a new file of their own in the destination folder,
// flushed and renamed onto its name, so that a failure never leaves a
// partial file nor destroys an existing one, and nothing is written through
// a link standing at the name (a translation may write over its own
// source). Names that reach a path follow the policy of
// names/received_name.h.
//
// Paths are joined by plain concatenation: key folders and destination
// folders end with their separator. With trace non-zero the operations
// print fixed progress lines to standard output; the script methods pass 0.
#ifndef VELMARIX_ATTACHMENT_OPERATIONS_H
#define VELMARIX_ATTACHMENT_OPERATIONS_H

#include <cstdint>
#include <string>

#include "names/received_name.h"
#include "status/status_codes.h"

namespace velmarix {

class ContainerCodec;
class StdioFile;
class SystemServices;
class WinSystemServices;

// Limits of an attachment source to decrypt or translate, and of the names
// written out.
constexpr int32_t kAttachmentSourceLimit = 20000000;  // bytes; sources must be shorter
constexpr int32_t kExtractedNameLimit = 60;           // bytes of the name a file is written under
constexpr int32_t kListElementLimit = 1023;           // characters kept of one listed path
// The files of one attachment together, once expanded: a compressed
// container that expands beyond this is refused (-14) before anything is
// written. Any container of the 20,000,000-byte limit made of real files
// expands to far less; a crafted one could otherwise make an extraction
// write gigabytes.
constexpr int64_t kExpandedAttachmentLimit = 1000000000;  // bytes

// Where the operations get their objects. The default makes plain
// WinSystemServices, StdioFile and ContainerCodec objects; tests hand in a
// source whose objects fail an allocation, an open or a write. Objects are
// deleted with plain delete; null means the object cannot be created.
class AttachmentObjects {
public:
    virtual WinSystemServices *NewServices();
    virtual StdioFile *NewFile();
    virtual ContainerCodec *NewCodec();
    // Whether DecryptAttachment may decipher a container stored as read as
    // it stages its files, without a block of the attachment's size (true);
    // tests turn it off to compare with the ordinary way.
    virtual bool StreamStoredFiles();
    virtual ~AttachmentObjects() = default;
};

// Encrypts the files listed in filesToCrypt (paths separated by "|"; a
// trailing "|" stays part of the last path; the empty list gives a
// container with no files) into targetFileName, stored under their base
// names in list order, with userName and fieldTo in the container; format 2
// compresses. A base name the container already holds (compared in any
// ASCII letter case, as receivers' folders compare names) is stored as
// "name (2).ext", "name (3).ext", ..., so that every receiver gets every
// file. The target is opened (SafeOutput) before the master key file and
// the user's key file of the current year advance, which happens only once
// every file was read and added and the attachment fits the limit.
//   -1  userName of 64 characters or more, or one the key name policy
//       refuses (a separator, "..", a control byte), fieldTo of 10000 or
//       more, a path (listed file or target) over 255 characters, a 1001st
//       file; nothing advances
//   -7  an object or a block cannot be had, an empty source file
//   -13 the target cannot be created (a missing folder, a folder at its
//       name); nothing advances; -24 it cannot be written in full
//   -14, -15 compression failed; -23 a listed file cannot be read in full
//   -43 a listed file cannot be opened (also an empty element, a||b)
//   -53 the attachment would be 20,000,000 bytes or more, which no
//       receiver can decipher; nothing advances
//   other: the status of the crypt core (-43: a key file is missing)
StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace);
StatusCode EncryptAttachment(const char *filesToCrypt, const char *targetFileName,
                             const char *userName, const char *keyPath, const char *fieldTo,
                             int32_t format, int32_t trace, AttachmentObjects &objects);

// Decrypts sourceFile with the keys of keyPath and writes its files into
// pathDestFiles (with its trailing separator) under the names
// ExtractedNames gives, in container order. A compressed file is expanded
// once: into an unnamed output in the folder, or kept in memory when small,
// until every file has expanded (file_extraction.h); then the files are
// given their names in order.
//   -1  a path over 255 characters
//   -7  an object or a block cannot be had, an empty source file
//   -13 an output file cannot be created: the folder is missing, the name
//       leaves no file name (empty, ".", "..", a name ending with a
//       separator, "C:"), names an existing folder, is refused by the name
//       policy (names/received_name.h), or the folder and name together
//       exceed 255 characters
//   -14, -15 a file could not be expanded, or the files together expand to
//       more than kExpandedAttachmentLimit (nothing is written)
//   -23 the source cannot be read in full or the container is malformed
//       (nothing is written)
//   -24 an output file cannot be written in full (an existing file of its
//       name keeps its bytes)
//   -43 the source cannot be opened; -53 it is 20,000,000 bytes or more
//   -73 the container holds no files, or the data is not a container
//   other: the status of the decrypt core (-5: a named key file is missing)
StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace);
StatusCode DecryptAttachment(const char *sourceFile, const char *pathDestFiles, const char *keyPath,
                             int32_t trace, AttachmentObjects &objects);

// Writes every file of a loaded or indexed codec into folder, in container
// order, under the names ExtractedNames gives. Files of length 0 are
// written empty. An existing file of the same name that was there before is
// replaced; files written before a failure stay. 0, or -73 for a codec with
// no files, or the first failure (-13, -24 as above; -14, -15, -7 when an
// indexed file cannot be expanded). services and objects are not used:
// kept for callers of the described form.
// The scheme's own name, kept: its trace line says it and callers written to the scheme use it.
StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace);
StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace, AttachmentObjects &objects);

// Re-enciphers sourceFile for userName's key into pathDestFile (the same
// length; the container passes unchanged). The source's key files are only
// read; the current master and the user's key file advance, after the
// source was read and deciphered and the target opened (SafeOutput).
//   -1  a path over 255 characters; a userName the key name policy refuses
//   -7  an object or a block cannot be had, an empty source, a source of
//       20,000,000 bytes or more
//   -13 the target cannot be created (nothing advances); -24 it cannot be
//       written in full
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
// when it has none).
const char *ExtractedName(const char *storedName);

// The names one extraction writes its files under, stored name by stored
// name in container order: the ExtractedName of the stored name, cut to
// kExtractedNameLimit bytes keeping its extension (CutName), and a name
// this extraction already gave (in any letter case where folders compare
// so) numbered "name (2).ext", "name (3).ext", .... A file that was in the
// folder before is not counted: it is replaced.
class ExtractedNames {
public:
    // The next name; false when no file can be written under it: no file
    // name is left, or the name policy refuses it (IsRefusedReceivedName).
    bool Next(const char *storedName, std::string *name);

private:
    UniqueNames written_{kCaselessFolders};
};

}  // namespace velmarix

#endif
