// ContainerCodec: packs named files, a user name and a recipients text into
// one "VELM-200" container buffer, and unpacks such a buffer again. With
// format 2 every file's bytes are stored LZO1X-1 compressed; with any other
// format they are stored as they are. The codec works on memory only and
// reaches it through the SystemServices object; it reads and writes no file
// and enciphers nothing.
//
// Container layout (every integer unsigned 32-bit big-endian unless noted):
//   0      8   magic "VELM-200", no terminator
//   8      4   format (signed)
//   12     64  user name, zero-padded
//   76     4   R = length of the recipients text
//   80     R   recipients text, no terminator
//   80+R   4   N = number of files
//   84+R   ..  N entries: 48-byte packed FileInfo, 4-byte name length L,
//              L name bytes, storedLength data bytes
//   end-4  4   end marker 0
// Total: 88 + R + sum over the files of (52 + L + storedLength).
//
// Protocol. Writer: new, Initialize(services, format), SetRecipients,
// SetUserName, AddFile per file, Save, FreeFiles, delete. Reader: new,
// Reset(services), Load, GetFileCount and GetFile per index, FreeFiles,
// delete. A codec lives for one operation and is not reused; nothing is
// done in its destructor. The object has room for exactly 1000 files.
//
// Ownership. AddFile takes over the caller's data block when it succeeds
// (format 2: it frees it once the compressed copy exists). GetFile hands out
// the codec's own block. Save hands out a new block that the caller frees
// with the services' Free. FreeFiles releases every name and data block.
//
// Slot numbers. The number after each of the first fourteen operations is
// its position in the codec's table of virtual operations (first = 1), in
// the order the messaging scheme gives the codec's interface. The order is
// part of the object's binary form: code compiled against this header
// (doubles that derive from the codec, a module built apart that holds a
// codec pointer) reaches an operation by its position, so an operation
// inserted, removed or moved makes such a caller run another one without
// any error. New operations go after the fixed table, and are not virtual.
//
// Compression uses one process-wide LZO work memory, so only one AddFile in
// format 2 may run at a time; the host calls one script method at a time.
//
// Slot numbers: the number after each virtual operation is its position in
// the codec's fixed operation table (first = 1), in declaration order. Code
// built separately against the table reaches an operation by position, so
// none moves or goes; new operations come after the table.
#ifndef VELMARIX_CONTAINER_CODEC_H
#define VELMARIX_CONTAINER_CODEC_H

#include <cstddef>
#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

// The record kept with each file. In memory its fields are in host order;
// in the container it is packed into 48 bytes, big-endian. The comment
// gives each field's offset and size in the packed form.
struct FileInfo {
    uint16_t reserved1 = 0;     //  0, 2   (2 bytes of padding follow the third)
    uint16_t reserved2 = 0;     //  2, 2
    uint16_t reserved3 = 0;     //  4, 2   then padding at 6, 2: written as 0
    uint32_t reserved4 = 0;     //  8, 4
    uint16_t reserved5 = 0;     // 12, 2
    uint16_t reserved6 = 0;     // 14, 2
    uint16_t reserved7 = 0;     // 16, 2   then padding at 18, 2: written as 0
    uint32_t reserved8 = 0;     // 20, 4
    uint32_t code1 = 0;         // 24, 4   four characters, "????" when written here
    uint32_t code2 = 0;         // 28, 4   four characters, "????" when written here
    uint32_t reserved9 = 0;     // 32, 4
    uint32_t reserved10 = 0;    // 36, 4
    uint32_t storedLength = 0;  // 40, 4   data bytes after the name in the container
    uint32_t reserved11 = 0;    // 44, 4
};

constexpr int32_t kPackedFileInfoSize = 48;
constexpr int32_t kContainerMaxFiles = 1000;
constexpr int32_t kUserNameFieldSize = 64;        // at most 63 characters and the zero
constexpr int32_t kRecipientsFieldSize = 10000;   // fewer than 10000 characters
constexpr int32_t kDecompressedLimit = 32000000;  // bytes of one decompressed file
constexpr int32_t kContainerFormatCompressed = 2;
extern const char kContainerMagic[];  // "VELM-200"
constexpr int32_t kContainerMagicLength = 8;
// The magic is looked for in the first 72 bytes only, so it may start at
// offsets 0 to 64; shorter buffers are not searched at all.
constexpr int32_t kContainerMagicSearchSpan = 72;

// The bytes of a container, read where they are needed: a buffer in
// memory, or a container deciphered piece by piece where it lies in a file.
class ContainerSource {
public:
    virtual int64_t Length() const = 0;
    // count bytes at offset (inside Length) into out; false when they
    // cannot be had.
    virtual bool Read(int64_t offset, uint8_t *out, int64_t count) = 0;
    // The bytes at offset where they are held in memory; null for bytes
    // that are only read.
    virtual const uint8_t *InPlace(int64_t) const { return nullptr; }

protected:
    ~ContainerSource() = default;
};

class ContainerCodec {
public:
    // Reset(services), then stores format. Reset's status (0).
    virtual StatusCode Initialize(SystemServices *services, int32_t format);  // 1
    // Copies text (at most 63 characters) into the user name and zero-fills
    // the rest of the field. -1 and the field unchanged for longer texts.
    virtual StatusCode SetUserName(const char *text);  // 2
    // Copies the user name out, NUL-terminated; text holds 64 bytes or more.
    virtual void GetUserName(char *text);  // 3
    // Copies text (fewer than 10000 characters) into the recipients. -1 and
    // the field unchanged for longer texts.
    virtual StatusCode SetRecipients(const char *text);  // 4
    // Adds a file in the next slot; name is copied. On 0 the codec owns
    // data. -1: the codec already holds 1000 files; -7: memory, or a
    // compression bound that does not fit; -14/-15: LZO failed (the caller
    // keeps data). In format 2 info->storedLength becomes the compressed
    // size; otherwise the file's length is kept as its storedLength.
    virtual StatusCode AddFile(FileInfo *info, uint8_t *data, int32_t length,
                               const char *name);  // 5
    // Loads a container. 0 also when the magic is not within the first 72
    // bytes, or the recipients length is 10000 or more (no files then).
    // -23: a field lies past the end of the buffer, the file count is
    // outside 0..1000, or a name or data length exceeds the bytes left;
    // -7: a block cannot be had. On -23 and -7 the codec holds no files.
    // -14/-15: a compressed file could not be expanded; that file keeps its
    // stored bytes and later files still load; the first such status wins.
    virtual StatusCode Load(const uint8_t *buffer, int32_t length);  // 6
    // Hands out a new block holding the container. -7 (*outBuffer null,
    // *outLength 0) when its size does not fit 32 bits or it cannot be had.
    virtual StatusCode Save(uint8_t **outBuffer, int32_t *outLength);  // 7
    // Frees every file's name and data; 0. The count is left as it is.
    virtual StatusCode FreeFiles();  // 8
    virtual int32_t GetFileCount();  // 9
    // The codec's own block and length of file index; -1 (outputs
    // unchanged) when index is not below the file count or negative. A
    // file of length 0 has no block (null).
    virtual StatusCode GetFile(int32_t index, uint8_t **data, int32_t *length);  // 10
    // Field-by-field copies between a FileInfo and its 48-byte packed form,
    // in the order of the record; the paddings are written as zeros and
    // skipped when unpacking. No byte order conversion.
    virtual void UnpackFileInfo(const uint8_t *source, FileInfo *info);     // 11
    virtual void PackFileInfo(const FileInfo *info, uint8_t *destination);  // 12
    // Converts every numeric field between host and big-endian order.
    virtual void SwapFileInfo(FileInfo *info);  // 13
    // Stores services; format 1, user name zeros, recipients empty, no
    // files. 0.
    virtual StatusCode Reset(SystemServices *services);  // 14

    // Read access to what a loaded codec holds (after the fixed table).

    // Loads a container as Load does (the same statuses for its fields),
    // except that no file is expanded or copied: each file's stored bytes
    // stay in buffer, which must outlive the codec's use of them, and are
    // read with ExpandFile, one file at a time. On any non-zero status the
    // codec holds no files. For a reader that writes each file out as it
    // is expanded instead of holding every expanded file.
    StatusCode Index(const uint8_t *buffer, int32_t length);
    // The bytes of file index: for a codec filled by Index in format 2, the
    // file expanded into the codec's scratch block, valid until the next
    // ExpandFile or FreeFiles (-14, -15, -7 as Load answers them); else the
    // file's bytes as held. A file of length 0 has null data. -1 for an
    // index out of range.
    StatusCode ExpandFile(int32_t index, const uint8_t **data, int32_t *length);

    // The container's fields and names only, in stored order, read from
    // bytes with the same rules and statuses as Index; every file's stored
    // bytes are skipped, not read. GetFileName and StoredLength answer per
    // file, GetFile gives no data, ExpandFile -1. A failed read of bytes
    // that are there counts as a short container (-23). On any non-zero
    // status the codec holds no files. For listing what a container holds
    // without deciphering or expanding its files.
    StatusCode IndexNames(ContainerSource *bytes);

    int32_t Format() const { return format_; }
    // The storedLength of file index's FileInfo: after Load in format 2 the
    // expanded length, else the bytes stored in the container. 0 out of
    // range.
    uint32_t StoredLength(int32_t index) const;
    const char *Recipients() const { return recipients_; }
    // Stored name of file index (NUL-terminated), or null out of range.
    const char *GetFileName(int32_t index) const;

    // Building a container where it is used (after the fixed table).

    // The length Save would give the container with the files added so far.
    int64_t SavedLength() const;
    // The container's bytes between its files' bytes, for a writer that
    // sends the files' bytes apart: those before file index's bytes (before
    // the first file's, the container's fields too), and for index
    // GetFileCount() those after the last file's (the end marker). Their
    // length, 0 for an index outside 0..GetFileCount(); WriteFields writes
    // them into out and answers their length.
    int64_t FieldsLength(int32_t index) const;
    int32_t WriteFields(int32_t index, uint8_t *out);
    // AddFile for a file whose bytes the caller has put at bytes and keeps
    // there, or, with bytes null, sends apart between the fields (the codec
    // neither copies nor frees them): format 1 only (-1 in format 2);
    // otherwise AddFile's statuses. GetFile gives null data for such a file,
    // ExpandFile its bytes (-1 for none).
    StatusCode AddPlacedFile(FileInfo *info, const uint8_t *bytes, int32_t length,
                             const char *name);
    // AddFile in format 2 (-1 in any other, or for a null place) for a
    // file compressed straight into the caller's block: its compressed bytes
    // are written at place and stay there (the codec neither copies nor
    // frees them), and data stays the caller's. place has room for
    // CompressedBound(length) bytes (planned_container.h) apart from data.
    // Otherwise AddFile's statuses, its -7 for the packed block aside.
    StatusCode AddCompressedAt(FileInfo *info, const uint8_t *data, int32_t length, uint8_t *place,
                               const char *name);
    // Where in the container the bytes of a file added next under name
    // start.
    int64_t NextFileOffset(const char *name) const;
    // Save into the caller's block of capacity bytes, *outLength the
    // container's length; file bytes already at their place in block are not
    // copied. -7 when the container does not
    // fit capacity or 32 bits (nothing written then).
    StatusCode SaveInto(uint8_t *block, int64_t capacity, int32_t *outLength);

    virtual ~ContainerCodec() = default;

private:
    struct Slot {
        uint8_t *data;          // owned; null for an indexed file
        const uint8_t *stored;  // an indexed file's stored bytes, in the indexed buffer
        int32_t length;         // bytes in data, or stored bytes of an indexed file
        char *name;
        int32_t nameBlockLength;  // bytes of the name block (text + zero)
        FileInfo info;
    };

    // What loading does with each file's stored bytes.
    enum class FileBytes {
        kExpanded,  // copied into a block of the file's own (expanded in format 2)
        kInBuffer,  // left in the buffer (Index)
        kSkipped,   // not read (IndexNames)
    };
    // Reads the container's fields in order, checking before every read
    // that it stays inside the buffer.
    class FieldReader;
    // The decompression block one load shares between its files.
    struct Scratch {
        uint8_t *block = nullptr;
        int32_t length = 0;
    };

    // Finds the magic in the first 72 bytes and loads the fields after it;
    // 0 and nothing loaded when bytes holds no magic there.
    StatusCode LoadContainer(ContainerSource *bytes, FileBytes kept);
    // Loads the fields after the magic: the header, the file count, then
    // each file's entry, its name and its bytes. -23 and -7 stop the load
    // (the files read so far stay held, for the caller to drop).
    StatusCode LoadFields(FieldReader *reader, FileBytes bytes);
    // Format, user name and recipients. *filesFollow false: a recipients
    // length of 10000 or more, which ends the load with no files and 0.
    StatusCode ReadHeader(FieldReader *reader, bool *filesFollow);
    // The file count, within 0..1000 (-23 otherwise).
    StatusCode ReadFileCount(FieldReader *reader, int32_t *count);
    // One entry's FileInfo and name, held in the next slot (*held) from the
    // moment its name block exists.
    StatusCode ReadEntryName(FieldReader *reader, Slot **held);
    // The held entry's stored bytes, kept as bytes says. -14/-15: the file
    // could not be expanded and keeps a copy of its stored bytes.
    StatusCode ReadEntryBytes(FieldReader *reader, FileBytes bytes, Slot *held, Scratch *scratch);
    StatusCode Expand(const uint8_t *stored, int32_t storedLength, Slot *slot, uint8_t **scratch,
                      int32_t *scratchLength);
    StatusCode ExpandToScratch(const uint8_t *stored, int32_t storedLength, uint8_t **scratch,
                               int32_t *scratchLength, int32_t *expandedLength);
    // AddFile's checks before anything is made: -1 for a bad info or
    // length or a full codec, -7 for a name no 32 bits measure; a null name
    // becomes "".
    StatusCode CheckNewFile(const FileInfo *info, int32_t length, const char **name) const;
    // The packed block a file of length bytes is compressed into.
    static int64_t PackedBound(int32_t length);
    // LZO1X-1 of data into out: -15 when LZO is not ready, -14 when it
    // fails or makes more than bound bytes.
    StatusCode Compress(const uint8_t *data, int32_t length, uint8_t *out, int64_t bound,
                        int32_t *outLength);
    // The next slot for a file held in data (owned) or at stored (the
    // caller's), under a copy of name; -7 when the name's block cannot be
    // had (nothing taken then).
    StatusCode TakeSlot(FileInfo *info, uint8_t *data, const uint8_t *stored, int32_t storedLength,
                        const char *name);
    void FreeScratch(uint8_t **scratch, int32_t *scratchLength);
    void DropFiles();

    SystemServices *services_ = nullptr;
    int32_t format_ = 1;
    // One byte beyond the 64-byte field keeps a loaded name of 64 non-zero
    // characters terminated.
    char userName_[kUserNameFieldSize + 1] = {0};
    char recipients_[kRecipientsFieldSize] = {0};
    int32_t fileCount_ = 0;
    Slot files_[kContainerMaxFiles] = {};
    // ExpandFile's block, freed by FreeFiles.
    uint8_t *scratch_ = nullptr;
    int32_t scratchLength_ = 0;
};

}  // namespace velmarix

#endif
