// The attachment commands as a client: attach, list, extract and translate
// run on real files, and their failures, checking output and exit code.
#include <gtest/gtest.h>

#include <string>

#include "tests/attachment/attachment_fixture.h"
#include "tests/cli/cli_runner.h"

namespace {

using velmarix::testing::AttachmentWorkspace;
using velmarix::testing::ReadText;
using velmarix::testing::TempFolder;

using vtest::Outcome;

class AttachmentCommands : public ::testing::Test {
protected:
    Outcome Velmarix(const std::string &arguments) {
        return vtest::RunVelmarix(ws.work.Path(), arguments);
    }
    std::string Keys() const { return "--keys '" + ws.keys.Path() + "' "; }

    AttachmentWorkspace ws;
};

TEST_F(AttachmentCommands, AttachListExtractTranslate) {
    std::string report;
    while (report.size() < 9000) report += "Glycemie 0,92 g/l\r\n";
    ws.Source("report.txt", report);
    ws.Source("b.bin", std::string("\x01\x00\x02", 3));
    Outcome r = Velmarix("attach " + Keys() +
                         "--user dupont --to 'dr@cabinet.test' --compress -o out.vmz "
                         "report.txt b.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = Velmarix("list " + Keys() + "out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "user name: dupont\nrecipients: dr@cabinet.test\nformat: 2 (LZO compressed)\n"
              "files: 2\n  report.txt  9006 bytes\n  b.bin  3 bytes\n");
    EXPECT_EQ(ws.work.Entries(),
              (std::vector<std::string>{"b.bin", "out.vmz", "report.txt"}))
        << "list writes no file";

    r = Velmarix("extract " + Keys() + "-o first out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2 file(s) written to first/:\n  report.txt  9006 bytes\n  b.bin  3 bytes\n");
    EXPECT_EQ(ReadText(ws.work / "first/report.txt"), report);

    r = Velmarix("translate " + Keys() + "--user martin -o martin.vmz out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Velmarix("extract " + Keys() + "-o second martin.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(ws.work / "second/b.bin"), std::string("\x01\x00\x02", 3));
}

TEST_F(AttachmentCommands, FailuresExitOneWithTheStatus) {
    ws.Source("a.txt", "abc");
    Outcome r = Velmarix("attach " + Keys() + "--user dupont -o out.vmz a.txt missing.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error -43: " + std::string(velmarix::StatusText(-43)) +
                         ": missing.txt cannot be opened\n");

    r = Velmarix("attach " + Keys() + "--user nobody -o out.vmz a.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;

    r = Velmarix("list " + Keys() + "a.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error -4: ", 0), 0u) << r.err;

    TempFolder otherKeys;
    r = Velmarix("attach " + Keys() + "--user dupont -o out.vmz a.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Velmarix("extract --keys '" + otherKeys.Path() + "' -o dest out.vmz");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error -5: ", 0), 0u) << r.err;
}

}  // namespace
