// What an operation left of a key file, judged from its bytes before and
// after: untouched, advanced by exactly one layer, or anything else (torn,
// advanced by the wrong amount, other bytes changed).
#ifndef VELMARIX_TESTS_RELIABILITY_KEY_FILE_STATE_H
#define VELMARIX_TESTS_RELIABILITY_KEY_FILE_STATE_H

#include <cstdint>
#include <ostream>

#include "tests/support/key_fixture.h"

namespace velmarix {
namespace test {

enum class KeyFileChange { kUnchanged, kAdvanced, kOther };

// kAdvanced: `after` is `before` with the position moved on by layerLength
// modulo the key length and the message count one more, nothing else.
KeyFileChange ChangeOf(const Bytes &before, const Bytes &after, int64_t layerLength);

std::ostream &operator<<(std::ostream &out, KeyFileChange change);

}  // namespace test
}  // namespace velmarix

#endif
