// Writing out the files of a container: VELExtractFiles, and the staged
// extraction of DecryptAttachment (file_extraction.h).
#include "engine/attachment/file_extraction.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/attachment/container_codec.h"
#include "engine/services/engine_file.h"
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

// Expands file index and writes it as the whole file at path. A file that
// existed before is replaced by a whole new one, never written through; a
// failure leaves it as it was. Not waited for on stable storage: the
// attachment holds it still.
StatusCode ExpandAndWrite(ContainerCodec *codec, int32_t index, const std::string &path,
                          platform::OutputFolders *folders) {
    const uint8_t *data = nullptr;
    int32_t length = 0;
    StatusCode status = codec->ExpandFile(index, &data, &length);
    if (status != kOk) return status;
    platform::SafeOutput out;
    status = out.Open(path, folders);
    if (status == kOk) status = out.Write(data, static_cast<size_t>(length));
    if (status == kOk) status = out.Commit(platform::Existing::kReplace, platform::Sync::kOrdinary);
    return status;
}

// VELExtractFiles' loop: every file in container order, its trace lines,
// its name, then the staged output of the first staged files or the file
// expanded and written now.
StatusCode WriteFiles(ContainerCodec *codec, const char *folder, int32_t trace,
                      platform::OutputFolders *folders, platform::SafeOutput *staged,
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
        status = i < stagedCount
                     ? staged[i].Commit(platform::Existing::kReplace, platform::Sync::kOrdinary)
                     : ExpandAndWrite(codec, i, path, folders);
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

StatusCode StagedExtraction::Stage(ContainerCodec *codec, const char *folder,
                                   const StagingLimits &limits) {
    codec_ = codec;
    folder_ = TextOrEmpty(folder);
    // Files stored as they are need no check: they are no larger than the
    // container, and staging would not spare an expansion.
    if (codec->Format() != kContainerFormatCompressed) return kOk;
    const int32_t count = codec->GetFileCount();
    stagedLimit_ = count < limits.outputs ? count : limits.outputs;
    stagedBytesLeft_ = limits.stagedBytes;
    if (stagedLimit_ > 0) staged_.reset(new (std::nothrow) platform::SafeOutput[stagedLimit_]);
    // Without room for the outputs every file is only checked.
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
        if (total > limits.expandedBytes) return kCompressFailed;
        if (staging) staging = StageFile(i, data, length);
    }
    return first;
}

bool StagedExtraction::StageFile(int32_t index, const uint8_t *data, int32_t length) {
    if (index >= stagedLimit_ || length > stagedBytesLeft_) return false;
    std::string path;
    if (ExtractedPath(codec_, index, folder_, &names_, TraceLines(false), &path) != kOk) {
        return false;
    }
    // What stands at the name is looked at when the name turns out to be
    // taken, at the commit: its refusal is then the one opening the file
    // would have given, since the file was written in full.
    platform::SafeOutput &out = staged_[index];
    if (out.Open(path, &folders_, platform::Look::kWhenTaken) != kOk ||
        out.Write(data, static_cast<size_t>(length)) != kOk) {
        out.Abort();
        return false;
    }
    ++stagedCount_;
    stagedBytesLeft_ -= length;
    return true;
}

StatusCode StagedExtraction::Commit(int32_t trace) {
    return WriteFiles(codec_, folder_, trace, &folders_, staged_.get(), stagedCount_);
}

}  // namespace velmarix
