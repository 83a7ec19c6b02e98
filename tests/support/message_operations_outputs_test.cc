// DecryptMessageParam needs both of its outputs: with either one null it
// answers -1 and writes nothing, before it looks at the message.
#include "engine/cipher/message_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

TEST(DecryptMessageParamOutputs, OneNullOutputAnswersMinusOneAndWritesNothing) {
    test::TempFolder keys("keys");
    const std::string folder = keys.path() + "/";
    // With both outputs this message is refused for what it is, not as -1.
    const char *message = "no armoured block here";
    char *text = nullptr;
    char *block = nullptr;
    const StatusCode both = DecryptMessageParam(message, &text, folder.c_str(), &block);
    EXPECT_NE(both, kGeneralFailure);
    ReleaseText(text);
    ReleaseText(block);

    char untouched[] = "caller's";
    char *kept = untouched;
    EXPECT_EQ(DecryptMessageParam(message, nullptr, folder.c_str(), &kept), kGeneralFailure);
    EXPECT_EQ(kept, untouched);
    EXPECT_EQ(DecryptMessageParam(message, &kept, folder.c_str(), nullptr), kGeneralFailure);
    EXPECT_EQ(kept, untouched);
    EXPECT_STREQ(untouched, "caller's");
}

}  // namespace
}  // namespace velmarix
