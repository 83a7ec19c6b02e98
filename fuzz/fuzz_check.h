// FUZZ_CHECK(cond, msg): a property a fuzz target holds for every input.
// When it does not hold the run stops with abort(), which libFuzzer reports
// as a crash and keeps the input for, after a line on standard error naming
// the property, why it matters and, in a corpus replay, the input file.
#ifndef VELMARIX_FUZZ_FUZZ_CHECK_H
#define VELMARIX_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace velmarix {
namespace fuzz {

// The input being replayed (set by the corpus replay), or null under
// libFuzzer, which names the input itself.
inline const char *gReplayedInput = nullptr;

[[noreturn]] inline void CheckFailed(const char *condition, const char *message, const char *file,
                                     int line) {
    std::fprintf(stderr, "%s:%d: FUZZ_CHECK(%s) failed: %s\n", file, line, condition, message);
    if (gReplayedInput != nullptr) std::fprintf(stderr, "input: %s\n", gReplayedInput);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
}  // namespace velmarix

#define FUZZ_CHECK(cond, msg)                                                         \
    do {                                                                              \
        if (!(cond)) ::velmarix::fuzz::CheckFailed(#cond, (msg), __FILE__, __LINE__); \
    } while (0)

#endif
