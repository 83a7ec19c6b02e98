// ExtractLabReport of arbitrary records and keys. Input: one byte giving the
// key's length (0 to 127, so keys over 99 bytes are tried), the key, then the
// record. The record is copied into a block of exactly its size, so a read
// past it is caught. Aborts when a result breaks the reader's contract.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lab/lab_report.h"

namespace {

bool PhysicianText(const std::string &s) {
    for (const char c : s) {
        const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_' || c == ' ' || c == '-' || c == '.' ||
                          c == '?';
        if (!kept) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t keyLength = std::min<size_t>(data[0] % 128, size - 1);
    const std::string key(reinterpret_cast<const char *>(data + 1), keyLength);
    const size_t recordLength = size - 1 - keyLength;
    if (recordLength > static_cast<size_t>(INT32_MAX)) return 0;
    std::vector<uint8_t> record(data + 1 + keyLength, data + size);

    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 2;
    when.tm_mday = 7;
    velmarix::LabReport report{"before", "s", "p"};
    const velmarix::StatusCode status =
        velmarix::ExtractLabReport(record.empty() ? nullptr : record.data(),
                                   static_cast<int32_t>(recordLength), key.c_str(), when, &report);
    if (recordLength < 255) {
        FUZZ_CHECK(status == velmarix::kGeneralFailure && report.text == "before",
                   "a short record was not refused untouched");
        return 0;
    }
    FUZZ_CHECK(status == velmarix::kOk, "a whole record was refused");
    FUZZ_CHECK(report.text.compare(0, 11, "[En-t\x90te]\nE") == 0,
               "the text does not begin with its header");
    FUZZ_CHECK(report.sender.size() <= 40 && report.physician.size() <= 40,
               "a name longer than 40 bytes");
    FUZZ_CHECK(PhysicianText(report.physician), "the physician is not text");
    FUZZ_CHECK(report.text.find("\n[Texte]\n") != std::string::npos,
               "the text has no text section");
    return 0;
}
