// The tool leaves without running its destructors once standard output is
// checked: what they would have cleaned up must be gone all the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The demo makes a workspace (key files, a mail split, attachments) and
// scratch folders under the temporary folder; none outlives the run.
TEST(ToolExit, DemoLeavesNothingInTheTemporaryFolder) {
    velmarix::test::TempFolder scratch("cli");
    const fs::path temp = fs::path(scratch.path()) / "tmp";
    ASSERT_TRUE(fs::create_directory(temp));
    velmarix::test::RunOptions options;
    options.environment = "TMPDIR='" + temp.string() + "'";
    const velmarix::test::Outcome demo =
        velmarix::test::RunVelmarix(scratch.path(), "demo", {}, options);
    EXPECT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_NE(demo.out.find("sections ran as expected"), std::string::npos);
    for (const fs::directory_entry &left : fs::directory_iterator(temp)) {
        ADD_FAILURE() << "left behind: " << left.path();
    }
}

}  // namespace
