#include "engine/attachment/container_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lzo/lzo1x.h>

#include "engine/services/owned_block.h"
#include "engine/services/system_services.h"

namespace velmarix {

const char kContainerMagic[] = "VELM-200";

namespace {

// Fixed part of a container: magic, format, user name, R, N, end marker.
constexpr int64_t kContainerFixedSize = 88;
// Per file besides its name and data: packed FileInfo and name length.
constexpr int64_t kEntryFixedSize = kPackedFileInfoSize + 4;
// First size tried for the decompression scratch block. It grows by
// doubling up to kDecompressedLimit only when a file needs it, and one
// block serves every file of a Load, so small files cost no large
// allocation.
constexpr int32_t kInitialScratchSize = 256 * 1024;
// Text compresses with LZO1X-1 to about a third or half; four times the
// stream covers most files at the first try. A longer stream is measured
// instead: its first kSampledStream bytes are read for the bytes they make,
// and the whole is scaled from them with a margin, so that a large file
// gets a block near its size rather than four times its stream (the block
// is wiped whole when freed, untouched pages too). A stream that overruns
// its first block is measured whole.
constexpr int64_t kLikelyExpansion = 4;
constexpr int64_t kSampledStream = 64 * 1024;

// Reads LZO1X instructions from in (n bytes) without expanding them, up to
// the first instruction that starts at or after `upTo` bytes, or to the end
// marker; *consumed and *produced are the stream bytes read and the bytes
// they expand to. False when the stream ends or breaks off before that:
// the decompressor, which checks everything, decides about such a stream.
bool MeasureStream(const uint8_t *in, int64_t n, int64_t upTo, int64_t *consumed,
                   int64_t *produced) {
    const uint8_t *ip = in;
    const uint8_t *const end = in + n;
    int64_t out = 0;
    size_t t = 0;
    auto left = [&] { return static_cast<size_t>(end - ip); };
    // A length of zero bytes (255 each), then base and the next byte.
    auto extended = [&](size_t base, size_t *length) {
        size_t zeros = 0;
        while (ip < end && *ip == 0) {
            ++zeros;
            ++ip;
        }
        if (ip >= end) return false;
        *length = base + 255 * zeros + *ip++;
        return true;
    };
    auto literals = [&](size_t count) {
        if (left() < count) return false;
        ip += count;
        out += static_cast<int64_t>(count);
        return true;
    };
    enum class Next { kInstruction, kAfterLiteralRun, kMatch, kTrailingLiterals };
    Next next = Next::kInstruction;
    if (n <= 0) return false;
    if (*ip > 17) {
        t = *ip++ - 17u;
        if (t < 4) {
            next = Next::kTrailingLiterals;
        } else {
            if (!literals(t)) return false;
            next = Next::kAfterLiteralRun;
        }
    }
    for (;;) {
        if (ip - in >= upTo) break;
        if (next == Next::kTrailingLiterals) {
            // t literals after a match (or at the start), then a match.
            if (!literals(t) || left() < 1) return false;
            t = *ip++;
            next = Next::kMatch;
            continue;
        }
        if (next != Next::kMatch) {
            if (left() < 1) return false;
            t = *ip++;
            if (t < 16 && next == Next::kInstruction) {
                // A run of literals.
                if (t == 0 && !extended(15, &t)) return false;
                if (!literals(t + 3)) return false;
                next = Next::kAfterLiteralRun;
                continue;
            }
            if (t < 16) {
                // A three-byte match right after a literal run.
                if (left() < 1) return false;
                ip += 1;
                out += 3;
                t = ip[-2] & 3u;
                next = t == 0 ? Next::kInstruction : Next::kTrailingLiterals;
                continue;
            }
        }
        if (t >= 64) {
            if (left() < 1) return false;
            ip += 1;
            out += static_cast<int64_t>(t >> 5) + 1;
        } else if (t >= 32) {
            t &= 31;
            if (t == 0 && !extended(31, &t)) return false;
            if (left() < 2) return false;
            ip += 2;
            out += static_cast<int64_t>(t) + 2;
        } else if (t >= 16) {
            const size_t far = t & 8;
            t &= 7;
            if (t == 0 && !extended(7, &t)) return false;
            if (left() < 2) return false;
            const size_t distance = (ip[0] >> 2) + (static_cast<size_t>(ip[1]) << 6);
            ip += 2;
            if (far == 0 && distance == 0) break;  // the end marker
            out += static_cast<int64_t>(t) + 2;
        } else {
            if (left() < 1) return false;
            ip += 1;
            out += 2;
        }
        t = ip[-2] & 3u;
        next = t == 0 ? Next::kInstruction : Next::kTrailingLiterals;
    }
    *consumed = ip - in;
    *produced = out;
    return true;
}

// The scratch size a stream of storedLength bytes likely expands into.
int64_t LikelyExpandedLength(const uint8_t *stored, int32_t storedLength) {
    const int64_t guess = kLikelyExpansion * static_cast<int64_t>(storedLength);
    // A short stream fits the smallest block anyway.
    if (guess <= kInitialScratchSize) return guess;
    int64_t consumed = 0;
    int64_t produced = 0;
    if (!MeasureStream(stored, storedLength, kSampledStream, &consumed, &produced) ||
        consumed <= 0) {
        return guess;
    }
    if (consumed >= storedLength) return produced;  // the whole stream: its exact size
    // An eighth more than the sample's rate, and a little more for a short
    // tail of literals.
    const int64_t rate = produced * storedLength / consumed;
    return rate + rate / 8 + 64 * 1024;
}

// The single process-wide LZO work memory, aligned as the compressor needs.
alignas(16) unsigned char gLzoWorkMemory[LZO1X_1_MEM_COMPRESS];

// Whether LZO's configuration check passes. It checks the linked library
// against the constants this file was compiled with and depends on nothing
// else, so its first answer is its answer for the whole process: it runs
// once rather than before every compression and decompression.
bool LzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

}  // namespace

// Reads the container's fields in order: every read checks first that it
// stays inside the bytes, so a short field is reported, never read.
class ContainerCodec::FieldReader {
public:
    FieldReader(SystemServices *services, ContainerSource *bytes, int64_t cursor)
        : services_(services), bytes_(bytes), cursor_(cursor) {}

    int64_t Left() const { return bytes_->Length() - cursor_; }

    // False also when bytes that are there cannot be read.
    bool Take(void *destination, int64_t count) {
        if (count < 0 || count > Left()) return false;
        if (!bytes_->Read(cursor_, static_cast<uint8_t *>(destination), count)) return false;
        cursor_ += count;
        return true;
    }

    bool TakeWord(uint32_t *value) {
        if (!Take(value, 4)) return false;
        services_->Swap32(value);
        return true;
    }

    // The bytes at the cursor, read in place (bytes held in memory only);
    // Skip then moves past them.
    const uint8_t *Here() const { return bytes_->InPlace(cursor_); }
    void Skip(int64_t count) { cursor_ += count; }

private:
    SystemServices *services_;
    ContainerSource *bytes_;
    int64_t cursor_;
};

namespace {

// A container held in memory, read through the services as the codec
// always read it.
class BufferSource : public ContainerSource {
public:
    BufferSource(SystemServices *services, const uint8_t *buffer, int32_t length)
        : services_(services), buffer_(buffer), length_(length) {}

    int64_t Length() const override { return length_; }
    bool Read(int64_t offset, uint8_t *out, int64_t count) override {
        int32_t cursor = static_cast<int32_t>(offset);
        services_->ReadPiece(buffer_, length_, out, static_cast<int32_t>(count), &cursor);
        return true;
    }
    const uint8_t *InPlace(int64_t offset) const override { return buffer_ + offset; }

private:
    SystemServices *services_;
    const uint8_t *buffer_;
    int32_t length_;
};

}  // namespace

StatusCode ContainerCodec::Initialize(SystemServices *services, int32_t format) {
    const StatusCode status = Reset(services);
    if (status == kOk) format_ = format;
    return status;
}

StatusCode ContainerCodec::SetUserName(const char *text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(kUserNameFieldSize)) return kGeneralFailure;
    std::memset(userName_, 0, sizeof userName_);
    std::memcpy(userName_, text, length);
    return kOk;
}

void ContainerCodec::GetUserName(char *text) {
    if (text == nullptr) return;
    const size_t length = strnlen(userName_, kUserNameFieldSize - 1);
    std::memcpy(text, userName_, length);
    text[length] = '\0';
}

StatusCode ContainerCodec::SetRecipients(const char *text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(kRecipientsFieldSize)) return kGeneralFailure;
    std::memcpy(recipients_, text, length + 1);
    return kOk;
}

StatusCode ContainerCodec::AddFile(FileInfo *info, uint8_t *data, int32_t length,
                                   const char *name) {
    StatusCode status = CheckNewFile(info, length, &name);
    if (status != kOk) return status;

    uint8_t *stored = data;
    int32_t storedLength = length;
    if (format_ == kContainerFormatCompressed) {
        const int64_t bound = PackedBound(length);
        if (bound > INT32_MAX) return kNoMemory;
        // Only the packed bytes the compressor writes are ever read.
        uint8_t *packed =
            static_cast<uint8_t *>(services_->AllocateForOverwrite(static_cast<int32_t>(bound)));
        if (packed == nullptr) return kNoMemory;
        status = Compress(data, length, packed, bound, &storedLength);
        if (status != kOk) {
            Free(services_, &packed, static_cast<int32_t>(bound));
            return status;
        }
        stored = packed;
    }

    status = TakeSlot(info, stored, nullptr, storedLength, name);
    if (status != kOk) {
        if (stored != data) {
            Free(services_, &stored, storedLength);
        }
        return status;
    }
    if (stored != data && data != nullptr) {
        Free(services_, &data, length);
    }
    return kOk;
}

StatusCode ContainerCodec::CheckNewFile(const FileInfo *info, int32_t length,
                                        const char **name) const {
    if (info == nullptr || length < 0) return kGeneralFailure;
    if (fileCount_ >= kContainerMaxFiles) return kGeneralFailure;
    if (*name == nullptr) *name = "";
    if (std::strlen(*name) >= static_cast<size_t>(INT32_MAX)) return kNoMemory;
    return kOk;
}

int64_t ContainerCodec::PackedBound(int32_t length) {
    // 2 x length + 100 bounds the LZO1X-1 output for any input.
    return 2 * static_cast<int64_t>(length) + 100;
}

StatusCode ContainerCodec::Compress(const uint8_t *data, int32_t length, uint8_t *out,
                                    int64_t bound, int32_t *outLength) {
    if (!LzoReady()) return kLzoInitFailed;
    lzo_uint packedLength = 0;
    if (lzo1x_1_compress(data, static_cast<lzo_uint>(length), out, &packedLength, gLzoWorkMemory) !=
            LZO_E_OK ||
        packedLength > static_cast<lzo_uint>(bound)) {
        return kCompressFailed;
    }
    *outLength = static_cast<int32_t>(packedLength);
    return kOk;
}

StatusCode ContainerCodec::TakeSlot(FileInfo *info, uint8_t *data, const uint8_t *stored,
                                    int32_t storedLength, const char *name) {
    const int32_t nameBlockLength = static_cast<int32_t>(std::strlen(name)) + 1;
    char *nameBlock = static_cast<char *>(services_->Allocate(nameBlockLength));
    if (nameBlock == nullptr) return kNoMemory;
    services_->Copy(name, nameBlock, nameBlockLength);
    // The stored length always describes the bytes held, so Save never
    // writes more than the block has.
    info->storedLength = static_cast<uint32_t>(storedLength);

    Slot &slot = files_[fileCount_];
    slot.data = data;
    slot.stored = stored;
    slot.length = storedLength;
    slot.name = nameBlock;
    slot.nameBlockLength = nameBlockLength;
    slot.info = *info;
    ++fileCount_;
    return kOk;
}

StatusCode ContainerCodec::Load(const uint8_t *buffer, int32_t length) {
    if (buffer == nullptr) return kOk;
    BufferSource bytes(services_, buffer, length);
    const StatusCode status = LoadContainer(&bytes, FileBytes::kExpanded);
    if (status == kShortSourceRead || status == kNoMemory) DropFiles();
    return status;
}

StatusCode ContainerCodec::Index(const uint8_t *buffer, int32_t length) {
    if (buffer == nullptr) return kOk;
    BufferSource bytes(services_, buffer, length);
    const StatusCode status = LoadContainer(&bytes, FileBytes::kInBuffer);
    if (status != kOk) DropFiles();
    return status;
}

StatusCode ContainerCodec::IndexNames(ContainerSource *bytes) {
    const StatusCode status = LoadContainer(bytes, FileBytes::kSkipped);
    if (status != kOk) DropFiles();
    return status;
}

StatusCode ContainerCodec::LoadContainer(ContainerSource *bytes, FileBytes kept) {
    const int64_t length = bytes->Length();
    if (length <= kContainerMagicSearchSpan) return kOk;
    const uint8_t *head = bytes->InPlace(0);
    uint8_t copy[kContainerMagicSearchSpan];
    if (head == nullptr) {
        if (!bytes->Read(0, copy, kContainerMagicSearchSpan)) return kShortSourceRead;
        head = copy;
    }
    const int32_t magic = services_->FindFirst(head, kContainerMagicSearchSpan, kContainerMagic);
    if (magic < 0) return kOk;
    FieldReader reader(services_, bytes, magic + kContainerMagicLength);
    return LoadFields(&reader, kept);
}

StatusCode ContainerCodec::ExpandFile(int32_t index, const uint8_t **data, int32_t *length) {
    if (index < 0 || index >= fileCount_ || data == nullptr || length == nullptr) {
        return kGeneralFailure;
    }
    const Slot &slot = files_[index];
    // A file of an index of names holds no bytes to hand out.
    if (slot.data == nullptr && slot.stored == nullptr && slot.length > 0) return kGeneralFailure;
    if (slot.stored == nullptr || format_ != kContainerFormatCompressed) {
        *data = slot.stored != nullptr ? slot.stored : slot.data;
        *length = slot.length;
        return kOk;
    }
    int32_t expandedLength = 0;
    const StatusCode status =
        ExpandToScratch(slot.stored, slot.length, &scratch_, &scratchLength_, &expandedLength);
    if (status != kOk) return status;
    *data = expandedLength > 0 ? scratch_ : nullptr;
    *length = expandedLength;
    return kOk;
}

StatusCode ContainerCodec::LoadFields(FieldReader *reader, FileBytes bytes) {
    bool filesFollow = false;
    StatusCode status = ReadHeader(reader, &filesFollow);
    if (status != kOk || !filesFollow) return status;
    int32_t count = 0;
    status = ReadFileCount(reader, &count);
    if (status != kOk) return status;

    Scratch scratch;
    for (int32_t i = 0; i < count; ++i) {
        Slot *held = nullptr;
        StatusCode entry = ReadEntryName(reader, &held);
        if (entry == kOk) entry = ReadEntryBytes(reader, bytes, held, &scratch);
        if (entry == kShortSourceRead || entry == kNoMemory) {
            status = entry;
            break;
        }
        // A file that could not be expanded: later files still load, and
        // the first such status is the answer.
        if (status == kOk) status = entry;
    }
    FreeScratch(&scratch.block, &scratch.length);
    return status;
}

StatusCode ContainerCodec::ReadHeader(FieldReader *reader, bool *filesFollow) {
    *filesFollow = false;
    uint32_t word = 0;
    if (!reader->TakeWord(&word)) return kShortSourceRead;
    format_ = static_cast<int32_t>(word);

    if (!reader->Take(userName_, kUserNameFieldSize)) return kShortSourceRead;
    userName_[kUserNameFieldSize] = '\0';

    uint32_t recipientsLength = 0;
    if (!reader->TakeWord(&recipientsLength)) return kShortSourceRead;
    // Kept as received: a recipients text this long ends the load with no
    // files and no error.
    if (recipientsLength >= static_cast<uint32_t>(kRecipientsFieldSize)) return kOk;
    if (!reader->Take(recipients_, recipientsLength)) return kShortSourceRead;
    recipients_[recipientsLength] = '\0';
    *filesFollow = true;
    return kOk;
}

StatusCode ContainerCodec::ReadFileCount(FieldReader *reader, int32_t *count) {
    uint32_t countWord = 0;
    if (!reader->TakeWord(&countWord)) return kShortSourceRead;
    *count = static_cast<int32_t>(countWord);
    if (*count < 0 || *count > kContainerMaxFiles) return kShortSourceRead;
    return kOk;
}

StatusCode ContainerCodec::ReadEntryName(FieldReader *reader, Slot **held) {
    Slot slot = {};
    uint8_t packed[kPackedFileInfoSize];
    if (!reader->Take(packed, kPackedFileInfoSize)) return kShortSourceRead;
    UnpackFileInfo(packed, &slot.info);
    SwapFileInfo(&slot.info);

    uint32_t nameLength = 0;
    if (!reader->TakeWord(&nameLength) || nameLength > reader->Left()) return kShortSourceRead;
    slot.nameBlockLength = static_cast<int32_t>(nameLength) + 1;
    slot.name = static_cast<char *>(services_->Allocate(slot.nameBlockLength));
    if (slot.name == nullptr) return kNoMemory;
    slot.name[nameLength] = '\0';
    // The slot owns the name from here, so a failure later frees it.
    files_[fileCount_++] = slot;
    *held = &files_[fileCount_ - 1];
    return reader->Take(slot.name, nameLength) ? kOk : kShortSourceRead;
}

StatusCode ContainerCodec::ReadEntryBytes(FieldReader *reader, FileBytes bytes, Slot *held,
                                          Scratch *scratch) {
    if (held->info.storedLength > reader->Left()) return kShortSourceRead;
    held->length = static_cast<int32_t>(held->info.storedLength);
    if (bytes == FileBytes::kSkipped) {
        reader->Skip(held->length);
        return kOk;
    }
    if (bytes == FileBytes::kInBuffer) {
        held->stored = reader->Here();
        reader->Skip(held->length);
        return kOk;
    }
    StatusCode status = kOk;
    if (format_ == kContainerFormatCompressed) {
        // Expanded straight from the buffer; only a file that cannot be
        // expanded keeps a copy of its stored bytes.
        const int32_t storedLength = held->length;
        status = Expand(reader->Here(), storedLength, held, &scratch->block, &scratch->length);
        if (status == kNoMemory) return status;
        if (status == kOk) {
            reader->Skip(storedLength);
            return kOk;
        }
    }
    if (held->length > 0) {
        held->data = static_cast<uint8_t *>(services_->AllocateForOverwrite(held->length));
        if (held->data == nullptr) return kNoMemory;
        if (!reader->Take(held->data, held->length)) return kShortSourceRead;
    }
    return status;
}

void ContainerCodec::FreeScratch(uint8_t **scratch, int32_t *scratchLength) {
    Free(services_, scratch, *scratchLength);
}

// Expands the stored stream into slot (data, length and storedLength); on
// failure slot is left as it was.
StatusCode ContainerCodec::Expand(const uint8_t *stored, int32_t storedLength, Slot *slot,
                                  uint8_t **scratch, int32_t *scratchLength) {
    int32_t expandedLength = 0;
    const StatusCode status =
        ExpandToScratch(stored, storedLength, scratch, scratchLength, &expandedLength);
    if (status != kOk) return status;

    uint8_t *expanded = nullptr;
    if (expandedLength > 0 && expandedLength >= *scratchLength / 2) {
        // A file that fills most of the scratch block keeps the block itself:
        // copying it out would cost as much again. The next file that needs
        // one gets a new scratch block.
        expanded = *scratch;
        *scratch = nullptr;
        *scratchLength = 0;
    } else if (expandedLength > 0) {
        expanded = static_cast<uint8_t *>(services_->AllocateForOverwrite(expandedLength));
        if (expanded == nullptr) return kNoMemory;
        services_->Copy(*scratch, expanded, expandedLength);
    }
    slot->data = expanded;
    slot->length = expandedLength;
    slot->info.storedLength = static_cast<uint32_t>(expandedLength);
    return kOk;
}

// Expands the stored stream into *scratch, made or grown (by doubling, up to
// kDecompressedLimit) as the stream needs; *expandedLength is the size.
StatusCode ContainerCodec::ExpandToScratch(const uint8_t *stored, int32_t storedLength,
                                           uint8_t **scratch, int32_t *scratchLength,
                                           int32_t *expandedLength) {
    *expandedLength = 0;
    if (!LzoReady()) return kLzoInitFailed;
    // Every LZO1X stream holds at least its end marker.
    if (storedLength == 0) return kCompressFailed;

    // Start from a size the stream is likely to fit, so that a large file
    // is seldom expanded twice.
    int64_t likely = LikelyExpandedLength(stored, storedLength);
    if (likely > kDecompressedLimit) likely = kDecompressedLimit;
    if (*scratchLength < likely) {
        FreeScratch(scratch, scratchLength);
        *scratchLength = static_cast<int32_t>(likely);
    }

    lzo_uint outLength = 0;
    bool measured = false;
    for (;;) {
        if (*scratch == nullptr) {
            if (*scratchLength < kInitialScratchSize) *scratchLength = kInitialScratchSize;
            // Only the bytes the decompressor writes are copied out.
            *scratch = static_cast<uint8_t *>(services_->AllocateForOverwrite(*scratchLength));
            if (*scratch == nullptr) return kNoMemory;
        }
        outLength = static_cast<lzo_uint>(*scratchLength);
        const int result = lzo1x_decompress_safe(stored, static_cast<lzo_uint>(storedLength),
                                                 *scratch, &outLength, nullptr);
        if (result == LZO_E_OK) break;
        if (result != LZO_E_OUTPUT_OVERRUN || *scratchLength >= kDecompressedLimit) {
            return kCompressFailed;
        }
        FreeScratch(scratch, scratchLength);
        // The first block fell short: the whole stream is measured once for
        // the size it expands to (a pass over the stream instead of more
        // expansions into blocks that double), else the block doubles.
        int64_t grown = 2 * static_cast<int64_t>(*scratchLength);
        int64_t consumed = 0;
        int64_t produced = 0;
        if (!measured && MeasureStream(stored, storedLength, INT64_MAX, &consumed, &produced) &&
            produced > *scratchLength) {
            grown = produced;
        }
        measured = true;
        *scratchLength =
            static_cast<int32_t>(grown < kDecompressedLimit ? grown : kDecompressedLimit);
    }
    *expandedLength = static_cast<int32_t>(outLength);
    return kOk;
}

StatusCode ContainerCodec::Save(uint8_t **outBuffer, int32_t *outLength) {
    if (outBuffer == nullptr || outLength == nullptr) return kGeneralFailure;
    *outBuffer = nullptr;
    *outLength = 0;

    const int64_t total = SavedLength();
    if (total > INT32_MAX) return kNoMemory;
    // SaveInto fills the block from its first byte to its last.
    uint8_t *block =
        static_cast<uint8_t *>(services_->AllocateForOverwrite(static_cast<int32_t>(total)));
    if (block == nullptr) return kNoMemory;
    SaveInto(block, total, outLength);
    *outBuffer = block;
    return kOk;
}

int64_t ContainerCodec::SavedLength() const {
    int64_t total = kContainerFixedSize + static_cast<int64_t>(std::strlen(recipients_));
    for (int32_t i = 0; i < fileCount_; ++i) {
        total += kEntryFixedSize + static_cast<int64_t>(std::strlen(files_[i].name)) +
                 files_[i].info.storedLength;
    }
    return total;
}

int64_t ContainerCodec::FieldsLength(int32_t index) const {
    if (index < 0 || index > fileCount_) return 0;
    int64_t length = index == 0 ? kContainerFixedSize - 4 + std::strlen(recipients_) : 0;
    if (index == fileCount_) return length + 4;
    return length + kEntryFixedSize + static_cast<int64_t>(std::strlen(files_[index].name));
}

int32_t ContainerCodec::WriteFields(int32_t index, uint8_t *out) {
    if (index < 0 || index > fileCount_) return 0;
    int32_t cursor = 0;
    auto put = [&](const void *bytes, int32_t count) {
        services_->WritePiece(bytes, count, out, &cursor, 1);
    };
    auto putWord = [&](uint32_t value) {
        services_->Swap32(&value);
        put(&value, 4);
    };
    if (index == 0) {
        const int32_t recipientsLength = static_cast<int32_t>(std::strlen(recipients_));
        put(kContainerMagic, kContainerMagicLength);
        putWord(static_cast<uint32_t>(format_));
        put(userName_, kUserNameFieldSize);
        putWord(static_cast<uint32_t>(recipientsLength));
        put(recipients_, recipientsLength);
        putWord(static_cast<uint32_t>(fileCount_));
    }
    if (index == fileCount_) {
        putWord(0);
        return cursor;
    }
    const Slot &slot = files_[index];
    FileInfo info = slot.info;
    SwapFileInfo(&info);
    uint8_t packed[kPackedFileInfoSize];
    PackFileInfo(&info, packed);
    put(packed, kPackedFileInfoSize);
    const int32_t nameLength = static_cast<int32_t>(std::strlen(slot.name));
    putWord(static_cast<uint32_t>(nameLength));
    put(slot.name, nameLength);
    return cursor;
}

StatusCode ContainerCodec::AddPlacedFile(FileInfo *info, const uint8_t *bytes, int32_t length,
                                         const char *name) {
    if (format_ == kContainerFormatCompressed) return kGeneralFailure;
    const StatusCode status = AddFile(info, nullptr, length, name);
    if (status == kOk) files_[fileCount_ - 1].stored = bytes;
    return status;
}

StatusCode ContainerCodec::AddCompressedAt(FileInfo *info, const uint8_t *data, int32_t length,
                                           uint8_t *place, const char *name) {
    if (format_ != kContainerFormatCompressed || place == nullptr) return kGeneralFailure;
    StatusCode status = CheckNewFile(info, length, &name);
    if (status != kOk) return status;
    const int64_t bound = PackedBound(length);
    if (bound > INT32_MAX) return kNoMemory;
    int32_t storedLength = 0;
    status = Compress(data, length, place, bound, &storedLength);
    if (status != kOk) return status;
    return TakeSlot(info, nullptr, place, storedLength, name);
}

int64_t ContainerCodec::NextFileOffset(const char *name) const {
    // The next entry starts where the end marker now is.
    return SavedLength() - 4 + kEntryFixedSize + static_cast<int64_t>(std::strlen(name));
}

StatusCode ContainerCodec::SaveInto(uint8_t *block, int64_t capacity, int32_t *outLength) {
    if (block == nullptr || outLength == nullptr) return kGeneralFailure;
    *outLength = 0;
    const int64_t total = SavedLength();
    if (total > INT32_MAX || total > capacity) return kNoMemory;
    int32_t cursor = 0;
    for (int32_t i = 0; i <= fileCount_; ++i) {
        cursor += WriteFields(i, block + cursor);
        if (i == fileCount_) break;
        const Slot &slot = files_[i];
        const uint8_t *bytes = slot.data != nullptr ? slot.data : slot.stored;
        const int32_t count = static_cast<int32_t>(slot.info.storedLength);
        // Bytes already at their place are not copied onto themselves.
        if (bytes != block + cursor) {
            services_->WritePiece(bytes, count, block, &cursor, 1);
        } else {
            cursor += count;
        }
    }
    *outLength = cursor;
    return kOk;
}

StatusCode ContainerCodec::FreeFiles() {
    for (int32_t i = 0; i < fileCount_; ++i) {
        Slot &slot = files_[i];
        void *name = slot.name;
        services_->Free(&name, slot.nameBlockLength);
        slot.name = nullptr;
        void *data = slot.data;
        if (data != nullptr) services_->Free(&data, slot.length);
        slot.data = nullptr;
        slot.stored = nullptr;
    }
    FreeScratch(&scratch_, &scratchLength_);
    return kOk;
}

void ContainerCodec::DropFiles() {
    FreeFiles();
    fileCount_ = 0;
}

int32_t ContainerCodec::GetFileCount() { return fileCount_; }

StatusCode ContainerCodec::GetFile(int32_t index, uint8_t **data, int32_t *length) {
    if (index < 0 || index >= fileCount_) return kGeneralFailure;
    if (data != nullptr) *data = files_[index].data;
    if (length != nullptr) *length = files_[index].length;
    return kOk;
}

uint32_t ContainerCodec::StoredLength(int32_t index) const {
    if (index < 0 || index >= fileCount_) return 0;
    return files_[index].info.storedLength;
}

const char *ContainerCodec::GetFileName(int32_t index) const {
    if (index < 0 || index >= fileCount_) return nullptr;
    return files_[index].name;
}

namespace {

// The packed form: each field's offset and width, in the record's order.
struct PackedField {
    size_t memberOffset;
    int32_t packedOffset;
    int32_t width;
};

constexpr PackedField kPackedFields[] = {
    {offsetof(FileInfo, reserved1), 0, 2},     {offsetof(FileInfo, reserved2), 2, 2},
    {offsetof(FileInfo, reserved3), 4, 2},     {offsetof(FileInfo, reserved4), 8, 4},
    {offsetof(FileInfo, reserved5), 12, 2},    {offsetof(FileInfo, reserved6), 14, 2},
    {offsetof(FileInfo, reserved7), 16, 2},    {offsetof(FileInfo, reserved8), 20, 4},
    {offsetof(FileInfo, code1), 24, 4},        {offsetof(FileInfo, code2), 28, 4},
    {offsetof(FileInfo, reserved9), 32, 4},    {offsetof(FileInfo, reserved10), 36, 4},
    {offsetof(FileInfo, storedLength), 40, 4}, {offsetof(FileInfo, reserved11), 44, 4},
};
constexpr int32_t kPaddingOffsets[] = {6, 18};

}  // namespace

void ContainerCodec::UnpackFileInfo(const uint8_t *source, FileInfo *info) {
    auto *record = reinterpret_cast<uint8_t *>(info);
    for (const PackedField &field : kPackedFields) {
        services_->Copy(source + field.packedOffset, record + field.memberOffset, field.width);
    }
}

void ContainerCodec::PackFileInfo(const FileInfo *info, uint8_t *destination) {
    const auto *record = reinterpret_cast<const uint8_t *>(info);
    for (const PackedField &field : kPackedFields) {
        services_->Copy(record + field.memberOffset, destination + field.packedOffset, field.width);
    }
    for (int32_t offset : kPaddingOffsets) {
        destination[offset] = 0;
        destination[offset + 1] = 0;
    }
}

void ContainerCodec::SwapFileInfo(FileInfo *info) {
    auto *record = reinterpret_cast<uint8_t *>(info);
    for (const PackedField &field : kPackedFields) {
        if (field.width == 2) {
            services_->Swap16(record + field.memberOffset);
        } else {
            services_->Swap32(record + field.memberOffset);
        }
    }
}

StatusCode ContainerCodec::Reset(SystemServices *services) {
    services_ = services;
    format_ = 1;
    std::memset(userName_, 0, sizeof userName_);
    recipients_[0] = '\0';
    fileCount_ = 0;
    return kOk;
}

}  // namespace velmarix
