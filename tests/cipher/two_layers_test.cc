// Every allocation of the two-layer encipher and decipher, and of the
// armour codec, failed in turn: each answers success or -7, frees what it
// made (the sanitizer build sees leaks), and a layer that could not be made
// leaves its key file as it was.
#include "engine/cipher/two_layers.h"

#include <gtest/gtest.h>

#include "engine/cipher/armour_codec.h"
#include "engine/services/system_services.h"
#include "tests/cipher/key_fixture.h"
#include "tests/cipher/message_fixture.h"

namespace velmarix {
namespace {

using testing::Bytes;

// Services whose allocation number `failAt` (from 1) fails; 0: none fails.
class FailingServices : public WinSystemServices {
public:
    explicit FailingServices(int failAt) : failAt_(failAt) {}
    void *Allocate(int32_t count) override {
        ++made_;
        if (made_ == failAt_) return nullptr;
        return WinSystemServices::Allocate(count);
    }
    int made() const { return made_; }

private:
    int failAt_;
    int made_ = 0;
};

constexpr int32_t kYear = 2026;

TEST(TwoLayersAllocation, EachFailureAnswersNoMemory) {
    testing::FixedYear year(kYear);
    testing::KeyFolder keys;
    keys.WritePair("dupont", kYear);
    const Bytes data = testing::SeededBytes(1, 100);
    Bytes sealed;

    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingServices services(failAt);
        services.Initialize(0);
        const Bytes userBefore = keys.ReadKeyFile("dupont", kYear);
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        char masterComment[256], userComment[256];
        const StatusCode status =
            EncipherTwoLayers(&services, keys.Path().c_str(), "dupont", data.data(), 100, &out,
                              &outLength, masterComment, userComment, false);
        if (status == kOk) {
            EXPECT_GT(failAt, services.made()) << "a failed allocation went unnoticed";
            sealed.assign(out, out + outLength);
            void *raw = out;
            services.Free(&raw, outLength);
            break;
        }
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(out, nullptr);
        // The user key file moves only with a whole user layer.
        EXPECT_EQ(keys.ReadKeyFile("dupont", kYear), userBefore);
    }

    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingServices services(failAt);
        services.Initialize(0);
        services.SetKeyFolder(keys.Path().c_str());
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        const StatusCode status = DecipherTwoLayers(
            &services, sealed.data(), static_cast<uint32_t>(sealed.size()), &out, &outLength, false);
        if (status == kOk) {
            EXPECT_GT(failAt, services.made());
            EXPECT_EQ(Bytes(out, out + outLength), data);
            void *raw = out;
            services.Free(&raw, outLength);
            break;
        }
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(ArmourAllocation, EachFailureAnswersNoMemory) {
    const Bytes data = testing::SeededBytes(2, 50);
    const std::string text = testing::Armour(data);
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingServices services(failAt);
        services.Initialize(0);
        ArmourCodec codec;
        codec.SetServices(&services);
        char *armoured = nullptr;
        int32_t armouredLength = 0;
        const StatusCode encoded = codec.Encode(data.data(), 50, &armoured, &armouredLength);
        uint8_t *decoded = nullptr;
        uint32_t decodedLength = 0;
        const StatusCode decodedStatus = codec.Decode(
            text.data(), static_cast<int32_t>(text.size()), &decoded, &decodedLength);
        EXPECT_TRUE(encoded == kOk || encoded == kNoMemory) << encoded;
        EXPECT_TRUE(decodedStatus == kOk || decodedStatus == kNoMemory) << decodedStatus;
        if (encoded == kOk) {
            EXPECT_EQ(std::string(armoured, static_cast<size_t>(armouredLength)), text);
        }
        if (decodedStatus == kOk) {
            EXPECT_EQ(Bytes(decoded, decoded + decodedLength), data);
        }
        void *raw = armoured;
        services.Free(&raw, armouredLength);
        raw = decoded;
        services.Free(&raw, 0);
        if (encoded == kOk && decodedStatus == kOk) {
            EXPECT_GT(failAt, services.made());
            break;
        }
    }
}

}  // namespace
}  // namespace velmarix
