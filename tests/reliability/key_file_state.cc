/*
 * Builds the file that a one-layer advance should leave and compares it whole with the real one,
 * so a half-written field or a stray byte anywhere counts as other.
 */
#include "tests/reliability/key_file_state.h"

#include <algorithm>

namespace velmarix {
namespace test {

namespace {

void PutBigEndian(Bytes &bytes, size_t offset, int32_t value) {
    // Unsigned, so the shifts bring in zeros; 1000 is stored as 00 00 03 E8.
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

KeyFileChange ChangeOf(const Bytes &before, const Bytes &after, int64_t layerLength) {
    if (after == before) return KeyFileChange::kUnchanged;
    // Checked before the header is parsed and bytes 92 to 99 are patched.
    if (before.size() < static_cast<size_t>(kKeyHeaderSize) || after.size() != before.size())
        return KeyFileChange::kOther;
    const velmarix::KeyHeader header = ParseHeader(before.data());
    // A zero length would divide by zero below.
    if (header.keyLength <= 0) return KeyFileChange::kOther;
    Bytes advanced = before;
    // Summed in 64 bits to avoid overflow: 990 + 47 over 1000 key bytes gives 37.
    const int64_t position = (int64_t{header.position} + layerLength) % header.keyLength;
    const int64_t count = int64_t{header.messageCount} + 1;
    PutBigEndian(advanced, 92, static_cast<int32_t>(position));
    // A count of INT32_MAX is followed by 0.
    PutBigEndian(advanced, 96, count > INT32_MAX || count < 0 ? 0 : static_cast<int32_t>(count));
    return after == advanced ? KeyFileChange::kAdvanced : KeyFileChange::kOther;
}

// Lets failed gtest comparisons print words.
std::ostream &operator<<(std::ostream &out, KeyFileChange change) {
    switch (change) {
    case KeyFileChange::kUnchanged: return out << "unchanged";
    case KeyFileChange::kAdvanced: return out << "advanced by one layer";
    default: return out << "changed otherwise (torn or wrongly advanced)";
    }
}

}  // namespace test
}  // namespace velmarix
