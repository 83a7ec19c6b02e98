/*
 * Assembles a record in layers: the text is run-length coded, the closing byte is added, the
 * result is enciphered, and the plain head goes in front. The order matters, since enciphering
 * first would break up the runs. MakeRecordFromPayload skips the coding, so a caller can supply a
 * payload that RunLengthCode would not produce.
 */
#include "tests/lab_report/lab_record_maker.h"

namespace velmarix {
namespace test {
namespace {

constexpr size_t kFieldLength = 40;
// Brings the head to 256 bytes: 3 * 40 + 2 + 134.
constexpr size_t kUnusedLength = 134;
constexpr char kEscape = 0x02;
constexpr size_t kShortestRun = 4;
// The count has to fit in one byte, so 300 equal bytes become escapes of 255 and 45.
constexpr size_t kLongestRun = 255;

std::string Padded(const std::string &s, size_t width) {
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}

}  // namespace

std::string MakeHead(const LabHead &head) {
    std::string out = Padded(head.sender, kFieldLength) + Padded(head.practice, kFieldLength) +
                      Padded(head.physician, kFieldLength) + Padded(head.charset, 2);
    out.append(kUnusedLength, head.unused);
    return out;
}

std::string RunLengthCode(const std::string &text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        size_t run = 1;
        while (i + run < text.size() && text[i + run] == c && run < kLongestRun) ++run;
        // Zero bytes are copied as they are, however long the run.
        if (c != '\0' && (c == kEscape || run >= kShortestRun)) {
            out += kEscape;
            out += c;
            out += static_cast<char>(run);
        } else {
            out.append(run, c);
        }
        i += run;
    }
    return out;
}

std::string XorWithKey(std::string bytes, const std::string &key) {
    // Also keeps the modulo below from dividing by zero.
    if (key.empty()) return bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    }
    return bytes;
}

std::string MakeRecordFromPayload(const LabHead &head, const std::string &codedPayload,
                                  const std::string &key) {
    return MakeHead(head) + XorWithKey(codedPayload, key);
}

std::string MakeLabRecord(const LabHead &head, const std::string &text, const std::string &key) {
    return MakeRecordFromPayload(head, RunLengthCode(text) + kClosingByte, key);
}

}  // namespace test
}  // namespace velmarix
