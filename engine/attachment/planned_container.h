// The size of the container an attachment job will build, worked out before
// the job from what it will be given: the listed paths (each file stored
// under its base name, numbered as the job numbers a name it already
// stored), the recipients text and each file's stored length.
// A tool that warns before a job runs a key stream past its end plans with
// these; the job itself builds to the same sizes.
#ifndef VELMARIX_PLANNED_CONTAINER_H
#define VELMARIX_PLANNED_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "names/received_name.h"

namespace velmarix {

// A container's fixed fields besides the recipients text: magic 8, format
// 4, user name 64, recipients length 4, file count 4, end marker 4.
constexpr int64_t kContainerFixedBytes = 88;
// What each file adds besides its name and stored bytes: its packed
// FileInfo and its name length.
constexpr int64_t kEntryFixedBytes = kPackedFileInfoSize + 4;

// The name the listed file at path is stored under: its base name, or
// "name (2).ext", "name (3).ext", ... when the container already holds that
// name (compared as a Windows folder compares names: receivers extract into
// such folders). Stored names are not cut: the receiver cuts them.
std::string StoredFileName(UniqueNames *stored, const char *path);

// The length of a container for recipientsLength bytes of recipients
// holding, for each of paths, its stored name and storedLengths[i] bytes
// (the two lists of the same length).
int64_t PlannedContainerLength(const std::vector<std::string> &paths,
                               const std::vector<int64_t> &storedLengths, int64_t recipientsLength);

// The most bytes LZO1X-1 makes of n bytes.
int64_t CompressedBound(int64_t n);

// The bytes a compressed container stores for data (length bytes of it),
// compressed as the codec compresses a file it is given; -1 when the codec
// cannot compress it (also for no bytes, or more than 32 bits hold).
int64_t CompressedStoredLength(const uint8_t *data, int64_t length);

}  // namespace velmarix

#endif
