// The armour codec on the engine's own services, for the codec's tests:
// Encode (which must succeed) and Decode, each handing back what the codec
// handed out and freeing its block again.
#ifndef VELMARIX_TESTS_CIPHER_ARMOUR_FIXTURE_H
#define VELMARIX_TESTS_CIPHER_ARMOUR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cipher/armour_codec.h"
#include "engine/services/system_services.h"
#include "status/status_codes.h"

namespace velmarix {
namespace test {

// What one Decode handed out.
struct Decoded {
    StatusCode status;
    bool handedOut;
    std::vector<uint8_t> block;  // the declared bytes and the three after them
    uint32_t length = 0;         // *outLength: the declared length once 16 symbols are there
};

class ArmourFixture : public ::testing::Test {
protected:
    void SetUp() override {
        services_.Initialize(0);
        codec_.SetServices(&services_);
    }

    std::string Encode(const std::vector<uint8_t> &data) {
        char *text = nullptr;
        int32_t length = 0;
        EXPECT_EQ(codec_.Encode(data.data(), static_cast<uint32_t>(data.size()), &text, &length),
                  kOk);
        std::string out(text, static_cast<size_t>(length));
        void *raw = text;
        services_.Free(&raw, length);
        return out;
    }

    Decoded Decode(const std::string &text) {
        uint8_t *block = nullptr;
        uint32_t length = 0;
        Decoded d;
        d.status = codec_.Decode(text.data(), static_cast<int32_t>(text.size()), &block, &length);
        d.handedOut = block != nullptr;
        d.length = length;
        if (block != nullptr) d.block.assign(block, block + length + 3);
        void *raw = block;
        services_.Free(&raw, static_cast<int32_t>(length) + 3);
        return d;
    }

    WinSystemServices services_;
    ArmourCodec codec_;
};

}  // namespace test
}  // namespace velmarix

#endif
