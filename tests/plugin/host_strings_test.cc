// The string conversions every binding uses, seen through the methods: a
// host without StringGetCString gives the methods empty texts, a host
// without REALBuildString gets null handles back, and the entry points are
// cached once found and looked up again while missing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/stand_in_host.h"

namespace {

using velmarix::host::Arg;

// The digest of zero input bytes in upper-case hex. RBSha1 gives it whenever the text it received
// was empty, so a match proves that "abc" never reached the hash.
const char *const kSha1OfNothing = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// A failed load is recorded without stopping the test, and the host is still returned. Each call
// builds a new host, so lookup counts do not carry over between tests.
std::unique_ptr<velmarix::host::StandInHost> LoadedHost(std::set<std::string> omit) {
    auto host = std::make_unique<velmarix::host::StandInHost>(
        velmarix::host::HostOptions{std::move(omit), false});
    std::string error;
    EXPECT_TRUE(host->Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    return host;
}

TEST(HostStrings, WithoutStringGetCStringMethodsSeeEmptyText) {
    auto host = LoadedHost({"StringGetCString"});
    const velmarix::host::CallResult sha1 = host->Call("RBSha1", {Arg::Str("abc"), Arg::Ref()});
    ASSERT_TRUE(sha1.ok) << sha1.error;
    EXPECT_EQ(sha1.result, 0);
    EXPECT_EQ(sha1.refs[0], kSha1OfNothing);
    // Starting the ByRef argument as "old" shows that the method overwrote it with empty text
    // rather than leaving it alone.
    EXPECT_EQ(host->Call("RBHexadecimal", {Arg::Str("abc"), Arg::Ref("old")}).refs[0], "");
}

TEST(HostStrings, NullHandleArgumentIsEmptyText) {
    auto host = LoadedHost({});
    EXPECT_EQ(host->Call("RBSha1", {Arg::NullStr(), Arg::Ref()}).refs[0], kSha1OfNothing);
    EXPECT_EQ(host->Call("RBHexadecimal", {Arg::NullStr(), Arg::Ref("old")}).refs[0], "");
}

TEST(HostStrings, WithoutREALBuildStringResultsAreNullHandles) {
    // The second set takes away reading as well as building strings, so the null results must not
    // depend on what the input text was.
    for (const auto &omit : {std::set<std::string>{"REALBuildString"},
                             std::set<std::string>{"REALBuildString", "StringGetCString"}}) {
        auto host = LoadedHost(omit);
        const velmarix::host::CallResult sha1 =
            host->Call("RBSha1", {Arg::Str("abc"), Arg::Ref("old")});
        // RBSha1 still answers 0 here, so the lost text shows only in the ByRef argument: nullopt
        // is a null handle, which is distinct from "".
        EXPECT_EQ(sha1.result, 0);
        EXPECT_EQ(sha1.refs[0], std::nullopt);
        EXPECT_EQ(host->Call("RBHexadecimal", {Arg::Str("abc"), Arg::Ref("old")}).refs[0],
                  std::nullopt);
        EXPECT_EQ(host->Call("RBGetX509Auth", {Arg::Ref("old")}).refs[0], std::nullopt);
        EXPECT_TRUE(host->Faults().empty());
    }
}

TEST(HostEntryCache, FoundOnceThenCached) {
    auto host = LoadedHost({});
    // Every call reads one string and builds another, so a count of 1 after three rounds means the
    // later calls used the stored addresses.
    for (int i = 0; i < 3; ++i) host->Call("RBHexadecimal", {Arg::Str("a"), Arg::Ref()});
    EXPECT_EQ(host->ResolveCount("StringGetCString"), 1);
    EXPECT_EQ(host->ResolveCount("REALBuildString"), 1);
}

TEST(HostEntryCache, MissingEntryPointIsLookedUpAgain) {
    auto host = LoadedHost({"StringGetCString"});
    EXPECT_EQ(host->Call("RBHexadecimal", {Arg::Str("a"), Arg::Ref()}).refs[0], "");
    EXPECT_EQ(host->Call("RBHexadecimal", {Arg::Str("a"), Arg::Ref()}).refs[0], "");
    // Two calls, two lookups: a failed lookup is not remembered. That is why the third call, made
    // once the host offers the entry point, gives "61", the hex of 'a'. The count is read first
    // because that call looks it up again.
    EXPECT_EQ(host->ResolveCount("StringGetCString"), 2);
    host->SetOmitted("StringGetCString", false);
    EXPECT_EQ(host->Call("RBHexadecimal", {Arg::Str("a"), Arg::Ref()}).refs[0], "61");
}

}  // namespace
