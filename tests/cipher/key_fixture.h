// The key fixture under its old name and namespace, for the tests not yet
// moved to tests/support/key_fixture.h (those of tests/attachment); goes
// once the last of them has moved.
#ifndef VELMARIX_TESTS_KEY_FIXTURE_H
#define VELMARIX_TESTS_KEY_FIXTURE_H

#include "tests/support/key_fixture.h"

namespace velmarix {
namespace testing {

using test::Bytes;
using test::CurrentYear;
using test::HeaderBytes;
using test::KeyFileFields;
using test::KeyFolder;
using test::ParseHeader;
using test::ReadFileBytes;
using test::SeededBytes;
using test::WriteFileBytes;

}  // namespace testing
}  // namespace velmarix

#endif
