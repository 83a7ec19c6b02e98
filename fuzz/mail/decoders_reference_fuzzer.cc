// The mail decoders' fast paths against their byte-at-a-time references on
// arbitrary text: Base64Decode from the state and into the capacity the
// first bytes say (answer, bytes, errors and every state field; nothing
// written past the capacity), a whole body decoded in one piece, through
// Base64DecodeBody and piece by piece, and quoted-printable decoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mail/mime_primitives.h"
#include "tests/mail/mime_decoder_references.h"

namespace {

using velmarix::mail::Base64DecodeState;

constexpr uint8_t kGuard = 0xA5;

class Appender final : public velmarix::mail::PieceSink {
public:
    bool Take(const uint8_t *bytes, size_t size) override {
        FUZZ_CHECK(size != 0 && size <= velmarix::mail::kBase64PieceBuffer,
                   "a piece is empty or too big");
        whole.append(reinterpret_cast<const char *>(bytes), size);
        return true;
    }
    std::string whole;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 4, size - 4);
    Base64DecodeState start;
    start.phase = static_cast<int16_t>(data[0] & 3);
    start.pendingPads = (data[0] >> 2) & 3;
    start.partial = data[1];
    start.spare = data[2];
    // Room for everything, or the capacity the fourth byte says.
    const int64_t capacity = data[3] == 0xFF ? static_cast<int64_t>(text.size()) : data[3];

    std::vector<uint8_t> fast(static_cast<size_t>(capacity) + 16, kGuard), slow(fast);
    Base64DecodeState fastState = start, slowState = start;
    int64_t fastRoom = capacity, slowRoom = capacity;
    int32_t fastErrors = -1, slowErrors = -1;
    const int16_t fastStatus =
        velmarix::mail::Base64Decode(text.data(), static_cast<int64_t>(text.size()), fast.data(),
                                     &fastRoom, &fastState, &fastErrors);
    const int16_t slowStatus = velmarix::test::ReferenceBase64Decode(text, slow.data(), &slowRoom,
                                                                     &slowState, &slowErrors);
    FUZZ_CHECK(fastStatus == slowStatus && fastRoom == slowRoom && fastErrors == slowErrors &&
                   fast == slow,
               "the decoder and its reference differ");
    FUZZ_CHECK(
        fastState.phase == slowState.phase && fastState.pendingPads == slowState.pendingPads &&
            fastState.partial == slowState.partial &&
            fastState.errorTotal == slowState.errorTotal && fastState.spare == slowState.spare,
        "the decoder's state and its reference's differ");

    int32_t referenceErrors = 0;
    const std::string body = velmarix::test::ReferenceBody(text, &referenceErrors);
    std::string decoded;
    FUZZ_CHECK(
        velmarix::mail::Base64DecodeBody(text, &decoded) == referenceErrors && decoded == body,
        "the body and its reference differ");
    Appender pieces;
    int32_t pieceErrors = -1;
    FUZZ_CHECK(velmarix::mail::Base64DecodeInPieces(text, &pieces, &pieceErrors) &&
                   pieceErrors == referenceErrors && pieces.whole == body,
               "the body in pieces and its reference differ");

    std::string quoted;
    velmarix::mail::QuotedPrintableDecode(text, &quoted);
    FUZZ_CHECK(quoted == velmarix::test::ReferenceQuotedPrintable(text),
               "quoted-printable and its reference differ");
    return 0;
}
