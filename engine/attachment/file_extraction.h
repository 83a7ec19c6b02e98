// Writing out the files of a container: VELExtractFiles (declared with the
// attachment operations) writes them as they come; DecryptAttachment first
// stages them with StagedExtraction, so that a compressed container is
// expanded once and still nothing is written when one of its files cannot
// be expanded.
//
// Staging: every file of an indexed format 2 codec is expanded in order
// and, while it can be, kept: a small file as a copy in memory, a larger one
// written into an unnamed file of its own in the destination folder
// (platform::SafeOutput, not committed). Once every file has expanded and
// their total is known to stay within kExpandedAttachmentLimit, Commit
// writes the files in container order, printing VELExtractFiles' trace
// lines as it goes: a staged output is given its name, a file in memory is
// written, one not staged is expanded again and written. A file that
// cannot be staged (memory and outputs used up, a refused name, an output
// that cannot be opened or written) ends the staging; it and every file
// after it are only expanded to be checked, and written in the commit
// phase, so the statuses, the files left and the trace lines are those of
// a check of every file followed by VELExtractFiles.
//
// A container stored as read (format 1) is staged streamed instead while
// DecryptAttachment deciphers it a piece at a time: each file's bytes are
// handed in as they are deciphered (StageBytes) and every file must be
// staged, else the extraction goes the ordinary way.
#ifndef VELMARIX_FILE_EXTRACTION_H
#define VELMARIX_FILE_EXTRACTION_H

#include <cstdint>
#include <memory>
#include <string>

#include "engine/attachment/attachment_operations.h"
#include "engine/services/safe_output.h"
#include "status/status_codes.h"

namespace velmarix {

class ContainerCodec;
class SystemServices;

// Outputs held open, uncommitted, at once (one descriptor each), and the
// bytes they may hold together: a crafted container refused by its
// expanded total writes no more than that into unnamed files before the
// refusal. Five of the largest attachments is more than any attachment of
// real files expands to.
constexpr int32_t kStagedOutputLimit = 64;
constexpr int64_t kStagedByteLimit = 5 * int64_t{kAttachmentSourceLimit};
// Small files are staged in memory instead (blocks of the services, wiped
// when freed): no descriptor, and no system call until the commit.
constexpr int32_t kStagedBlockSize = 1 << 20;
constexpr int32_t kStagedBlocks = 8;
constexpr int32_t kSmallFileLimit = 64 * 1024;

// What Stage may do; tests give smaller limits.
struct StagingLimits {
    int32_t outputs = kStagedOutputLimit;
    int64_t outputBytes = kStagedByteLimit;
    int32_t memoryBlocks = kStagedBlocks;
    int32_t memoryBlockSize = kStagedBlockSize;
    int32_t smallFile = kSmallFileLimit;               // staged in memory up to this size
    int64_t expandedBytes = kExpandedAttachmentLimit;  // refused beyond (-14)
};

class StagedExtraction {
public:
    // Staged files never committed are removed with this object (they have
    // no name yet), and the memory blocks freed.
    StagedExtraction() = default;
    StagedExtraction(const StagedExtraction &) = delete;
    StagedExtraction &operator=(const StagedExtraction &) = delete;
    ~StagedExtraction();

    // Expands every file of an indexed codec (format 2; other formats need
    // no check and stage nothing), staging those it can for folder, in
    // blocks of services or in outputs. The first file that cannot be
    // expanded answers as loading would (-14, -15; -7 at once), and files
    // that together pass limits.expandedBytes (kExpandedAttachmentLimit)
    // answer -14; nothing is written then.
    StatusCode Stage(ContainerCodec *codec, SystemServices *services, const char *folder,
                     const StagingLimits &limits = StagingLimits());

    // Staging a container stored as read (format 1) whose files' bytes come
    // in pieces, as a container indexed by its names only is deciphered:
    // every file is staged, in memory or in an output, without a check.
    // StartStreamed readies it for codec (which is being indexed); false
    // when it cannot be.
    bool StartStreamed(ContainerCodec *codec, SystemServices *services, const char *folder,
                       const StagingLimits &limits = StagingLimits());
    // The next count bytes of the files' stored bytes, in container order,
    // for files the codec has indexed: false when they belong to no such
    // file, or a file cannot be staged (a compressed container, a refused
    // name, memory and outputs used up, an output that cannot be opened or
    // written). Nothing is written then: the extraction goes the ordinary
    // way.
    bool StageBytes(const uint8_t *bytes, uint32_t count);
    // Whether the codec's container, as far as it is indexed, can be staged
    // streamed (it is not compressed).
    bool Streamable() const;
    // The stored bytes the indexed files still need.
    int64_t StreamedBytesLeft() const;
    // True when every file of the codec has all its bytes staged: Commit
    // then writes them.
    bool FinishStreamed();

    // Writes every file of the codec Stage saw into its folder, as
    // VELExtractFiles does (the same statuses, trace lines and files left).
    StatusCode Commit(int32_t trace);

    // Files staged by the last Stage, and of those the ones in memory.
    int32_t StagedCount() const { return stagedCount_; }
    int32_t InMemoryCount() const { return StagedCount() - outputCount_; }

    // A staged file: its bytes in memory, or its output.
    struct StagedFile {
        const uint8_t *bytes;
        int32_t length;
        platform::SafeOutput *output;  // null: the bytes are in memory
    };

private:
    // Stages file index (expanded to data, length); false when it cannot be
    // staged, which ends the staging.
    bool StageFile(int32_t index, const uint8_t *data, int32_t length);
    // Prepares for staging: the limits, the folder, the list of places.
    void Begin(ContainerCodec *codec, SystemServices *services, const char *folder,
               const StagingLimits &limits, int32_t places);
    // A copy of the bytes in the staging blocks; null when they are full.
    const uint8_t *KeepInMemory(const uint8_t *data, int32_t length);
    // Room for length bytes in the staging blocks; null when they are full.
    uint8_t *MemoryRoom(int32_t length);
    platform::SafeOutput *StageInOutput(const std::string &path, const uint8_t *data,
                                        int32_t length);
    // An uncommitted output at path for length bytes; null when none may be
    // had.
    platform::SafeOutput *OpenStagedOutput(const std::string &path, int32_t length);
    // Opens the place of the next file of a streamed staging.
    bool BeginStreamedFile();

    ContainerCodec *codec_ = nullptr;
    SystemServices *services_ = nullptr;
    const char *folder_ = "";
    StagingLimits limits_;
    // Declared before the outputs: they go first.
    platform::OutputFolders folders_;
    ExtractedNames names_;
    std::unique_ptr<platform::SafeOutput[]> outputs_;
    int32_t outputCount_ = 0;
    int64_t outputBytes_ = 0;
    std::unique_ptr<StagedFile[]> staged_;  // a place for every file
    int32_t stagedCount_ = 0;
    uint8_t *blocks_[kStagedBlocks] = {};
    int32_t blockCount_ = 0;
    int32_t blockUsed_ = 0;  // bytes used of the last block
    // A streamed staging: where the file being filled takes its next bytes
    // (in memory, or its output), and how many it still needs.
    uint8_t *streamAt_ = nullptr;
    uint32_t streamLeft_ = 0;
};

}  // namespace velmarix

#endif
