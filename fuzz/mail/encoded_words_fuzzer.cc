// DecodeEncodedWords of arbitrary text, then FoldUtf8 of the result. The
// decoded text is never longer than the input and holds no zero byte; the
// folded text is never longer than what it folds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string decoded;
    const velmarix::mail::CharsetKind kind = velmarix::mail::DecodeEncodedWords(text, &decoded);
    if (kind < velmarix::mail::kCharsetNone || kind > velmarix::mail::kCharsetUtf8) std::abort();
    if (decoded.size() > size || decoded.find('\0') != std::string::npos) std::abort();
    const std::string folded = velmarix::mail::FoldUtf8(decoded);
    if (folded.size() > decoded.size()) std::abort();
    return 0;
}
