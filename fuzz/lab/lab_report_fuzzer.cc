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

#include "lab/lab_report.h"

namespace {

bool PhysicianText(const std::string &s) {
    for (const char c : s) {
        const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_' || c == ' ' || c == '-' ||
                          c == '.' || c == '?';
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
    const velmarix::StatusCode status = velmarix::ExtractLabReport(
        record.empty() ? nullptr : record.data(), static_cast<int32_t>(recordLength), key.c_str(),
        when, &report);
    if (recordLength < 255) {
        if (status != velmarix::kGeneralFailure || report.text != "before") std::abort();
        return 0;
    }
    if (status != velmarix::kOk) std::abort();
    if (report.text.compare(0, 11, "[En-t\x90te]\nE") != 0) std::abort();
    if (report.sender.size() > 40 || report.physician.size() > 40) std::abort();
    if (!PhysicianText(report.physician)) std::abort();
    if (report.text.find("\n[Texte]\n") == std::string::npos) std::abort();
    return 0;
}
