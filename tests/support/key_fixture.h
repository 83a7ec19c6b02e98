// Key folders for the tests and the fuzz targets: a temporary folder with
// its "Clefs" sub-folder, key files made from a header and seeded
// pseudo-random key bytes, and readers for what the engine left in them.
// Free of the test framework.
#ifndef VELMARIX_TESTS_SUPPORT_KEY_FIXTURE_H
#define VELMARIX_TESTS_SUPPORT_KEY_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/services/key_header.h"

namespace velmarix {
namespace test {

using Bytes = std::vector<uint8_t>;

// The same bytes for the same seed, on every run.
Bytes SeededBytes(uint32_t seed, size_t count);

// A key file to make. nameLength < 0 means the length of name.
struct KeyFileFields {
    std::string name = "Master";
    int32_t year = 2026;
    int32_t keyLength = 4096;
    int32_t position = 0;
    int32_t messageCount = 0;
    uint32_t seed = 1;
    int32_t version = 1;
    int32_t nameLength = -1;
    std::string label = "test key";
    // Key bytes actually written (< 0: keyLength); fewer makes a truncated file.
    int64_t writtenKeyBytes = -1;
};

// Big-endian header bytes of those fields, as a key file holds them.
Bytes HeaderBytes(const KeyFileFields &fields);
// Host-order header from 224 big-endian bytes.
KeyHeader ParseHeader(const uint8_t *bytes);

// The calendar year the engine's clock reports now, and its key suffix.
int32_t CurrentYear();

class KeyFolder {
public:
    KeyFolder();   // a fresh temporary folder with "Clefs" and the separator
    ~KeyFolder();  // removes it with everything in it
    KeyFolder(const KeyFolder &) = delete;
    KeyFolder &operator=(const KeyFolder &) = delete;

    // The folder with its trailing separator, as callers pass it.
    const std::string &Path() const { return root_; }
    std::string KeyPath(const std::string &name, int32_t year) const;

    // Writes the key file and answers its key bytes.
    Bytes WriteKey(const KeyFileFields &fields) const;
    // Writes a master and a user key file of `year`.
    void WritePair(const std::string &user, int32_t year, int32_t keyLength = 4096) const;
    // Writes a key file of name and year with other key bytes than
    // WritePair's (the wrong key of a receiver): it deciphers nothing that
    // WritePair's keys enciphered.
    void WriteOtherKey(const std::string &name, int32_t year, int32_t keyLength) const;

    Bytes ReadKeyFile(const std::string &name, int32_t year) const;
    KeyHeader Header(const std::string &name, int32_t year) const;
    // Every key file of the folder with its bytes, to compare before and after.
    std::vector<std::pair<std::string, Bytes>> Snapshot() const;

private:
    std::string root_;
};

Bytes ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const Bytes &bytes);

}  // namespace test
}  // namespace velmarix

#endif
