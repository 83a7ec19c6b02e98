// Every allocation of the two-layer encipher and decipher, and of the
// armour codec, failed in turn: each answers success or -7, gives back
// every block it took, and a layer that could not be made leaves its key
// file as it was.
#include "engine/cipher/two_layers.h"

#include <gtest/gtest.h>

#include "engine/cipher/armour_codec.h"
#include "engine/services/system_services.h"
#include "tests/cipher/message_fixture.h"
#include "tests/support/failing_services.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::EachAllocationRefused;
using test::FailingServices;

constexpr int32_t kYear = 2026;

TEST(TwoLayersAllocation, EachFailureAnswersNoMemory) {
    test::FixedYear year(kYear);
    test::KeyFolder keys;
    keys.WritePair("dupont", kYear);
    const Bytes data = test::SeededBytes(1, 100);
    // Filled by the run in which enciphering succeeds, and read by all the decipher runs below.
    // The two parts must keep this order.
    Bytes sealed;

    EachAllocationRefused([&](FailingServices &services) {
        // Read again in each run, as the key file to compare with is the one this run started
        // from.
        const Bytes userBefore = keys.ReadKeyFile("dupont", kYear);
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        char masterComment[256], userComment[256];
        const StatusCode status =
            EncipherTwoLayers(&services, keys.Path().c_str(), "dupont", data.data(), 100, &out,
                              &outLength, masterComment, userComment, false);
        if (status == kOk) {
            // Success is allowed only when no allocation was refused; otherwise a failure inside
            // was swallowed.
            EXPECT_FALSE(services.Refused()) << "a failed allocation went unnoticed";
            sealed.assign(out, out + outLength);
            void *raw = out;
            services.Free(&raw, outLength);
            return;
        }
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(out, nullptr);
        // The user key file moves only with a whole user layer.
        EXPECT_EQ(keys.ReadKeyFile("dupont", kYear), userBefore);
    });

    EachAllocationRefused([&](FailingServices &services) {
        // Each run is handed its services as an argument, so the key folder has to be set inside
        // the run and not once outside.
        services.SetKeyFolder(keys.Path().c_str());
        uint8_t *out = nullptr;
        int32_t outLength = 0;
        const StatusCode status =
            DecipherTwoLayers(&services, sealed.data(), static_cast<uint32_t>(sealed.size()), &out,
                              &outLength, false);
        if (status == kOk) {
            EXPECT_FALSE(services.Refused());
            EXPECT_EQ(Bytes(out, out + outLength), data);
            void *raw = out;
            services.Free(&raw, outLength);
            return;
        }
        EXPECT_EQ(status, kNoMemory);
        // A failure must not leave a half-made plaintext with the caller, who would not know to
        // free it.
        EXPECT_EQ(out, nullptr);
    });
}

TEST(ArmourAllocation, EachFailureAnswersNoMemory) {
    const Bytes data = test::SeededBytes(2, 50);
    // The reference text is made outside the runs with services of its own, so the refusals do not
    // touch it.
    const std::string text = test::Armour(data);
    EachAllocationRefused([&](FailingServices &services) {
        ArmourCodec codec;
        codec.SetServices(&services);
        char *armoured = nullptr;
        int32_t armouredLength = 0;
        // One run covers both directions, and one may fail while the other succeeds. Each status
        // is therefore checked on its own, and results are compared only for the side that
        // succeeded.
        const StatusCode encoded = codec.Encode(data.data(), 50, &armoured, &armouredLength);
        uint8_t *decoded = nullptr;
        uint32_t decodedLength = 0;
        const StatusCode decodedStatus =
            codec.Decode(text.data(), static_cast<int32_t>(text.size()), &decoded, &decodedLength);
        EXPECT_TRUE(encoded == kOk || encoded == kNoMemory) << encoded;
        EXPECT_TRUE(decodedStatus == kOk || decodedStatus == kNoMemory) << decodedStatus;
        if (encoded == kOk) {
            EXPECT_EQ(std::string(armoured, static_cast<size_t>(armouredLength)), text);
        }
        if (decodedStatus == kOk) {
            EXPECT_EQ(Bytes(decoded, decoded + decodedLength), data);
        }
        // Freed whatever the statuses were: both pointers start as null, so a failed side passes
        // null or what the codec left there.
        void *raw = armoured;
        services.Free(&raw, armouredLength);
        raw = decoded;
        services.Free(&raw, 0);
        // Only when both sides succeeded must nothing have been refused; if one failed, a refusal
        // is what is expected.
        if (encoded == kOk && decodedStatus == kOk) {
            EXPECT_FALSE(services.Refused());
        }
    });
}

}  // namespace
}  // namespace velmarix
