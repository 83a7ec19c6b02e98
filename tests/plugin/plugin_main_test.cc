// Loading the plug-in: its one export, and hosts that lack entry points the
// library needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

using velmarix::host::Arg;

#ifndef _WIN32
// On Windows the DLL's export table is checked with the cross objdump
// (tests/windows/check-pe-file), outside the program under test.
std::vector<std::string> DefinedDynamicSymbols(const std::string &library) {
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> names;
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (!words.empty()) names.push_back(words.back());
    }
    EXPECT_EQ(pclose(pipe), 0) << "nm failed";
    return names;
}

TEST(PluginExports, ExactlyOneSymbol) {
    EXPECT_EQ(DefinedDynamicSymbols(VELMARIX_TEST_PLUGIN_PATH),
              std::vector<std::string>{"REALPluginMain"});
}
#endif

// A host that lacks a required entry point must not crash the library:
// loading still succeeds and what can be done is done.
TEST(PluginLoad, HostWithoutRequiredEntryPoints) {
    const std::set<std::string> required = {"RegisterPluginVersion", "PluginRegisterMethod",
                                            "PluginRegisterControl", "GetEventInstance"};
    for (const std::string &missing : required) {
        SCOPED_TRACE(missing);
        velmarix::host::StandInHost host(velmarix::host::HostOptions{{missing}, false});
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
        EXPECT_EQ(host.Version(), missing == "RegisterPluginVersion" ? -1 : 6);
        bool anyMethod = false, anyControl = false;
        for (const velmarix::host::Registration &r : host.Registrations()) {
            (r.kind == velmarix::host::Registration::Method ? anyMethod : anyControl) = true;
        }
        EXPECT_EQ(anyMethod, missing != "PluginRegisterMethod");
        if (missing == "PluginRegisterMethod") {
            EXPECT_FALSE(host.FindMethod("RBSha1"));
        }
        if (missing == "PluginRegisterControl") {
            EXPECT_FALSE(anyControl);
        }
        EXPECT_TRUE(host.Faults().empty());
    }
}

// GetEventInstance is required, but a host without it gets no call through
// a null address: MakeRed only changes the colour.
TEST(PluginLoad, HostWithoutGetEventInstanceRaisesNoEvent) {
    velmarix::host::StandInHost host(velmarix::host::HostOptions{{"GetEventInstance"}, false});
    std::string error;
    ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    velmarix::host::BoxInstance *box = host.CreateControl("Box", 20, 20);
    ASSERT_NE(box, nullptr);
    box->SetActionHandler(true);
    box->MakeRed();
    EXPECT_EQ(box->Color(), 0xFF0000);
    EXPECT_TRUE(box->ActionCalls().empty());
}

TEST(PluginLoad, HostOfferingNothing) {
    velmarix::host::HostOptions options;
    options.omit = {"RegisterPluginVersion", "PluginRegisterMethod", "PluginRegisterControl",
                    "StringGetCString",      "REALBuildString",      "REALinRuntime",
                    "GetEventInstance",      "GetControlBounds",     "REALGetControlGraphics",
                    "REALGraphicsDC",        "ctlPosSetter"};
    velmarix::host::StandInHost host(options);
    std::string error;
    ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    EXPECT_EQ(host.Version(), -1);
    EXPECT_TRUE(host.Registrations().empty());
}

// Several hosts in one process each get their own copy of the library, with
// their own entry points: one host's missing entry point is not another's.
TEST(PluginLoad, HostsDoNotShareEntryPoints) {
    velmarix::host::StandInHost full;
    velmarix::host::StandInHost bare(velmarix::host::HostOptions{{"StringGetCString"}, false});
    std::string error;
    ASSERT_TRUE(full.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    ASSERT_TRUE(bare.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(full.Call("RBHexadecimal", {Arg::Str("A"), Arg::Ref()}).refs[0], "41");
        EXPECT_EQ(bare.Call("RBHexadecimal", {Arg::Str("A"), Arg::Ref()}).refs[0], "");
    }
}

TEST(PluginLoad, MissingFileIsAnError) {
    velmarix::host::StandInHost host;
    std::string error;
    EXPECT_FALSE(host.Load("/nonexistent/velmarixRB.so", &error));
    EXPECT_NE(error.find("/nonexistent/velmarixRB.so"), std::string::npos) << error;
}

}  // namespace
