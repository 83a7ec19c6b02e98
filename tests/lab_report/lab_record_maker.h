// Builds laboratory report records for the tests, the fuzz seeds and the
// example file: a 256-byte head, then the report text run-length coded and
// enciphered with a repeating key. Records are always made here, never
// written out by hand.
#ifndef VELMARIX_TESTS_LAB_RECORD_MAKER_H
#define VELMARIX_TESTS_LAB_RECORD_MAKER_H

#include <string>

namespace velmarix {
namespace test {

struct LabHead {
    std::string sender;          // padded with spaces (or cut) to 40 bytes
    std::string practice;        // padded with spaces (or cut) to 40 bytes
    std::string physician;       // padded with spaces (or cut) to 40 bytes
    std::string charset = "00";  // the two code bytes, padded with spaces (or cut)
    char unused = ' ';           // fills bytes 122 to 255
};

// The byte the reader drops at the end of every expanded payload; MakeLabRecord
// closes the coded text with it so that the report shows the whole text.
constexpr char kClosingByte = 0x1A;

// The 256-byte head.
std::string MakeHead(const LabHead &head);

// Run-length code: runs of four or more of a non-zero byte, and every 0x02
// (which cannot stand for itself), become 0x02 c n escapes of at most 255.
std::string RunLengthCode(const std::string &text);

// Repeating-key XOR with every byte of `key` (an empty key changes nothing).
std::string XorWithKey(std::string bytes, const std::string &key);

// Head + coded payload enciphered with key.
std::string MakeRecordFromPayload(const LabHead &head, const std::string &codedPayload,
                                  const std::string &key);

// Head + (RunLengthCode(text) + kClosingByte) enciphered with key.
std::string MakeLabRecord(const LabHead &head, const std::string &text, const std::string &key);

}  // namespace test
}  // namespace velmarix

#endif
