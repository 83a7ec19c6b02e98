/*
 * Makes key files on disk for tests and reads them back. A KeyFileFields becomes a big-endian
 * header followed by seeded key bytes, which WriteKey puts at the path KeyPath forms from name and
 * year; WritePair and WriteOtherKey are presets over it. Reading goes the other way, from the
 * whole file's bytes through ParseHeader to host-order integers. The files live in the temporary
 * folder that a KeyFolder makes and removes, and a file that cannot be opened for reading throws
 * std::runtime_error.
 */
#include "tests/support/key_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/services/platform.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace test {

namespace fs = std::filesystem;

namespace {

void PutBigEndian(Bytes &out, size_t offset, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    out[offset] = static_cast<uint8_t>(v >> 24);
    out[offset + 1] = static_cast<uint8_t>(v >> 16);
    out[offset + 2] = static_cast<uint8_t>(v >> 8);
    out[offset + 3] = static_cast<uint8_t>(v);
}

int32_t GetBigEndian(const uint8_t *p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

}  // namespace

Bytes SeededBytes(uint32_t seed, size_t count) {
    std::mt19937 generator(seed);
    Bytes out(count);
    // The standard fixes the output sequence of mt19937, so taking the top byte directly gives the
    // same bytes with each library; a distribution would not promise that.
    for (auto &b : out) b = static_cast<uint8_t>(generator() >> 24);
    return out;
}

Bytes HeaderBytes(const KeyFileFields &fields) {
    Bytes h(kKeyHeaderSize, 0);
    const int32_t nameLength =
        fields.nameLength < 0 ? static_cast<int32_t>(fields.name.size()) : fields.nameLength;
    PutBigEndian(h, 0, fields.version);
    PutBigEndian(h, 4, fields.year);
    PutBigEndian(h, 8, static_cast<int32_t>(fields.label.size()));
    // The copy stops at the 32-byte field, but the length stored above does not: a label of 40
    // characters stores the number 40 and 32 bytes of text.
    std::memcpy(h.data() + 12, fields.label.data(), std::min<size_t>(fields.label.size(), 32));
    PutBigEndian(h, 44, nameLength);
    std::memcpy(h.data() + 48, fields.name.data(), std::min<size_t>(fields.name.size(), 40));
    PutBigEndian(h, 88, fields.keyLength);
    PutBigEndian(h, 92, fields.position);
    PutBigEndian(h, 96, fields.messageCount);
    // Reserved bytes with a pattern, so that a test sees them copied.
    for (size_t i = 100; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 7);
    return h;
}

KeyHeader ParseHeader(const uint8_t *bytes) {
    KeyHeader h;
    // Brings over the text and reserved bytes unchanged; the integers it copies stay big-endian
    // until the lines below replace them.
    std::memcpy(&h, bytes, sizeof h);
    h.version = GetBigEndian(bytes + 0);
    h.year = GetBigEndian(bytes + 4);
    h.labelLength = GetBigEndian(bytes + 8);
    h.nameLength = GetBigEndian(bytes + 44);
    h.keyLength = GetBigEndian(bytes + 88);
    h.position = GetBigEndian(bytes + 92);
    h.messageCount = GetBigEndian(bytes + 96);
    return h;
}

int32_t CurrentYear() {
    const std::tm now = platform::LocalNow();
    // tm_year counts from 1900, so 126 gives 2026; a two-digit 26 is raised to 126 and gives the
    // same year.
    int32_t years = now.tm_year;
    if (years < 90) years += 100;
    return 1900 + years;
}

KeyFolder::KeyFolder() {
    const std::string folder = MakeTempFolder("keys");
    if (folder.empty()) throw std::runtime_error("cannot make a temporary folder");
    root_ = folder + platform::kSeparator;
    fs::create_directory(root_ + platform::kKeySubFolder);
}

KeyFolder::~KeyFolder() {
    std::error_code ec;
    // The error_code form reports file system errors without throwing, since an exception leaving
    // a destructor ends the program.
    fs::remove_all(root_, ec);
}

std::string KeyFolder::KeyPath(const std::string &name, int32_t year) const {
    // The suffix is the year counted from 1900: 2026 gives 126, 1999 gives 99.
    return root_ + platform::kKeySubFolder + name + "." + std::to_string(year - 1900);
}

Bytes KeyFolder::WriteKey(const KeyFileFields &fields) const {
    Bytes file = HeaderBytes(fields);
    const int64_t written = fields.writtenKeyBytes < 0 ? fields.keyLength : fields.writtenKeyBytes;
    // A negative count is clamped before the cast, which would turn it into a huge size.
    Bytes key = SeededBytes(fields.seed, static_cast<size_t>(std::max<int64_t>(written, 0)));
    file.insert(file.end(), key.begin(), key.end());
    WriteFileBytes(KeyPath(fields.name, fields.year), file);
    return key;
}

void KeyFolder::WritePair(const std::string &user, int32_t year, int32_t keyLength) const {
    KeyFileFields master;
    master.year = year;
    master.keyLength = keyLength;
    master.seed = 1000 + static_cast<uint32_t>(year);
    WriteKey(master);
    // The copy keeps nameLength at -1, so the header takes the length of user. For 2026 the seeds
    // are 3026 and 4026, so the two files get different key bytes.
    KeyFileFields own = master;
    own.name = user;
    own.seed = 2000 + static_cast<uint32_t>(year);
    WriteKey(own);
}

void KeyFolder::WriteOtherKey(const std::string &name, int32_t year, int32_t keyLength) const {
    KeyFileFields fields;
    fields.name = name;
    fields.year = year;
    fields.keyLength = keyLength;
    fields.seed = 77;
    WriteKey(fields);
}

Bytes KeyFolder::ReadKeyFile(const std::string &name, int32_t year) const {
    return ReadFileBytes(KeyPath(name, year));
}

KeyHeader KeyFolder::Header(const std::string &name, int32_t year) const {
    Bytes file = ReadKeyFile(name, year);
    if (file.size() < static_cast<size_t>(kKeyHeaderSize))
        throw std::runtime_error("short key file");
    return ParseHeader(file.data());
}

std::vector<std::pair<std::string, Bytes>> KeyFolder::Snapshot() const {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto &e : fs::recursive_directory_iterator(root_)) {
        if (e.is_regular_file())
            files.emplace_back(e.path().string(), ReadFileBytes(e.path().string()));
    }
    // Directory order is unspecified; sorting by path lets two snapshots be compared directly.
    std::sort(files.begin(), files.end());
    return files;
}

Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test
}  // namespace velmarix
