// The placeholder methods, called through the stand-in host: their fixed
// results and what they do (and do not do) to their ByRef strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

using velmarix::host::Arg;

// Loads the plugin anew for each test, and a failed load stops the test before any call. The check
// for faults runs after the calls, so it covers all of them.
class PlaceholderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }
    void TearDown() override { EXPECT_TRUE(host.Faults().empty()); }
    velmarix::host::StandInHost host;
};

struct Case {
    const char *method;
    std::vector<Arg> args;
    std::optional<int32_t> result;  // nullopt: the method returns nothing
    // The ByRef strings after the call, in order.
    std::vector<std::optional<std::string>> refs;
};

TEST_F(PlaceholderTest, FixedResultsAndByRefHandling) {
    // Only its address is used, as the folder argument. It is declared before the table because
    // the arguments hold that address during the calls.
    int folder = 0;
    // Two treatments of ByRef strings are told apart. RBSignMem and RBGetEIMSFromDest leave them
    // alone, so "kept" stays and a null stays null. RBGetX509Auth and the two Mac and Windows
    // methods set them to an empty string, even from null; the text passed in is not converted.
    const std::vector<Case> cases = {
        {"RBSignInit", {}, -999, {}},
        {"RBSignKill", {}, 0, {}},
        {"RBSignMem",
         {Arg::Str("data"), Arg::Ref("kept"), Arg::Str("id"), Arg::Int(3), Arg::Str("code")},
         -1,
         {"kept"}},
        {"RBSignMem",
         {Arg::Str("data"), Arg::NullRef(), Arg::Str("id"), Arg::Int(3), Arg::Str("code")},
         -1,
         {std::nullopt}},
        {"RBGetX509Auth", {Arg::Ref("old")}, 0, {""}},
        {"RBGetX509Auth", {Arg::NullRef()}, 0, {""}},
        {"RBAuth", {Arg::Str("0A0B"), Arg::Str("1234")}, -1, {}},
        {"RBMacToWin", {Arg::Str("caf\x8E"), Arg::Ref("old")}, std::nullopt, {""}},
        {"RBWinToMac", {Arg::Str("caf\xE9"), Arg::Ref("old")}, std::nullopt, {""}},
        {"RBAppendToFile", {Arg::Folder(&folder), Arg::Str("line")}, -1, {}},
        {"RBGetEIMSFromDest",
         {Arg::Folder(&folder), Arg::Ref("from"), Arg::Ref("dest")},
         -1,
         {"from", "dest"}},
        {"RBWriteCryptedFile", {Arg::Str("d"), Arg::Str("f"), Arg::Str("t")}, -1, {}},
        {"RBWriteCryptedFile2",
         {Arg::Str("u"), Arg::Str("r"), Arg::Str("d"), Arg::Str("f"), Arg::Str("t")},
         -1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        const velmarix::host::CallResult r = host.Call(c.method, c.args);
        // Ends the test at the first call that fails, because its result and strings would mean
        // nothing.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.hasResult, c.result.has_value());
        // A method without a result has no number to compare; the line above has already checked
        // that it returned none.
        if (c.result) {
            EXPECT_EQ(r.result, *c.result);
        }
        // Compares count, order and content at once, and a null string differs from an empty one.
        EXPECT_EQ(r.refs, c.refs);
    }
}

}  // namespace
