// Running a piece of work in a forked child under a fault the parent cannot
// suffer itself: a file-size limit (RLIMIT_FSIZE) that makes every write
// past it fail. The test process runs as root in CI, where permission bits
// do not stop a write, so a small limit is the way to make writes fail on
// an ordinary folder.
#ifndef VELMARIX_TESTS_RELIABILITY_FAULT_CHILD_H
#define VELMARIX_TESTS_RELIABILITY_FAULT_CHILD_H

#include <cstdint>
#include <functional>
#include <optional>

namespace velmarix {
namespace test {

// Forks; the child ignores SIGXFSZ (so a write past the limit fails with
// EFBIG instead of killing it), sets its file-size limit to `limit` bytes,
// runs work and sends back its status. Answers that status, or nullopt when
// the child did not report one (it crashed or was killed).
std::optional<int32_t> StatusUnderFileSizeLimit(uint64_t limit,
                                                const std::function<int32_t()> &work);

}  // namespace test
}  // namespace velmarix

#endif
