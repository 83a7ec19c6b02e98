// The conventions every command follows, run as a client in a scratch
// folder: --version and unknown commands, "-" for standard input and
// output, -q and --trace, checked standard output, --force, received names
// shown escaped, errors in the words of the command, and the completion
// script and manual page built with the tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using velmarix::test::Outcome;
using velmarix::test::ReadFile;

// Drives the built tool as a child process and compares its exit code, standard output and
// standard error with the expected texts. The fixture makes key files for Master, dupont and
// martin in a scratch folder, and every run starts in that folder, so commands name files by
// relative path. Steps within a test are joined by files left there or by feeding one run's output
// to the next as input, so their order matters. The tests at the end leave the fixture aside: they
// load the completion script into bash and search the built manual page.
class ToolConventions : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so no test goes on with a key
    // missing.
    void SetUp() override {
        for (const char *name : {"Master", "dupont", "martin"}) {
            ASSERT_EQ(
                Velmarix(std::string("keygen -q --keys keys --size 65536 --name ") + name).exitCode,
                0);
        }
    }

    // The default fixes a UTF-8 locale, because the way received names are shown is compared byte
    // for byte. A test that passes its own options replaces all three values and so drops this
    // locale too.
    Outcome Velmarix(const std::string &arguments, const std::string &input = {},
                     const velmarix::test::RunOptions &options = {"LC_ALL=C.UTF-8", "", -1}) {
        return velmarix::test::RunVelmarix(dir_, arguments, input, options);
    }

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next run starts. Binary mode keeps CR, LF and control bytes as given.
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_ is
    // taken from this folder's path.
    velmarix::test::TempFolder scratch_{"cli"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(ToolConventions, VersionAndUnknownCommands) {
    const Outcome version = Velmarix("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "velmarix " VELMARIX_VERSION "\n");
    // The leading line break in the searched text ties the match to the start of a line.
    EXPECT_NE(Velmarix("methods").out.find("\nlibrary version " VELMARIX_VERSION "\n"),
              std::string::npos);

    // -q does not silence errors, and the unknown command is what gets reported although an option
    // with a value follows it.
    const Outcome unknown = Velmarix("-q frobnicate --keys x");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err,
              "error: unknown command \"frobnicate\" (velmarix --help lists the commands)\n");
    EXPECT_EQ(Velmarix("").err,
              "error: a command is required (velmarix --help lists the commands)\n");
}

TEST_F(ToolConventions, DashIsStandardInput) {
    // If "-" were taken as text, hex would print 2D instead of 616263. In the third case the
    // encoded word's =C3=A9 becomes the bytes C3 A9, which are the UTF-8 form of one accented
    // letter.
    struct Case {
        const char *arguments, *input, *out;
    } const cases[] = {
        {"sha1 -", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D\n"},
        {"hex -", "abc", "616263\n"},
        {"words -", "=?utf-8?q?caf=C3=A9?=", "caf\xC3\xA9\ncharset: UTF-8 (2)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = Velmarix(c.arguments, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(ToolConventions, QuietAndTrace) {
    EXPECT_EQ(Velmarix("keygen -q --keys other --name x --size 64").out, "");
    // Another name than in the quiet run is needed, since keygen refuses to replace a key file
    // that exists.
    EXPECT_NE(Velmarix("keygen --keys other --name y --size 64").out.find("wrote"),
              std::string::npos);

    // The trace goes to standard error, so standard output stays the same as without --trace. The
    // ByRef argument is shown empty at the call and with its result at the return.
    const Outcome traced = Velmarix("sha1 --trace abc");
    EXPECT_EQ(traced.out, "A9993E364706816ABA3E25717850C26C9CD0D89D\n");
    EXPECT_EQ(
        traced.err,
        "trace: RBSha1(donnees=\"abc\", resultat=ByRef \"\")\n"
        "trace: RBSha1 -> 0 (success); ByRef 1 = \"A9993E364706816ABA3E25717850C26C9CD0D89D\"\n");
}

TEST_F(ToolConventions, StandardOutputFailuresFailTheCommand) {
    // Each name is 36 characters long, so six of them alone give 216 characters, which makes the
    // listing longer than the 200-byte limit used below.
    std::string files;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "a-file-with-a-rather-long-name-" + std::to_string(i) + ".txt";
        Write(name, "a");
        files += " " + name;
    }
    ASSERT_EQ(Velmarix("attach --keys keys --user dupont -o pj.vel" + files).exitCode, 0);
    // Guards the test itself: a listing that fitted into 200 bytes would never meet the limit, and
    // the cut case would prove nothing.
    ASSERT_GT(Velmarix("list --keys keys pj.vel").out.size(), 250u);
    for (const char *arguments : {"list --keys keys pj.vel", "keys --keys keys", "methods"}) {
        SCOPED_TRACE(arguments);
        // Writing to /dev/full fails with "no space left" while opening it succeeds, so the error
        // comes from the tool's own output and not from the shell's redirection.
        const Outcome full = Velmarix(arguments, "", {"", "/dev/full", -1});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.err,
                  "error: cannot write standard output: No space left on device (what "
                  "was written is incomplete)\n");
        // The limit holds the error line but not the output; the cut output
        // is taken back, so that the file is not left looking whole.
        const Outcome cut = Velmarix(arguments, "", {"", (dir_ / "cut.txt").string(), 200});
        // Going past the file size limit raises SIGXFSZ, which by default ends a process. Exit
        // code 1 therefore shows that the tool outlived the signal and reported the failed write
        // itself.
        EXPECT_EQ(cut.exitCode, 1);
        EXPECT_EQ(cut.err,
                  "error: cannot write standard output: File too large (what was "
                  "written is incomplete)\n");
        EXPECT_EQ(fs::file_size(dir_ / "cut.txt"), 0u);
    }
}

TEST_F(ToolConventions, AttachmentsThroughStandardStreamsAndNoSilentReplace) {
    Write("a.txt", "alpha");
    const Outcome made =
        Velmarix("attach --keys keys --user dupont -o pj.vel a.txt -", "from stdin");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The entry read from "-" is listed under the name stdin, and "from stdin" is 10 bytes long.
    EXPECT_NE(Velmarix("list --keys keys pj.vel").out.find("  stdin  10 bytes\n"),
              std::string::npos);
    const std::string attachment = ReadFile(dir_ / "pj.vel");

    // The second case meets two conditions at once, as pj.vel both exists and is an input; the
    // message about the input is the one expected. In the third, the file in the way has nothing
    // to do with the command's input.
    struct Refused {
        const char *arguments, *err;
    } const refused[] = {
        {"attach --keys keys --user dupont -o pj.vel a.txt",
         "error: pj.vel exists; give --force to replace it\n"},
        {"translate --keys keys --user martin -o pj.vel pj.vel",
         "error: pj.vel is also an input; give --force to replace it\n"},
        {"translate --keys keys --user martin -o a.txt pj.vel",
         "error: a.txt exists; give --force to replace it\n"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.arguments);
        const Outcome o = Velmarix(r.arguments);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, r.err);
    }
    // A refusal must come before the output is opened for writing: both files in the way are still
    // what they were, byte for byte.
    EXPECT_EQ(ReadFile(dir_ / "pj.vel"), attachment);
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "alpha");

    // With "-o -" the enciphered bytes themselves are the output. The equal size shows that no
    // message is mixed in with them, which would spoil the input of the extract run below.
    const Outcome translated = Velmarix("translate -q --keys keys --user martin -o - pj.vel");
    ASSERT_EQ(translated.exitCode, 0) << translated.err;
    EXPECT_EQ(translated.out.size(), attachment.size());
    const Outcome extracted = Velmarix("extract --keys keys -o out -", translated.out);
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dir_ / "out" / "stdin"), "from stdin");

    // Input and output are the same path, so the input has to be read before the file is replaced;
    // emptying it first would leave nothing to translate.
    const Outcome forced = Velmarix("translate --force --keys keys --user martin -o pj.vel pj.vel");
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(ReadFile(dir_ / "pj.vel"), attachment);
}

TEST_F(ToolConventions, ReceivedNamesAreShownEscapedAndReadable) {
    // To a terminal, ESC ]0; up to BEL sets the window title and ESC [2J clears the screen, so
    // printing this name raw would act on the reader's terminal.
    const std::string sneaky = "a\x1B]0;owned\x07\x1B[2J.txt";
    const std::string latin = "r\xE9sultat.txt";  // a Windows-1252 name
    Write(sneaky, "x");
    Write(latin, "y");
    const Outcome made =
        Velmarix("attach --keys keys --user dupont --to $'\\x1b[31mlab' -o pj.vel '" + sneaky +
                 "' '" + latin + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Outcome listed = Velmarix("list --keys keys pj.vel");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Searches the whole listing, so an escape byte in any column fails the test, not just one in
    // a file name.
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  a\\x1B]0;owned\\x07\\x1B[2J.txt  1 bytes\n"), std::string::npos)
        << listed.out;
    // The single byte E9 is read as Windows-1252 and printed as the UTF-8 pair C3 A9: a readable
    // letter is converted, not escaped.
    EXPECT_NE(listed.out.find("  r\xC3\xA9sultat.txt  1 bytes\n"), std::string::npos) << listed.out;

    // A decrypted message keeps its control bytes in a file or a pipe, and
    // shows them escaped at a terminal (a pseudo-terminal made by script).
    const Outcome sent = Velmarix("encrypt --keys keys --user dupont", "a\x1B[2Jb\r\n");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(Velmarix("decrypt --keys keys", sent.out).out, "a\x1B[2Jb\r\n");
    // Skipping ends the test here, after the pipe case has been checked.
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script command";
    Write("esc.vel", sent.out);
    // script runs the tool on a pseudo-terminal: -e passes on the tool's exit code, -q drops
    // script's own messages, and /dev/null takes the place of its log file. The message's own CR
    // stays, and its LF becomes CR LF at the terminal, hence two CRs in the expected text.
    const std::string command = "cd '" + dir_.string() +
                                "' && script -qec \"'" VELMARIX_CLI_PATH
                                "' decrypt --keys keys esc.vel\" /dev/null < /dev/null > shown.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The terminal ends lines with CR LF of its own.
    EXPECT_EQ(ReadFile(dir_ / "shown.txt"), "a\\x1B[2Jb\r\r\n");
}

TEST_F(ToolConventions, ErrorsSayTheCauseInTheWordsOfTheCommand) {
    Write("a.txt", "alpha");
    Write("empty.txt", "");
    // One empty file fails the whole command, even with a good file before it, and the message
    // names the one at fault.
    const Outcome empty = Velmarix("attach --keys keys --user dupont -o pj.vel a.txt empty.txt");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err,
              "error -7: a file to attach is empty: empty.txt: an empty file cannot be attached\n");

    const std::string mail =
        "From: a@x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nbonjour\r\n--b--\r\n";
    const Outcome split =
        Velmarix("demime --text nowhere --html nowhere --attachments nowhere -", mail);
    if (split.exitCode != 0) {  // a missing folder may be made by the command
        // rfind with position 0 compares only the start of the text, so the rest of the message
        // may vary.
        EXPECT_EQ(split.err.rfind("error -3: the mail was not split in full", 0), 0u) << split.err;
        EXPECT_EQ(split.err.find("check value"), std::string::npos) << split.err;
    }

    // The length is given because the content is all zero bytes. The standard input "short" passed
    // below matters only to the case with "-", whose message counts its 5 bytes.
    Write("attachment.vel", std::string(400, '\0'));
    struct Case {
        const char *arguments, *err;
    } const cases[] = {
        {"hprim --key k attachment.vel", "error: this is no laboratory report record"},
        {"hprim --key k -", "error -1: the record is cut short: 5 bytes"},
        {"inspect attachment.vel",
         "error: attachment.vel: this is no enciphered message or attachment"},
        {"list --keys keys attachment.vel",
         "error -6: this is no enciphered message or attachment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = Velmarix(c.arguments, "short");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    }
}

// Runs bash completion for a command line ending with the word to complete.
std::string Complete(const std::string &words) {
    velmarix::test::TempFolder folder("completion");
    const fs::path out = folder / "out";
    // The words are pasted unquoted into a bash array and so split at spaces: "velmarix enc" gives
    // two words and COMP_CWORD 1. They must hold no single quote, which would end the bash -c
    // text. The candidates are joined on one line, so having none prints just a line break.
    const std::string command = "cd '" + folder.path() +
                                "' && bash -c 'source \"" VELMARIX_COMPLETION "\"; COMP_WORDS=(" +
                                words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                "_velmarix; echo \"${COMPREPLY[*]}\"' > '" +
                                out.string() + "'";
    // No expectation equals this text, so a failure of bash shows up in the test's message.
    if (std::system(command.c_str()) != 0) return "(bash failed)";
    return ReadFile(out);
}

TEST(ToolFiles, BashCompletionKnowsTheCommandsAndTheirOptions) {
    EXPECT_EQ(Complete("velmarix enc"), "encrypt\n");
    // The option before it must not be mistaken for the command: the word to complete is still a
    // command name.
    EXPECT_EQ(Complete("velmarix -q tr"), "translate\n");
    EXPECT_EQ(Complete("velmarix encrypt --f"), "--force\n");
    EXPECT_EQ(Complete("velmarix attach --keys k --com"), "--compress\n");
    EXPECT_EQ(Complete("velmarix --ver"), "--version\n");
    EXPECT_EQ(Complete("velmarix hprim --tr"), "--trace\n");
    EXPECT_EQ(Complete("velmarix help-"), "\n") << "the hidden commands are not offered";
}

TEST(ToolFiles, ManualPageHoldsEveryCommand) {
    if (!fs::exists(VELMARIX_MANUAL)) GTEST_SKIP() << "no help2man: no manual page built";
    const std::string page = ReadFile(VELMARIX_MANUAL);
    EXPECT_NE(page.find(".SH COMMANDS"), std::string::npos);
    for (const char *command :
         {"methods", "encrypt", "decrypt", "attach", "extract", "demime", "hprim", "box"}) {
        // The line break after the name makes the match exact, so a longer name starting with
        // "box" would not count as "box".
        EXPECT_NE(page.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
    }
    EXPECT_NE(page.find("velmarix " VELMARIX_VERSION), std::string::npos);
}

}  // namespace
