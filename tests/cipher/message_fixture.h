// Mailed messages made and taken apart outside the message operations, for
// cases those operations never produce (a plaintext without recipients
// block, a damaged layer) and for reading a message's layers.
#ifndef VELMARIX_TESTS_MESSAGE_FIXTURE_H
#define VELMARIX_TESTS_MESSAGE_FIXTURE_H

#include <string>

#include "tests/support/key_fixture.h"

namespace velmarix {
namespace test {

// The armoured block of bytes, as the armour encoder writes it.
std::string Armour(const Bytes &bytes);
// The bytes of the first armoured block of text (empty when it does not decode).
Bytes Unarmour(const std::string &text);
// The mailed text with one symbol of its armoured block's data changed:
// the block still frames and decodes, and its check value fails.
std::string DamagedBlock(const std::string &text);
// Both layers over plain with the user's key of the current year, armoured.
std::string SealPlaintext(const std::string &plain, const std::string &keyFolder,
                          const std::string &user = "dupont");
// The plaintext of a mailed message, both layers removed, as enciphered.
Bytes OpenPlaintext(const std::string &text, const std::string &keyFolder);

// Pins the engine's clock to the middle of a year while it lives.
class FixedYear {
public:
    explicit FixedYear(int year);
    ~FixedYear();
    FixedYear(const FixedYear &) = delete;
    FixedYear &operator=(const FixedYear &) = delete;
};

}  // namespace test
}  // namespace velmarix

#endif
