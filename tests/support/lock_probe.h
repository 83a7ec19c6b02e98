// Whether another open file description could take a key file's lock right
// now, for tests of the lock the engine holds across a read-modify-write.
#ifndef VELMARIX_TESTS_SUPPORT_LOCK_PROBE_H
#define VELMARIX_TESTS_SUPPORT_LOCK_PROBE_H

#include <string>

namespace velmarix {
namespace test {

bool OthersCanLock(const std::string &path);

}  // namespace test
}  // namespace velmarix

#endif
