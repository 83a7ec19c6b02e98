/*
 * Creates, lists and checks the yearly key files, and works out before a job whether its layers
 * would run past the end of a key stream. Paths come from one function, and headers are read by
 * one function that converts them to host order, so the table, the wrap check and the explanations
 * agree on what a file says. The wrap check only predicts: it takes planned layer lengths and
 * positions read beforehand, and changes no file. After a failure, the probes near the end look
 * for what keeps a key file from being used.
 */
#ifdef _WIN32
#define _CRT_RAND_S  // rand_s, from the system's random source
#endif
#include "cli/key_files.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "engine/attachment/planned_container.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/key_header.h"
#include "engine/services/platform.h"
#include "engine/services/safe_output.h"
#include "engine/services/system_services.h"
#include "engine/services/text_conventions.h"

namespace velmarix {
namespace cli {

namespace fs = std::filesystem;
using velmarix::KeyHeader;
using velmarix::kKeyHeaderSize;

namespace {

using velmarix::platform::kSeparator;

// A header's numeric fields converted between file order (big-endian) and
// host order by the engine's own header conversion, in place.
void ConvertHeader(KeyHeader *header, bool toFile) {
    // The cipher is set up only to borrow its conversion. toFile picks the direction; converting
    // twice the same way would not give usable numbers.
    velmarix::WinSystemServices services;
    services.Initialize(0);
    velmarix::MessageCipher cipher;
    cipher.SetServices(&services);
    auto *bytes = reinterpret_cast<uint8_t *>(header);
    if (toFile) {
        cipher.HeaderToFile(bytes);
    } else {
        cipher.HeaderToHost(bytes);
    }
    cipher.Release();
}

// Text of a header text field: its used length, kept within the field.
template <size_t N>
std::string HeaderText(int32_t used, const char (&field)[N]) {
    // The length comes from the file and may be anything: -5 gives an empty text, and 1000 on a
    // field of N bytes gives N. The field needs no closing zero.
    const size_t n = used < 0 ? 0 : std::min(static_cast<size_t>(used), N);
    return std::string(field, n);
}

// The header of the file at path (isKeyFile false when it holds none).
void ReadKeyFileInfo(const std::string &path, KeyFileInfo *info) {
    std::error_code ec;
    // On an error file_size gives the largest unsigned value, so the size is set to 0 below.
    info->fileSize = static_cast<int64_t>(fs::file_size(path, ec));
    if (ec) info->fileSize = 0;
    KeyHeader header;
    std::ifstream in(path, std::ios::binary);
    // A file that could not be opened and one shorter than a header both show up as a short count;
    // the partly filled header is then not used.
    in.read(reinterpret_cast<char *>(&header), sizeof header);
    info->isKeyFile = in.gcount() == static_cast<std::streamsize>(sizeof header);
    if (!info->isKeyFile) return;
    ConvertHeader(&header, false);
    info->version = header.version;
    info->year = header.year;
    info->label = HeaderText(header.labelLength, header.label);
    info->name = HeaderText(header.nameLength, header.name);
    info->keyLength = header.keyLength;
    info->position = header.position;
    info->messageCount = header.messageCount;
}

// The factor 100.0 makes the sum floating point: 1 of 8 gives "12.5%". A whole of zero gives
// "0.0%" and no division.
std::string Percent(int64_t part, int64_t whole) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << (whole > 0 ? 100.0 * part / whole : 0.0) << "%";
    return s.str();
}

}  // namespace

// tm_year counts from 1900. Local time decides, so the key files in use change at local midnight
// on New Year.
int32_t CurrentYear() { return velmarix::platform::LocalNow().tm_year + 1900; }

// For the folder "/k", the name "dupont" and 2026 this gives "/k/Clefs/dupont.126" where the
// separator is a slash. An empty folder gives a path relative to the current one.
std::string KeyFilePath(const std::string &keysFolder, const std::string &name, int32_t year) {
    std::string folder = keysFolder;
    if (!folder.empty() && folder.back() != kSeparator) folder += kSeparator;
    return folder + "Clefs" + kSeparator + name + "." + std::to_string(year - 1900);
}

// The rules are tried in order and the first one broken gives the text; problem is left alone when
// all hold.
bool CheckNewKeyFile(const NewKeyFile &key, std::string *problem) {
    if (key.keysFolder.empty()) {
        *problem = "no key folder given";
    } else if (key.name.empty() || key.name.size() > sizeof(KeyHeader::name)) {
        *problem = "a key name has 1 to " + std::to_string(sizeof(KeyHeader::name)) + " bytes";
    } else if (key.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
               key.name[0] == '.') {
        *problem = "a key name holds no separator or zero byte and does not start with '.'";
    } else if (key.year < 1990 || key.year > 9999) {
        *problem = "the year must lie between 1990 and 9999";
    } else if (key.size < 1 || key.size > kMaxKeySize) {
        *problem = "the key size must lie between 1 and " + std::to_string(kMaxKeySize) + " bytes";
    } else if (key.label.size() > sizeof(KeyHeader::label)) {
        *problem = "a label has at most " + std::to_string(sizeof(KeyHeader::label)) + " bytes";
    } else {
        return true;
    }
    return false;
}

// Sets the path even when it fails, so the caller can name the file. On each failure detail holds
// the reason.
velmarix::StatusCode WriteKeyFile(const NewKeyFile &key, std::string *path, std::string *detail) {
    *path = KeyFilePath(key.keysFolder, key.name, key.year);
    // Must come before the folder is made and the header filled: it keeps separators out of the
    // file name, and the copies below rely on its limits for the label and the name.
    if (!CheckNewKeyFile(key, detail)) return velmarix::kGeneralFailure;
    const fs::path clefs = fs::path(*path).parent_path();
    std::error_code ec;
    fs::create_directories(clefs, ec);
    if (ec) {
        *detail = "cannot create " + clefs.string() + ": " + ec.message();
        return velmarix::kCannotCreateOutput;
    }
    // Saves the work when the file is already there. Another process could still create it later,
    // which is why the commit below asks to keep an existing file.
    if (fs::exists(*path, ec)) {
        *detail = *path + " exists; key files are never overwritten";
        return velmarix::kCannotCreateOutput;
    }

    // Cleared first, so that the unused ends of the label and name fields go to the file as zeros.
    KeyHeader header{};
    header.version = 1;
    header.year = key.year;
    header.labelLength = static_cast<int32_t>(key.label.size());
    std::memcpy(header.label, key.label.data(), key.label.size());
    header.nameLength = static_cast<int32_t>(key.name.size());
    std::memcpy(header.name, key.name.data(), key.name.size());
    header.keyLength = key.size;
    header.position = 0;
    header.messageCount = 0;
    // The last step on the header: afterwards its numbers are in file order and must not be read
    // as values.
    ConvertHeader(&header, true);

    // Written whole through the platform's safe write, flushed, and never
    // over an existing key file.
    velmarix::platform::SafeOutput out;
    if (out.Open(*path) != velmarix::kOk) {
        *detail = "cannot create a file in " + clefs.string();
        return velmarix::kCannotCreateOutput;
    }
    velmarix::StatusCode status = out.Write(&header, sizeof header);
    // At most 65536 bytes at a time: a key of 100000 bytes is written as 65536 and then 34464. The
    // check above makes the size at least 1, so the chunk is never empty.
    std::vector<uint8_t> chunk(std::min<int32_t>(key.size, 1 << 16));
    for (int64_t left = key.size; left > 0 && status == velmarix::kOk;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
        if (!velmarix::platform::RandomBytes(chunk.data(), n)) {
            *detail = "the system's random source gave no bytes";
            return velmarix::kGeneralFailure;
        }
        status = out.Write(chunk.data(), n);
        left -= static_cast<int64_t>(n);
    }
    // The buffer still holds key bytes, so it is wiped whether the writes succeeded or not.
    velmarix::platform::Wipe(chunk.data(), chunk.size());
    // Reached only when every write went well. A status of kCannotCreateOutput is then explained
    // as a file that exists.
    if (status == velmarix::kOk) status = out.Commit(velmarix::platform::Existing::kKeep);
    if (status == velmarix::kCannotCreateOutput) {
        *detail = *path + " exists; key files are never overwritten";
    } else if (status != velmarix::kOk) {
        *detail = "cannot write " + *path;
    }
    return status;
}

bool ReadKeyFolder(const std::string &keysFolder, std::vector<KeyFileInfo> *files,
                   std::string *error) {
    // The name and the year are fillers; only the folder part of the path is used.
    const fs::path clefs = fs::path(KeyFilePath(keysFolder, "x", 1990)).parent_path();
    std::error_code ec;
    fs::directory_iterator it(clefs, ec);
    if (ec) {
        *error = "cannot read " + clefs.string() + ": " + ec.message();
        return false;
    }
    // Cleared only once the folder is open, so a failure leaves the caller's list as it was.
    files->clear();
    for (const fs::directory_entry &entry : it) {
        const std::string file = entry.path().filename().string();
        // Names starting with a dot are passed over; CheckNewKeyFile allows no such key name, so
        // no file made here is missed.
        if (file.empty() || file[0] == '.' || !entry.is_regular_file(ec)) continue;
        KeyFileInfo info;
        // A file too short for a header stays in the list with isKeyFile false, so that the table
        // can point it out.
        ReadKeyFileInfo(entry.path().string(), &info);
        info.file = file;
        files->push_back(std::move(info));
    }
    // Directory order is unspecified; sorting by name gives the same table each time.
    std::sort(files->begin(), files->end(),
              [](const KeyFileInfo &a, const KeyFileInfo &b) { return a.file < b.file; });
    return true;
}

void PrintKeyTable(const std::vector<KeyFileInfo> &files, std::ostream &out) {
    if (files.empty()) {
        out << "no key files\n";
        return;
    }
    // The widths must match those of the rows below, column by column.
    out << std::left << std::setw(16) << "FILE" << std::setw(16) << "NAME" << std::setw(6) << "YEAR"
        << std::setw(8) << "VERSION" << std::right << std::setw(12) << "KEY LENGTH" << std::setw(12)
        << "POSITION" << std::setw(10) << "MESSAGES" << std::setw(12) << "LEFT" << std::setw(8)
        << "LEFT%"
        << "  NOTE\n";
    for (const KeyFileInfo &f : files) {
        // The row before left the stream set to the right, so left is set again; setw holds for
        // one item only.
        out << std::left << std::setw(16) << Readable(f.file);
        if (!f.isKeyFile) {
            out << "not a key file (" << f.fileSize << " bytes, shorter than a header)\n";
            continue;
        }
        // 64-bit: the header's values come from a file and may be anything.
        const int64_t length = f.keyLength;
        const int64_t position = f.position;
        // A position at the very end is still usable: it shows 0 bytes and 0.0% left, with the
        // warning. A position beyond it shows dashes and the error.
        const bool usable = length > 0 && position >= 0 && position <= length;
        const int64_t left = usable ? length - position : 0;
        out << std::setw(16) << Readable(f.name) << std::setw(6) << f.year << std::setw(8)
            << f.version << std::right << std::setw(12) << f.keyLength << std::setw(12)
            << f.position << std::setw(10) << f.messageCount << std::setw(12)
            << (usable ? std::to_string(left) : std::string("-")) << std::setw(8)
            << (usable ? Percent(left, length) : std::string("-"));
        // One row can gather several notes. For the 10% warning, a key of 1000 bytes at position
        // 901 has 99 left, and 990 is below 1000; at position 900 there is none.
        std::vector<std::string> notes;
        if (!usable) {
            notes.push_back("error " + std::to_string(velmarix::kBadKeyPosition) + ": " +
                            velmarix::StatusText(velmarix::kBadKeyPosition));
        } else if (left * 10 < length) {
            notes.push_back(
                "warning: under 10% of the key left before it wraps and reuses key bytes");
        }
        if (f.version != 1) notes.push_back("version is not 1: never enciphers nor deciphers");
        // The header's key length is what the library believes: a header
        // saying 16 on a 1 MB file makes a 16-byte key stream that repeats.
        if (f.keyLength != f.fileSize - kKeyHeaderSize) {
            notes.push_back("header says " + std::to_string(f.keyLength) +
                            " key bytes, the file holds " +
                            std::to_string(f.fileSize - kKeyHeaderSize));
        }
        for (size_t i = 0; i < notes.size(); ++i) out << (i > 0 ? "; " : "  ") << notes[i];
        out << "\n";
    }
}

// ---------------------------------------------------------------------------
// Before a job.

std::vector<PlannedLayer> TwoLayerPlan(const std::string &user, int64_t masterLength) {
    // Master's layer is made first. The user's layer then goes around it, header included, so it
    // is longer by one header.
    return {{"Master", masterLength}, {user, masterLength + kKeyHeaderSize}};
}

int64_t MessageLayerLength(const std::string &message, const std::string &to, const std::string &cc,
                           const std::string &bcc, const std::string &param) {
    // "#DESTBEGIN#" To "," Cc "," Bcc "#DESTEND#" after the message.
    int64_t length = 11 + 1 + 1 + 9;
    // Line feeds are left out of the count. The message "ab" CR LF with To "x" and the rest empty
    // gives 22 + 3 + 1 = 26.
    for (const std::string *part : {&message, &to, &cc, &bcc, &param}) {
        const int64_t size = static_cast<int64_t>(part->size());
        length += size - velmarix::CountByte(part->data(), size, '\n');
    }
    return length;
}

namespace {

// Room left in the key streams of the plan's key files now: the least of
// (key length - position) over the files, or -1 when one cannot be read.
int64_t LeastRoom(const std::string &keysFolder, const std::string &user) {
    // Starts at the largest value, so the first file read always replaces it.
    int64_t least = INT64_MAX;
    for (const std::string &name : {std::string("Master"), user}) {
        KeyFileInfo info;
        ReadKeyFileInfo(KeyFilePath(keysFolder, name, CurrentYear()), &info);
        // One unreadable file makes the answer unknown, whatever the other one has left.
        if (!info.isKeyFile) return -1;
        // Taken in 64 bits, as the header's values may be extreme; a position beyond the length
        // gives a negative room, which the caller treats like an unreadable file.
        least = std::min<int64_t>(least, int64_t{info.keyLength} - info.position);
    }
    return least;
}

// The stored length of each file as the codec will make it in a compressed
// container; false when a file cannot be read or compressed, or for more
// files than a container holds (the job refuses them).
bool CompressedLengths(const std::vector<std::string> &files, std::vector<int64_t> *stored) {
    // Tested before any file is read, so too long a list costs no compression.
    if (files.size() > static_cast<size_t>(velmarix::kContainerMaxFiles)) return false;
    for (const std::string &file : files) {
        std::string bytes, error;
        // Each file is held whole in memory, but only one at a time.
        if (!ReadInput(file, &bytes, &error)) return false;
        const int64_t length = velmarix::CompressedStoredLength(
            reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int64_t>(bytes.size()));
        // An empty string has nothing to wipe; the others held a user's file.
        if (!bytes.empty()) velmarix::platform::Wipe(&bytes[0], bytes.size());
        // The list may be partly filled by now, so callers must not use it after false.
        if (length < 0) return false;
        stored->push_back(length);
    }
    return true;
}

}  // namespace

// Gives the container's length for the wrap check, or -1 when it cannot be known. With compression
// it may be an upper bound, used when it already settles the question or a key file cannot be
// used.
int64_t AttachmentContainerLength(const std::vector<std::string> &files, const std::string &to,
                                  bool compress, const std::string &keysFolder,
                                  const std::string &user) {
    std::vector<int64_t> sizes, bounds;
    for (const std::string &file : files) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) return -1;
        sizes.push_back(static_cast<int64_t>(size));
        bounds.push_back(velmarix::CompressedBound(static_cast<int64_t>(size)));
    }
    const int64_t recipients = static_cast<int64_t>(to.size());
    // Uncompressed, the file sizes already give the length, so no file has to be opened.
    if (!compress) return velmarix::PlannedContainerLength(files, sizes, recipients);
    // The user layer is the longer one: it covers the master layer and its
    // header. Only when the bound could reach an end is the container's
    // exact size worked out, by compressing as the job will.
    const int64_t bound = velmarix::PlannedContainerLength(files, bounds, recipients);
    const int64_t room = LeastRoom(keysFolder, user);
    // A negative room means a key file that cannot be used, for which the exact size would be
    // wasted work. The comparison is strict: a bound that just fills the room goes on to the exact
    // count.
    if (room < 0 || bound + kKeyHeaderSize < room) return bound;
    std::vector<int64_t> stored;
    const bool known = CompressedLengths(files, &stored);
    // The files and their compressed bytes went back wiped; the job that
    // follows makes its own blocks.
    velmarix::platform::ReturnFreedMemory();
    if (!known) return -1;
    return velmarix::PlannedContainerLength(files, stored, recipients);
}

// Adds up what each layer will take from its key file and reports each one that runs past the end.
// Answers false only when that happens and noWrap is set; otherwise it is a warning and the job
// may go on.
bool CheckKeyWrap(const std::string &keysFolder, const std::vector<PlannedLayer> &layers,
                  bool noWrap, std::ostream &err) {
    // Positions as the job will leave them, layer after layer (the same key
    // file may serve two layers).
    std::vector<std::pair<std::string, int64_t>> positions;
    bool wraps = false;
    for (const PlannedLayer &layer : layers) {
        const std::string path = KeyFilePath(keysFolder, layer.keyName, CurrentYear());
        KeyFileInfo info;
        ReadKeyFileInfo(path, &info);
        const int64_t length = info.keyLength;
        if (!info.isKeyFile || length <= 0 || info.position < 0 || info.position >= length) {
            continue;  // the job refuses it with its own status
        }
        // A path already in the list starts where the earlier layer left off. This happens when
        // the user's key name is itself "Master".
        auto at = std::find_if(positions.begin(), positions.end(),
                               [&](const auto &p) { return p.first == path; });
        // Inserting may move the elements, so the iterator is taken anew from the result.
        if (at == positions.end()) at = positions.insert(positions.end(), {path, info.position});
        // With 1000 key bytes, position 900 and a layer of 150, again is 50 and the new position
        // 50. A layer of 100 ends exactly at the end: again is 0, nothing is reported, and the
        // position returns to 0. This line needs the old position, so it comes before the update.
        const int64_t again = at->second + layer.length - length;
        at->second = (at->second + layer.length) % length;
        if (again <= 0) continue;
        wraps = true;
        err << (noWrap ? "error" : "warning") << ": the key stream of " << path
            << " runs past the end of its " << length << " key bytes: " << again << " key byte(s) "
            << (noWrap ? "would be" : "will be") << " used a second time"
            << (noWrap ? "; refused (--no-wrap), no key file advanced" : "") << "\n";
    }
    // Decided after the loop, so that every layer that wraps is reported and not just the first.
    return !(wraps && noWrap);
}

// The flag is written during parsing, so what noWrap points to must outlive this call;
// SetUpEncrypt shares it with its callback for that.
void AddNoWrapFlag(CLI::App *command, bool *noWrap) {
    command->add_flag("--no-wrap", *noWrap,
                      "refuse the job (exit 1, no key file advanced) when a layer would run past "
                      "the end of a key stream and use key bytes a second time");
}

// ---------------------------------------------------------------------------
// After a failure.

namespace {

// What keeps the key file at path from a read-modify-write under its lock.
std::string ReadWriteProblem(const std::string &path) {
    // Goes through the steps of such an update in turn and describes the first that fails; an
    // empty text means none did.
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path + " is a folder, not a key file";
    // The mode "r+b" needs both rights but neither creates nor empties the file, so the probe
    // leaves its contents alone.
    std::FILE *stream = std::fopen(path.c_str(), "r+b");
    if (stream == nullptr) {
        return "the key file " + path + " cannot be opened for reading and writing (" +
               std::strerror(errno) + ")";
    }
    const bool locked = velmarix::platform::LockOpenFile(stream);
    // Kept at once, because unlocking and closing may change errno before the text is made.
    const int lockError = errno;
    if (locked) velmarix::platform::UnlockOpenFile(stream);
    std::fclose(stream);
    if (!locked) {
        return "the lock of the key file " + path + " cannot be taken (" +
               std::strerror(lockError) + "); the file system may not support locks";
    }
    KeyFileInfo info;
    ReadKeyFileInfo(path, &info);
    if (!info.isKeyFile) return "the key file " + path + " is shorter than a key file header";
    // Only a file with too few bytes is a problem here: a header giving 1000 with 600 present is
    // reported as "600 of the 1000". One with extra bytes passes.
    if (info.keyLength > 0 && info.fileSize - kKeyHeaderSize < info.keyLength) {
        return "the key file " + path + " holds " + std::to_string(info.fileSize - kKeyHeaderSize) +
               " of the " + std::to_string(info.keyLength) + " key bytes its header gives";
    }
    return {};
}

}  // namespace

// Answers with the first problem found, Master before the user, or an empty text. It opens and
// locks the files, so it is meant for after a failure.
std::string KeyFileProblem(const std::string &keysFolder, const std::string &user) {
    constexpr size_t kPathLimit = 255;
    const int32_t year = CurrentYear();
    const std::string folder = keysFolder.empty() || keysFolder.back() == kSeparator
                                   ? keysFolder
                                   : keysFolder + kSeparator;
    // Both lengths are checked before any file is opened, so a path that is too long is named as
    // such and not as a file that would not open.
    for (const std::string &name : {std::string("Master"), user}) {
        if (KeyFilePath(folder, name, year).size() > kPathLimit) {
            return "the key folder and key file name are longer than 255 characters";
        }
    }
    for (const std::string &name : {std::string("Master"), user}) {
        const std::string path = KeyFilePath(folder, name, year);
        std::error_code ec;
        // A missing file is passed over in silence; FailEncrypt reports that from its own status.
        if (!fs::exists(path, ec)) continue;
        const std::string problem = ReadWriteProblem(path);
        if (!problem.empty()) return problem;
    }
    return {};
}

// Says "probably" because a wrong key file can only be inferred from a result that makes no sense.
std::string WrongKeyText(const std::string &what, const std::string &keyFile) {
    return what + ": the key file " + keyFile +
           " is probably not the sender's (this scheme carries no check value, so a wrong "
           "key file deciphers without an error)";
}

// Growing to the full capacity first brings bytes left beyond the current end, from an earlier and
// longer text, under the wipe. It needs no new buffer, so the old one is not left behind unwiped.
void WipeText(std::string *text) {
    text->resize(text->capacity());
    velmarix::platform::Wipe(&(*text)[0], text->size());
    text->clear();
}

// Prints its own error and answers false when the folder cannot be read. count may be null; it
// includes the files listed as no key file.
bool PrintKeyFolder(const std::string &keysFolder, std::ostream &out, size_t *count) {
    std::vector<KeyFileInfo> files;
    std::string error;
    if (!ReadKeyFolder(keysFolder, &files, &error)) {
        Fail(velmarix::kFileNotFound, error);
        return false;
    }
    PrintKeyTable(files, out);
    if (count != nullptr) *count = files.size();
    return true;
}

}  // namespace cli
}  // namespace velmarix
