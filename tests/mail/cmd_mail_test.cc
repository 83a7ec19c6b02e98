// The demime and words commands of the tool, run as a client in a scratch
// folder: the files written, the listing, exit codes and the error line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_runner.h"

namespace {

namespace fs = std::filesystem;

using velmarix::test::Outcome;
using velmarix::test::ReadFile;

class MailCommands : public ::testing::Test {
protected:
    // Runs the tool in the scratch folder with `input` on standard input.
    Outcome Velmarix(const std::string &arguments, const std::string &input = "") {
        return velmarix::test::RunVelmarix(dir_, arguments, input);
    }

    const std::string sample_ = VELMARIX_SOURCE_DIR "/examples/sample-mail.eml";
    velmarix::test::TempFolder scratch_{"cli"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(MailCommands, DemimeIntoTheCurrentFolderListsTheFiles) {
    const Outcome r = Velmarix("demime '" + sample_ + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote ./compte-rendu.txt (107 bytes)\nwrote ./corps.html (100 bytes)\nwrote "
              "./corps.txt (76 bytes)\n");
    EXPECT_EQ(
        ReadFile(dir_ / "corps.txt"),
        "Bonjour docteur,\r\nLes r\xE9sultats de M. Dupont sont joints.\r\nCordialement.\r\n\r\n");
    EXPECT_NE(ReadFile(dir_ / "compte-rendu.txt").find("Glyc\xC3\xA9mie"), std::string::npos);

    // Split again: the same files are rewritten and listed again.
    const Outcome again = Velmarix("demime '" + sample_ + "'");
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.out.find("wrote ./corps.txt"), std::string::npos) << again.out;
}

TEST_F(MailCommands, DemimeFoldersAndFiles) {
    fs::create_directories(dir_ / "t");
    fs::create_directories(dir_ / "p");
    const Outcome folders = Velmarix("demime --text t --html t --attachments p '" + sample_ + "'");
    ASSERT_EQ(folders.exitCode, 0) << folders.err;
    EXPECT_TRUE(fs::exists(dir_ / "t" / "corps.html"));
    EXPECT_TRUE(fs::exists(dir_ / "p" / "compte-rendu.txt"));

    const Outcome files = Velmarix(
        "demime --files --text body.txt --html body.html --attachments att.bin '" + sample_ + "'");
    ASSERT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(
        files.out,
        "wrote att.bin (107 bytes)\nwrote body.html (100 bytes)\nwrote body.txt (76 bytes)\n");

    // From standard input; a single body with no text path is not written.
    const Outcome empty = Velmarix("demime --files -", "Subject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, "wrote nothing\n");
    EXPECT_EQ(
        empty.err.rfind(
            "not written: part 1 (text body): no destination path was given (-1)\nerror -3: ", 0),
        0u)
        << empty.err;
}

// The listing holds only the files the split wrote, each once whatever the
// folder's spelling, in path order (a/ before a-b/, component by component).
TEST_F(MailCommands, DemimeListsWhatTheSplitWroteOnceInPathOrder) {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "a-b");
    std::ofstream(dir_ / "a" / "old.txt") << "left alone";
    std::ofstream(dir_ / "a" / "corps.txt") << "replaced";
    const Outcome r = Velmarix("demime --text a --html a// --attachments a-b '" + sample_ + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "wrote a/corps.html (100 bytes)\nwrote a/corps.txt (76 bytes)\nwrote "
              "a-b/compte-rendu.txt (107 bytes)\n");
}

TEST_F(MailCommands, DemimeMakesMissingFoldersAndNamesOneItCannotUse) {
    const Outcome made =
        Velmarix("demime --text t --html t --attachments new/pj '" + sample_ + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(fs::exists(dir_ / "new" / "pj" / "compte-rendu.txt"));

    std::ofstream(dir_ / "plain") << "a file";
    const Outcome refused = Velmarix("demime --attachments plain/pj '" + sample_ + "'");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.rfind("error: cannot write into the folder plain/pj", 0), 0u)
        << refused.err;
    EXPECT_EQ(ReadFile(dir_ / "plain"), "a file");
}

// Every part that cannot be written is named with its reason; the others
// are written, and the tool exits 1.
TEST_F(MailCommands, DemimeListsThePartsItCouldNotWrite) {
    fs::create_directories(dir_ / "pj" / "x.pdf");  // a folder where the attachment goes
    const std::string mail =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\n\r\n%PDF\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"y\x1b[2J.pdf\"\r\n\r\n%PDF\r\n--b--\r\n";
    const Outcome r = Velmarix("demime --attachments pj -", mail);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "wrote ./corps.txt (7 bytes)\nwrote pj/y\\x1B[2J.pdf (4 bytes)\n");
    const std::string listed =
        "not written: part 2 (attachment) to pj/x.pdf: its file cannot be created there (-1)\n";
    EXPECT_EQ(r.err.substr(0, listed.size()), listed);
    EXPECT_EQ(r.err.find("error -1: ", listed.size()), listed.size()) << r.err;
}

TEST_F(MailCommands, DemimeOfAMissingFileFails) {
    const Outcome r = Velmarix("demime no-such.eml");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("error", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

TEST_F(MailCommands, WordsFromArgumentOrStandardInput) {
    const Outcome arg = Velmarix("words '=?iso-8859-1?Q?caf=E9?= et =?utf-8?b?w6k=?='");
    EXPECT_EQ(arg.exitCode, 0) << arg.err;
    EXPECT_EQ(arg.out, "caf\xE9 et \xC3\xA9\ncharset: UTF-8 (2)\n");
    const Outcome in = Velmarix("words", "Re: =?utf-8?q?a_b?= x\n");
    EXPECT_EQ(in.exitCode, 0) << in.err;
    EXPECT_EQ(in.out, "Re: a_b x\ncharset: UTF-8 (2)\n");
    const Outcome plain = Velmarix("words 'no words'");
    EXPECT_EQ(plain.out, "no words\ncharset: none recognised (0)\n");
}

}  // namespace
