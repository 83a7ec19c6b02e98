// The "box" command of the tool, run as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_folder.h"

namespace {

// Runs the box command in a new temporary folder per call and compares its exit code and printed
// text. Tool fills a ToolRun, joining both output streams so that a failure message shows
// everything the command said.
struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output, then standard error
};

ToolRun Tool(const std::string &arguments) {
    velmarix::test::TempFolder folder("box");
    const velmarix::test::Outcome r = velmarix::test::RunVelmarix(folder.path(), arguments);
    return {r.exitCode, r.out + r.err};
}

TEST(BoxCommand, PrintsTheSquareAndTheResizeRequest) {
    // The side is 4, the smaller dimension, so the control asks for width 4 in place of 6.
    const ToolRun run = Tool("box --width 6 --height 4 --color 336699 --runtime");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "Box 6 x 4, colour 336699\n"
              "  ####..\n"
              "  ##o#..\n"
              "  #o##..\n"
              "  ####..\n"
              "the control asked the host for a new width: ctlPosSetter(2, 4)\n");
}

TEST(BoxCommand, DevelopmentEnvironmentAsksForNoResize) {
    const ToolRun run = Tool("box --width 3 --height 5");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // With side 3 the only interior pixel lies on the diagonal, so no fill shows; the two extra
    // rows stay white.
    EXPECT_NE(run.output.find("  ###\n  ###\n  ###\n  ...\n  ...\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("asked the host for no new size"), std::string::npos) << run.output;
}

TEST(BoxCommand, RefusesBadOptions) {
    for (const char *arguments :
         {"box --color 12345G", "box --color 1234567", "box --width 81", "box --height -1"}) {
        // Exit code 1 alone would not show when the option was refused; the missing "Box " heading
        // proves that no picture was started.
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments << ": " << run.output;
        EXPECT_EQ(run.output.find("Box "), std::string::npos) << arguments;
    }
}

}  // namespace
