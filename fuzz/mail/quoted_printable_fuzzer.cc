// QuotedPrintableDecode of arbitrary text: the output is never longer than
// the input, and text without "=" comes out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/mime_primitives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string out;
    velmarix::mail::QuotedPrintableDecode(text, &out);
    FUZZ_CHECK(out.size() <= size, "the output is longer than the input");
    FUZZ_CHECK(text.find('=') != std::string_view::npos || out == text,
               "text without \"=\" changed");
    return 0;
}
