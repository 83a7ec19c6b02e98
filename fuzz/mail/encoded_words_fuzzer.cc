// DecodeEncodedWords of arbitrary text, then FoldUtf8 of the result. The
// decoded text is never longer than the input and holds no zero byte; the
// folded text is never longer than what it folds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string decoded;
    const velmarix::mail::CharsetKind kind = velmarix::mail::DecodeEncodedWords(text, &decoded);
    FUZZ_CHECK(kind >= velmarix::mail::kCharsetNone && kind <= velmarix::mail::kCharsetUtf8,
               "no known charset kind");
    FUZZ_CHECK(decoded.size() <= size && decoded.find('\0') == std::string::npos,
               "decoded text too long or with a zero byte");
    const std::string folded = velmarix::mail::FoldUtf8(decoded);
    FUZZ_CHECK(folded.size() <= decoded.size(), "folded text longer than what it folds");
    return 0;
}
