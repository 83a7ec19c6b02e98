// RBTest, RBDEMIMER and RBDeISOChaine through the stand-in host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/stand_in_host.h"
#include "engine/services/platform.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using velmarix::host::Arg;

class MailBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
        ASSERT_FALSE(folder_.path().empty());
        // The closing separator lets a test append a file name directly and pass the same string
        // as a folder.
        root = folder_.path() + velmarix::platform::kSeparator;
    }
    // Faults gathered by the host during any call of the test fail it here, even when the results
    // were as expected.
    void TearDown() override { EXPECT_TRUE(host.Faults().empty()); }

    velmarix::host::CallResult Demime(const std::optional<std::string> &mail,
                                      const std::string &text, const std::string &html,
                                      const std::string &pj, int32_t foldersAreFiles) {
        // No value stands for a null text, which is a different argument from an empty one.
        const Arg medonnees = mail ? Arg::Str(*mail) : Arg::NullStr();
        velmarix::host::CallResult r = host.Call(
            "RBDEMIMER",
            {medonnees, Arg::Str(text), Arg::Str(html), Arg::Str(pj), Arg::Int(foldersAreFiles)});
        // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.hasResult);
        return r;
    }

    // A missing file gives no value and an empty file gives "", so comparing with "" also proves
    // that the file exists. Binary mode keeps CR LF as written.
    static std::optional<std::string> Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    velmarix::host::StandInHost host;
    velmarix::test::TempFolder folder_{"mail_binding"};
    std::string root;
};

TEST_F(MailBindingTest, RBTestRoundTrip) {
    struct Case {
        std::string text;
        int32_t result;
        std::string resultat;
    };
    // The round trip is not exact: the space comes back as a zero byte, and so does the sixth of
    // the 375 letters (5 + 1 + 369 = 375). 375 is the longest text accepted.
    const std::vector<Case> cases = {
        {"hello world", 0, "hello\0world"s},
        {"abc", 0, "abc"},
        {"", 0, ""},
        {"caf\xE9", 0, "caf\xE9"},
        {std::string(375, 'y'), 0, "yyyyy\0"s + std::string(369, 'y')},
        {std::string(376, 'y'), -2, ""},  // its encoding would overflow the working buffer
        {std::string(5000, 'y'), -2, ""},
    };
    for (const auto &c : cases) {
        // The by-reference text starts as "previous", so a call that never wrote it would show. A
        // refused text must still clear it.
        const velmarix::host::CallResult r =
            host.Call("RBTest", {Arg::Str(c.text), Arg::Ref("previous")});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.result, c.result) << c.text.size();
        EXPECT_EQ(r.refs.at(0), c.resultat) << c.text.size();
    }
    const velmarix::host::CallResult null =
        host.Call("RBTest", {Arg::NullStr(), Arg::Ref("previous")});
    EXPECT_EQ(null.result, 0);
    EXPECT_EQ(null.refs.at(0), "");
}

TEST_F(MailBindingTest, RBDeISOChaine) {
    struct Case {
        std::optional<std::string> source;
        std::string resultat;
    };
    // Words are decoded but not converted to a common charset: the ISO word gives the single byte
    // E9, the UTF-8 word gives C3 A9. Text around a word is kept with its spaces.
    const std::vector<Case> cases = {
        {"=?iso-8859-1?Q?caf=E9?=", "caf\xE9"},
        {"Re: =?utf-8?b?w6k=?= x", "Re: \xC3\xA9 x"},
        {"=?utf-8?Q?a=00b?=", "a"},  // a decoded zero byte ends the text
        {"no words", "no words"},
        {std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const Arg source = c.source ? Arg::Str(*c.source) : Arg::NullStr();
        const velmarix::host::CallResult r =
            host.Call("RBDeISOChaine", {source, Arg::Ref("previous")});
        ASSERT_TRUE(r.ok) << r.error;
        // The function returns nothing, so its only output is the by-reference text.
        EXPECT_FALSE(r.hasResult);
        EXPECT_EQ(r.refs.at(0), c.resultat) << c.source.value_or("<null>");
    }
}

TEST_F(MailBindingTest, RBDEMIMERSplitsIntoTheFolders) {
    // The text part names neither a charset nor a transfer encoding, yet "=C3=A9" is decoded and
    // stored as the single byte E9. The attachment's name tries to climb out of the folder with
    // "../".
    const std::string mail =
        "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=\r\nContent-Type: multipart/mixed; "
        "boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\ncaf=C3=A9\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"../r.pdf\"\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
    EXPECT_EQ(Demime(mail, root, root, root, 0).result, 0);
    EXPECT_EQ(Read(root + "corps.txt"), "caf\xE9\r\n");
    EXPECT_EQ(Read(root + "r.pdf"), "%PDF-1.4\n");
    // The root ends in a separator, so the first parent_path only removes that. The second one
    // reaches the folder above, where "../r.pdf" would have landed.
    EXPECT_FALSE(fs::exists(fs::path(root).parent_path().parent_path() / "r.pdf"));
}

TEST_F(MailBindingTest, RBDEMIMERStatuses) {
    // A boundary but no delimiter line: nothing written.
    EXPECT_EQ(Demime("Content-Type: multipart/mixed; boundary=b\r\n\r\n-b\r\nContent-Type: "
                     "text/plain\r\n\r\nx\r\n",
                     root, root, root, 0)
                  .result,
              -3);
    // The line "-b" has one dash too few to be the delimiter "--b", so no part is found.
    EXPECT_TRUE(fs::is_empty(root));
    // A single body with an empty path and files: not written.
    EXPECT_EQ(Demime("Subject: x\r\n\r\nbody", "", "", "", 1).result, -3);
    // Files instead of folders; any non-zero flag counts.
    EXPECT_EQ(Demime("Subject: x\r\n\r\nbody", root + "mail.txt", "", "", 7).result, 0);
    // With the flag set, the text path is the file itself, and no corps.txt is added to it.
    EXPECT_EQ(Read(root + "mail.txt"), "body");
    // The null text is the empty mail: an empty body written.
    EXPECT_EQ(Demime(std::nullopt, root, root, root, 0).result, 0);
    // Read would give no value for a missing file, so this shows that an empty file was really
    // created.
    EXPECT_EQ(Read(root + "corps.txt"), "");
    // S/MIME: the decoded body goes to pjfolder itself.
    EXPECT_EQ(Demime("Content-Type: application/pkcs7-mime\r\n\r\nQUJD\r\n", root, root,
                     root + "s.p7m", 0)
                  .result,
              0);
    // "QUJD" is base64 for "ABC". It is decoded although the mail names no transfer encoding, and
    // the path is used as a file name although the flag is 0.
    EXPECT_EQ(Read(root + "s.p7m"), "ABC");
}

}  // namespace
