// Writing out the files of a container: VELExtractFiles, and the staged
// extraction of DecryptAttachment (file_extraction.h).
#include "engine/attachment/file_extraction.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/attachment/container_codec.h"
#include "engine/services/engine_file.h"
#include "engine/services/owned_block.h"
#include "engine/services/system_services.h"
#include "engine/services/trace_lines.h"
#include "names/received_name.h"

namespace velmarix {

namespace {

constexpr size_t kPathLimit = kPathBufferSize - 1;  // 255 characters

const char *TextOrEmpty(const char *text) { return text != nullptr ? text : ""; }

// The path file index of codec is written under, from its stored name and
// the names given so far; VELExtractFiles' trace lines of the file are
// printed on the way. -13: no file name is left, the name policy refuses it,
// or the path would pass 255 characters.
StatusCode ExtractedPath(ContainerCodec *codec, int32_t index, const char *folder,
                         ExtractedNames *names, const TraceLines &trace, std::string *path) {
    const char *stored = codec->GetFileName(index);
    if (trace.on()) {
        const size_t storedLength = std::strlen(stored);
        trace.Line("filename[%d] len: %d\n", index, static_cast<int>(storedLength));
        if (storedLength > static_cast<size_t>(kExtractedNameLimit)) {
            trace.Line("filename[%d] len limit : %d\n", index, kExtractedNameLimit);
        }
        trace.Line("filename[%d] : %s\n", index, CutName(stored, kExtractedNameLimit).c_str());
    }
    std::string name;
    if (!names->Next(stored, &name)) return kCannotCreateOutput;
    const size_t folderLength = std::strlen(folder);
    if (folderLength + name.size() > kPathLimit) return kCannotCreateOutput;
    path->reserve(folderLength + name.size());
    path->assign(folder, folderLength);
    path->append(name);
    trace.Line("filename[%d] : %s\n", index, path->c_str());
    return kOk;
}

// Writes count bytes as the whole file at path. A file that existed before
// is replaced by a whole new one, never written through; a failure leaves
// it as it was. Not waited for on stable storage: the attachment holds it
// still. What stands at the name is looked at only when the name turns out
// to be taken; when the write fails first, the name is looked at then, so
// that one that may not be replaced answers -13 before the write's -24, as
// an output that looks when it is opened answers.
StatusCode WriteOutput(const std::string &path, const uint8_t *bytes, int32_t count,
                       platform::OutputFolders *folders) {
    platform::SafeOutput out;
    StatusCode status = out.Open(path, folders, platform::Look::kWhenTaken);
    if (status == kOk) status = out.Write(bytes, static_cast<size_t>(count));
    if (status == kOk) return out.Commit(platform::Existing::kReplace, platform::Sync::kOrdinary);
    if (status != kShortOutputWrite) return status;
    out.Abort();
    platform::SafeOutput looking;
    status = looking.Open(path, folders, platform::Look::kAtOpen);
    return status != kOk ? status : kShortOutputWrite;
}

// Expands file index and writes it as the whole file at path.
StatusCode ExpandAndWrite(ContainerCodec *codec, int32_t index, const std::string &path,
                          platform::OutputFolders *folders) {
    const uint8_t *data = nullptr;
    int32_t length = 0;
    const StatusCode status = codec->ExpandFile(index, &data, &length);
    if (status != kOk) return status;
    return WriteOutput(path, data, length, folders);
}

// VELExtractFiles' loop: every file in container order, its trace lines,
// its name, then the first files as they were staged, the others expanded
// and written now.
StatusCode WriteFiles(ContainerCodec *codec, const char *folder, int32_t trace,
                      platform::OutputFolders *folders, const StagedExtraction::StagedFile *staged,
                      int32_t stagedCount) {
    const TraceLines lines(trace != 0);
    const int32_t count = codec->GetFileCount();
    lines.Line("nb file(s) ds .vmz : %d\n", count);
    if (count == 0) return kNoFiles;

    ExtractedNames names;
    std::string path;
    for (int32_t i = 0; i < count; ++i) {
        StatusCode status = ExtractedPath(codec, i, folder, &names, lines, &path);
        if (status != kOk) return status;
        if (i >= stagedCount) {
            status = ExpandAndWrite(codec, i, path, folders);
        } else if (staged[i].output != nullptr) {
            status =
                staged[i].output->Commit(platform::Existing::kReplace, platform::Sync::kOrdinary);
        } else {
            status = WriteOutput(path, staged[i].bytes, staged[i].length, folders);
        }
        if (status != kOk) return status;
        lines.Text("write ok\n");
    }
    return kOk;
}

}  // namespace

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *services,
                           int32_t trace) {
    AttachmentObjects objects;
    return VELExtractFiles(codec, folder, services, trace, objects);
}

StatusCode VELExtractFiles(ContainerCodec *codec, const char *folder, SystemServices *,
                           int32_t trace, AttachmentObjects &) {
    // The folder is opened once for all the files.
    platform::OutputFolders folders;
    return WriteFiles(codec, TextOrEmpty(folder), trace, &folders, nullptr, 0);
}

StagedExtraction::~StagedExtraction() {
    for (int32_t i = 0; i < blockCount_; ++i) Free(services_, &blocks_[i], limits_.memoryBlockSize);
}

void StagedExtraction::Begin(ContainerCodec *codec, SystemServices *services, const char *folder,
                             const StagingLimits &limits, int32_t places) {
    codec_ = codec;
    services_ = services;
    folder_ = TextOrEmpty(folder);
    limits_ = limits;
    if (limits_.memoryBlocks > kStagedBlocks) limits_.memoryBlocks = kStagedBlocks;
    if (limits_.outputs > places) limits_.outputs = places;
    // Without room for the outputs or their list every file is only
    // checked, or staged in memory only.
    if (limits_.outputs > 0)
        outputs_.reset(new (std::nothrow) platform::SafeOutput[limits_.outputs]);
    if (outputs_ == nullptr) limits_.outputs = 0;
    if (places > 0) staged_.reset(new (std::nothrow) StagedFile[places]);
}

StatusCode StagedExtraction::Stage(ContainerCodec *codec, SystemServices *services,
                                   const char *folder, const StagingLimits &limits) {
    // Files stored as they are need no check: they are no larger than the
    // container, and staging would not spare an expansion.
    if (codec->Format() != kContainerFormatCompressed) {
        Begin(codec, services, folder, limits, 0);
        return kOk;
    }
    const int32_t count = codec->GetFileCount();
    Begin(codec, services, folder, limits, count);
    bool staging = staged_ != nullptr;

    StatusCode first = kOk;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *data = nullptr;
        int32_t length = 0;
        const StatusCode status = codec->ExpandFile(i, &data, &length);
        if (status == kNoMemory) return status;
        if (status != kOk) {
            // Nothing will be written: the rest is only checked.
            if (first == kOk) first = status;
            staging = false;
            continue;
        }
        total += length;
        if (total > limits_.expandedBytes) return kCompressFailed;
        if (staging) staging = StageFile(i, data, length);
    }
    return first;
}

bool StagedExtraction::StageFile(int32_t index, const uint8_t *data, int32_t length) {
    std::string path;
    if (ExtractedPath(codec_, index, folder_, &names_, TraceLines(false), &path) != kOk) {
        return false;
    }
    StagedFile file{nullptr, length, nullptr};
    if (length <= limits_.smallFile) file.bytes = KeepInMemory(data, length);
    if (file.bytes == nullptr && length > 0) file.output = StageInOutput(path, data, length);
    if (file.bytes == nullptr && file.output == nullptr && length > 0) return false;
    staged_[stagedCount_++] = file;
    return true;
}

uint8_t *StagedExtraction::MemoryRoom(int32_t length) {
    if (length == 0 || length > limits_.memoryBlockSize) return nullptr;
    if (blockCount_ == 0 || limits_.memoryBlockSize - blockUsed_ < length) {
        if (blockCount_ >= limits_.memoryBlocks) return nullptr;
        // Only the bytes copied in are ever read.
        uint8_t *block =
            static_cast<uint8_t *>(services_->AllocateForOverwrite(limits_.memoryBlockSize));
        if (block == nullptr) return nullptr;
        blocks_[blockCount_++] = block;
        blockUsed_ = 0;
    }
    uint8_t *room = blocks_[blockCount_ - 1] + blockUsed_;
    blockUsed_ += length;
    return room;
}

const uint8_t *StagedExtraction::KeepInMemory(const uint8_t *data, int32_t length) {
    uint8_t *kept = MemoryRoom(length);
    if (kept != nullptr) services_->Copy(data, kept, length);
    return kept;
}

platform::SafeOutput *StagedExtraction::OpenStagedOutput(const std::string &path, int32_t length) {
    if (outputCount_ >= limits_.outputs || length > limits_.outputBytes - outputBytes_) {
        return nullptr;
    }
    // What stands at the name is looked at when the name turns out to be
    // taken, at the commit: its refusal is then the one opening the file
    // would have given, since the file was written in full.
    platform::SafeOutput &out = outputs_[outputCount_];
    if (out.Open(path, &folders_, platform::Look::kWhenTaken) != kOk) {
        out.Abort();
        return nullptr;
    }
    ++outputCount_;
    outputBytes_ += length;
    return &out;
}

platform::SafeOutput *StagedExtraction::StageInOutput(const std::string &path, const uint8_t *data,
                                                      int32_t length) {
    // A file that cannot be written ends the staging, and is written again
    // in the commit phase, with the answer it always had.
    platform::SafeOutput *out = OpenStagedOutput(path, length);
    if (out != nullptr && out->Write(data, static_cast<size_t>(length)) != kOk) {
        out->Abort();
        --outputCount_;
        outputBytes_ -= length;
        return nullptr;
    }
    return out;
}

bool StagedExtraction::StartStreamed(ContainerCodec *codec, SystemServices *services,
                                     const char *folder, const StagingLimits &limits) {
    Begin(codec, services, folder, limits, kContainerMaxFiles);
    return staged_ != nullptr;
}

bool StagedExtraction::Streamable() const { return codec_->Format() != kContainerFormatCompressed; }

bool StagedExtraction::BeginStreamedFile() {
    const int32_t index = stagedCount_;
    if (!Streamable() || index >= codec_->GetFileCount()) return false;
    std::string path;
    if (ExtractedPath(codec_, index, folder_, &names_, TraceLines(false), &path) != kOk) {
        return false;
    }
    const uint32_t stored = codec_->StoredLength(index);
    if (stored > static_cast<uint32_t>(INT32_MAX)) return false;
    const int32_t length = static_cast<int32_t>(stored);
    StagedFile file{nullptr, length, nullptr};
    uint8_t *room = length <= limits_.smallFile ? MemoryRoom(length) : nullptr;
    file.bytes = room;
    if (room == nullptr && length > 0) {
        file.output = OpenStagedOutput(path, length);
        if (file.output == nullptr) return false;
    }
    staged_[stagedCount_++] = file;
    streamAt_ = room;
    streamLeft_ = stored;
    return true;
}

bool StagedExtraction::StageBytes(const uint8_t *bytes, uint32_t count) {
    while (count > 0) {
        while (streamLeft_ == 0) {
            if (!BeginStreamedFile()) return false;
        }
        const uint32_t n = count < streamLeft_ ? count : streamLeft_;
        platform::SafeOutput *output = staged_[stagedCount_ - 1].output;
        if (output != nullptr) {
            if (output->Write(bytes, n) != kOk) return false;
        } else {
            services_->Copy(bytes, streamAt_, static_cast<int32_t>(n));
            streamAt_ += n;
        }
        bytes += n;
        count -= n;
        streamLeft_ -= n;
    }
    return true;
}

int64_t StagedExtraction::StreamedBytesLeft() const {
    int64_t left = streamLeft_;
    for (int32_t i = stagedCount_; i < codec_->GetFileCount(); ++i) left += codec_->StoredLength(i);
    return left;
}

bool StagedExtraction::FinishStreamed() {
    // Files of no bytes after the last bytes staged.
    while (streamLeft_ == 0 && stagedCount_ < codec_->GetFileCount()) {
        if (!BeginStreamedFile()) return false;
    }
    return streamLeft_ == 0 && stagedCount_ == codec_->GetFileCount();
}

StatusCode StagedExtraction::Commit(int32_t trace) {
    return WriteFiles(codec_, folder_, trace, &folders_, staged_.get(), stagedCount_);
}

}  // namespace velmarix
