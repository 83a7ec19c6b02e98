// Base64Decode of arbitrary text in two calls, split where the first byte
// says, into a buffer of the capacity the second byte says: nothing may be
// written past the capacity, an overflow leaves the state alone, and when
// both calls fit they give what one call gives, with the same errors. Then
// the text itself, encoded and decoded again, must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mail/mime_primitives.h"

namespace {

using velmarix::mail::Base64Decode;
using velmarix::mail::Base64DecodeState;

constexpr uint8_t kGuard = 0xA5;

bool SameState(const Base64DecodeState &a, const Base64DecodeState &b) {
    return a.phase == b.phase && a.errorTotal == b.errorTotal && a.pendingPads == b.pendingPads &&
           a.partial == b.partial && a.spare == b.spare;
}

void CheckGuard(const std::vector<uint8_t> &out, int64_t capacity) {
    for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) {
        FUZZ_CHECK(out[i] == kGuard, "a byte was written past the capacity");
    }
}

// Decodes text[0, length) into out at `at`, with `room` bytes left there.
// Answers the decoder's result; on success *room holds the bytes produced.
int16_t DecodeStep(std::string_view text, std::vector<uint8_t> *out, int64_t at, int64_t *room,
                   Base64DecodeState *state) {
    const Base64DecodeState before = *state;
    int32_t errors = -1;
    const int16_t r = Base64Decode(text.data(), static_cast<int64_t>(text.size()), out->data() + at,
                                   room, state, &errors);
    FUZZ_CHECK(r == 0 || SameState(before, *state), "an overflow changed the state");
    FUZZ_CHECK(r != 0 || state->errorTotal == before.errorTotal + errors,
               "the error total is not the errors added");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);
    const size_t split = 1 + data[0] % text.size();  // the first call gets at least one byte
    const int64_t capacity = data[1];

    std::string whole;
    const int32_t wholeErrors = velmarix::mail::Base64DecodeBody(text, &whole);

    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 16, kGuard);
    Base64DecodeState state;
    int64_t room = capacity;
    const int16_t first = DecodeStep(text.substr(0, split), &out, 0, &room, &state);
    CheckGuard(out, capacity);
    if (first == 0 && split < text.size()) {
        const int64_t produced = room;
        room = capacity - produced;
        const int16_t second = DecodeStep(text.substr(split), &out, produced, &room, &state);
        CheckGuard(out, capacity);
        if (second == 0) {
            FUZZ_CHECK(produced + room == static_cast<int64_t>(whole.size()),
                       "two calls gave another length");
            FUZZ_CHECK(std::memcmp(out.data(), whole.data(), whole.size()) == 0,
                       "two calls gave other bytes");
            FUZZ_CHECK(state.errorTotal == wholeErrors, "two calls gave other errors");
        }
    } else if (first == 0) {
        FUZZ_CHECK(room == static_cast<int64_t>(whole.size()) &&
                       std::memcmp(out.data(), whole.data(), whole.size()) == 0,
                   "one call that fits gave other bytes");
    }

    std::string encoded(((text.size() + 2) / 3) * 4, '\0');
    int64_t needed = 0;
    FUZZ_CHECK(velmarix::mail::Base64Encode(reinterpret_cast<const uint8_t *>(text.data()),
                                            static_cast<int64_t>(text.size()), &encoded[0],
                                            static_cast<int64_t>(encoded.size()), &needed) == 0 &&
                   needed == static_cast<int64_t>(encoded.size()),
               "the text does not encode into the size asked for");
    std::string back;
    FUZZ_CHECK(velmarix::mail::Base64DecodeBody(encoded, &back) == 0 && back == text,
               "the encoded text does not decode back");
    return 0;
}
