// The attachment commands as a client: attach, list, extract and translate
// run on real files, and their failures, checking output and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/attachment/attachment_fixture.h"
#include "tests/cli/cli_runner.h"

namespace {

using velmarix::test::AttachFolder;
using velmarix::test::AttachmentWorkspace;
using velmarix::test::ReadText;

using velmarix::test::Outcome;

// Runs the attachment commands as a user would, each as a command line executed against the
// workspace folder, and checks exit code, output text and the files left behind. Relative names in
// the arguments therefore match the files the tests create and read through the workspace. Later
// commands consume what earlier ones wrote, so setup steps use ASSERT to stop before a missing
// container causes misleading failures. Successful runs are compared with exact output, while
// failures must exit with 1 and mostly start with the expected status number.
class AttachmentCommands : public ::testing::Test {
protected:
    Outcome Velmarix(const std::string &arguments) {
        return velmarix::test::RunVelmarix(ws.work.Path(), arguments);
    }
    // The trailing space lets callers append the next argument directly.
    std::string Keys() const { return "--keys '" + ws.keys.Path() + "' "; }

    AttachmentWorkspace ws;
};

TEST_F(AttachmentCommands, AttachListExtractTranslate) {
    // The line is 19 bytes with its CR and LF, so the loop stops after 474 copies at 9006 bytes,
    // the size the listings below must show.
    std::string report;
    while (report.size() < 9000) report += "Glycemie 0,92 g/l\r\n";
    ws.Source("report.txt", report);
    // The length is given because the middle byte is zero and would otherwise end the text after
    // one byte.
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
    EXPECT_EQ(ws.work.Entries(), (std::vector<std::string>{"b.bin", "out.vmz", "report.txt"}))
        << "list writes no file";

    // The folder named first does not exist yet, as the check above shows, so extract has to
    // create it.
    r = Velmarix("extract " + Keys() + "-o first out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2 file(s) written to first/:\n  report.txt  9006 bytes\n  b.bin  3 bytes\n");
    EXPECT_EQ(ReadText(ws.work / "first/report.txt"), report);

    r = Velmarix("translate " + Keys() + "--user martin -o martin.vmz out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Extracting the translated container with the same key folder proves that its content
    // survived the change of user.
    r = Velmarix("extract " + Keys() + "-o second martin.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(ws.work / "second/b.bin"), std::string("\x01\x00\x02", 3));

    // Quiet: every file written, nothing listed.
    r = Velmarix("extract -q " + Keys() + "-o third out.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadText(ws.work / "third/report.txt"), report);
    EXPECT_EQ(ReadText(ws.work / "third/b.bin"), std::string("\x01\x00\x02", 3));
}

TEST_F(AttachmentCommands, FailuresExitOneWithTheStatus) {
    ws.Source("a.txt", "abc");
    // The first file exists and only the second is missing, so one bad name fails the whole
    // command, and the message must name that file.
    Outcome r = Velmarix("attach " + Keys() + "--user dupont -o out.vmz a.txt missing.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "error -43: " + std::string(velmarix::StatusText(-43)) +
                         ": missing.txt cannot be opened\n");

    r = Velmarix("attach " + Keys() + "--user nobody -o out.vmz a.txt");
    EXPECT_EQ(r.exitCode, 1);
    // Only the mention of the unknown user is checked, not the status number or the full wording.
    EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;

    r = Velmarix("list " + Keys() + "a.txt");
    EXPECT_EQ(r.exitCode, 1);
    // Searching backwards from position 0 can match only at the very start, so this means that the
    // message begins with the status.
    EXPECT_EQ(r.err.rfind("error -4: ", 0), 0u) << r.err;

    AttachFolder otherKeys;
    // Writes a good container first, so that the extract below can differ only in its key folder,
    // which this test never fills.
    r = Velmarix("attach " + Keys() + "--user dupont -o out.vmz a.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Velmarix("extract --keys '" + otherKeys.Path() + "' -o dest out.vmz");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error -5: ", 0), 0u) << r.err;
}

// Sizes the receivers refuse are said as such, and extract lists every
// file under the name it was written under.
TEST_F(AttachmentCommands, LimitsAndRepeatedNamesAreSaidPlainly) {
    // The content alone already reaches the limit, so attach must refuse it at once and leave no
    // output behind.
    ws.Source("big.bin", std::string(20000000, 'b'));
    Outcome r = Velmarix("attach " + Keys() + "--user dupont -o big.vmz big.bin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error -53: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no receiver can decipher an attachment of 20000000 bytes or more"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(ws.work / "big.vmz"));

    std::filesystem::resize_file(ws.work / "big.bin", 20000000);
    r = Velmarix("translate " + Keys() + "--user martin -o t.vmz big.bin");
    EXPECT_EQ(r.exitCode, 1);
    // The source is plain bytes and not a container, yet the message speaks of its size. Size is
    // thus reported ahead of a bad format, which gives -4 for the small text file in the test
    // above.
    EXPECT_NE(r.err.find("big.bin is 20000000 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no receiver can decipher"), std::string::npos) << r.err;

    std::filesystem::create_directory(ws.work / "p1");
    std::filesystem::create_directory(ws.work / "p2");
    ws.Source("p1/result.txt", "one");
    ws.Source("p2/result.txt", "two");
    // Folders are not kept in the stored names, so both sources become result.txt and the second
    // is numbered. The listing must show result (2).txt, the name actually written, or a user
    // could not find the second file.
    r = Velmarix("attach " + Keys() + "--user dupont -o r.vmz p1/result.txt p2/result.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Velmarix("extract " + Keys() + "-o got r.vmz");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "2 file(s) written to got/:\n  result.txt  3 bytes\n  result (2).txt  3 bytes\n");

    std::filesystem::create_directory(ws.work / "folder");
    // An existing folder stands where the output file should go, so the source is good and only
    // creating the output can fail.
    r = Velmarix("attach " + Keys() + "--user dupont -o folder p1/result.txt");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error -13: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("folder cannot be created"), std::string::npos) << r.err;
}

}  // namespace
