// Mails as everyday mail software writes them, split into folders and
// checked byte for byte, each in its LF and its CR LF form.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/services/platform.h"
#include "mail/mime_splitter.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace mail {
namespace {

namespace fs = std::filesystem;
using test::Crlf;

// What a folder should hold after the split: file (relative to the root)
// and its bytes. A file marked with a leading '=' holds bytes that do not
// follow the mail's line ends (a decoded base64 body).
using Files = std::map<std::string, std::string>;

// The default status lets a case stop after its files; a case expecting a failure would add the
// code as a fourth value.
struct SenderCase {
    const char *what;
    std::string mail;  // written with "\n"
    // Check compares this with everything found under the root, so a file left out here fails the
    // case just as a wrong byte does. The '=' mark is cut off once, so content that itself starts
    // with '=' needs a second one.
    Files files;
    StatusCode status = kOk;
};

class SendersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. That matters because an empty
        // path would make root_ a bare separator, and Fresh would then delete folders at the top
        // of the file system.
        ASSERT_FALSE(folder_.path().empty());
        root_ = folder_.path() + platform::kSeparator;
    }
    // Empty text/, html/ and pj/ folders.
    Destinations Fresh() {
        // Failed deletions go into ec and are passed over, while create_directories has no ec and
        // throws. Files lying directly in the root are not touched.
        std::error_code ec;
        for (const char *f : {"text", "html", "pj"}) {
            fs::remove_all(root_ + f, ec);
            fs::create_directories(root_ + f);
        }
        // The trailing separator is part of each destination, so a full path is the destination
        // with the file name appended, as in pj_ + "x.pdf".
        text_ = root_ + "text" + platform::kSeparator;
        html_ = root_ + "html" + platform::kSeparator;
        pj_ = root_ + "pj" + platform::kSeparator;
        return Destinations{text_, html_, pj_, false};
    }
    // A written path as the bytes it was made from: the splitter names files
    // with 8-bit bytes, which Windows reads in the ANSI code page.
    static std::string NameBytes(const fs::path &path) {
#ifdef _WIN32
        // The generic form has forward slashes, so the result matches keys such as "pj/x.pdf" on
        // Windows too.
        const std::wstring wide = path.generic_wstring();
        // This first call has no output buffer and just returns the size needed. The length is
        // passed explicitly, so no terminating null is counted and the string gets exactly n
        // bytes.
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
        std::string bytes(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n,
                            nullptr, nullptr);
        return bytes;
#else
        // The bytes of the name come back unchanged here, even when they are not valid UTF-8, such
        // as a lone \xE9.
        return path.generic_string();
#endif
    }
    // Reads back what lies under the root, at any depth, keyed by its path relative to the root.
    // Folders are skipped, so an empty html/ leaves no entry.
    Files Written() const {
        Files files;
        for (const auto &e : fs::recursive_directory_iterator(root_)) {
            // This test follows symbolic links, so a link to a file counts as a file.
            if (!e.is_regular_file()) continue;
            // Binary mode keeps CR LF as two bytes on Windows; text mode would hide the difference
            // between the two forms.
            std::ifstream in(e.path(), std::ios::binary);
            // fs::relative resolves symbolic links in both paths. A temp folder reached through a
            // link therefore still gives short keys, but a link inside the root is listed under
            // its target's name, not its own.
            files[NameBytes(fs::relative(e.path(), root_))] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return files;
    }
    // Runs each case twice, with LF and with CR LF, on freshly emptied folders so that no file
    // carries over from the run before. The checks are non-fatal, so one failing case doesn't hide
    // the later ones.
    void Check(const std::vector<SenderCase> &cases) {
        for (const SenderCase &c : cases) {
            for (const bool crlf : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (crlf ? " (CR LF)" : " (LF)"));
                const Destinations to = Fresh();
                EXPECT_EQ(SplitMail(crlf ? Crlf(c.mail) : c.mail, to), c.status);
                Files expected;
                for (const auto &[name, bytes] : c.files) {
                    // "=%PDF" is expected as "%PDF" in both forms, whereas "Hello\n" becomes
                    // "Hello\r\n" in the CR LF run.
                    if (!bytes.empty() && bytes[0] == '=') {
                        expected[name] = bytes.substr(1);
                    } else {
                        expected[name] = crlf ? Crlf(bytes) : bytes;
                    }
                }
                // Comparing whole maps catches missing, surplus and misnamed files together.
                EXPECT_EQ(Written(), expected);
            }
        }
    }

    velmarix::test::TempFolder folder_{"mime_senders"};
    // root_ is set in SetUp, but the other three stay empty until Fresh has run, so a test must
    // call Fresh before building a path from them.
    std::string root_, text_, html_, pj_;
};

// Wraps parts in a multipart mail whose delimiter line is "--=_b". The caller supplies the
// delimiters, including the closing "--=_b--", and passes subject as a complete header line
// without its line end. The sentence before the parts belongs to no part and must not turn up in
// any file.
std::string Mixed(const std::string &parts, const std::string &subject = "Subject: test") {
    return "From: a@example.org\n" + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"=_b\"\n\n"
           "This is a multi-part message in MIME format.\n" +
           parts;
}

// Left without a closing delimiter so that further parts can follow. It takes part number 1, and
// its text keeps the line end before the next delimiter, which attachments lose.
const std::string kBody = "--=_b\nContent-Type: text/plain; charset=us-ascii\n\nHello\n";

// Percent escapes become raw bytes with no charset conversion: %C3%A9 stays two bytes, and %E9
// under ISO-8859-1 stays one. Numbered pieces are joined in order, "compte\xE9" plus "-rendu.pdf".
// Folders must be removed after decoding, since "..%2F..%2Fx.pdf" shows its slashes only then.
TEST_F(SendersTest, NamesInTheExtendedForm) {
    Check({
        {"filename* with a charset",
         Mixed(kBody +
               "--=_b\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
               "Content-Disposition: attachment;\n filename*=UTF-8''r%C3%A9sultat%20final.pdf\n\n"
               "JVBERg==\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/r\xC3\xA9sultat final.pdf", "=%PDF"}}},
        {"continuations, encoded and plain",
         Mixed(kBody + "--=_b\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n"
                       "Content-Disposition: attachment;\n filename*0*=ISO-8859-1'fr'compte%E9;\n"
                       " filename*1=\"-rendu.pdf\"\n\nJVBERg==\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/compte\xE9-rendu.pdf", "=%PDF"}}},
        {"name* in the Content-Type only",
         Mixed(kBody + "--=_b\nContent-Type: application/pdf; name*=utf-8''n%C2%B0.pdf\n"
                       "Content-Transfer-Encoding: base64\n\nJVBERg==\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/n\xC2\xB0.pdf", "=%PDF"}}},
        {"a percent-encoded folder is removed",
         Mixed("--=_b\nContent-Type: application/pdf\nContent-Disposition: attachment;"
               " filename*=utf-8''..%2F..%2Fx.pdf\nContent-Transfer-Encoding: base64\n\n"
               "JVBERg==\n--=_b--\n"),
         {{"pj/x.pdf", "=%PDF"}}},
    });
}

// Header names match in any letter case, and a value may begin on the folded line. In the second
// case the attachment disposition outweighs text/plain, so f.txt goes to pj/ and loses its last
// line end.
TEST_F(SendersTest, HeaderSpelling) {
    Check({
        {"no space, tab, spaces around =",
         Mixed(kBody + "--=_b\nContent-Type:application/"
                       "octet-stream\nContent-Disposition:attachment; filename = \"a.dat\"\n\n"
                       "raw\n--=_b\ncontent-type:\ttext/html\n\n<p>x</p>\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/a.dat", "raw"}, {"html/corps.html", "<p>x</p>\n"}}},
        {"folded after the colon",
         Mixed("--=_b\nContent-Type:\n "
               "text/plain\nCONTENT-DISPOSITION:\n\tattachment;\n\tfilename=\"f.txt\"\n"
               "Content-Transfer-Encoding:   quoted-printable\n\ncaf=E9\n--=_b--\n"),
         {{"pj/f.txt", "caf\xE9"}}},
    });
}

// Unnamed attachments are numbered by their place in the mail: the body is 1, so the picture is
// part2, the forwarded mail part3 and the calendar part4. The forwarded mail is stored whole, with
// its own headers. Inline alone doesn't decide: the unnamed text is a body, the named picture an
// attachment.
TEST_F(SendersTest, PartsThatAreAttachmentsByTheirType) {
    Check({
        {"a scanner's PDF without disposition",
         Mixed(kBody + "--=_b\nContent-Type: application/pdf; "
                       "name=\"scan.pdf\"\nContent-Transfer-Encoding: base64\n\n"
                       "JVBERg==\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/scan.pdf", "=%PDF"}}},
        {"unnamed picture, forwarded mail, calendar",
         Mixed(kBody +
               "--=_b\nContent-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n/9j/\n"
               "--=_b\nContent-Type: message/rfc822\n\nSubject: old\n\nold body\n"
               "--=_b\nContent-Type: text/calendar\nContent-Disposition: "
               "attachment\n\nBEGIN:VCALENDAR\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"},
          {"pj/part2.jpg", "=\xFF\xD8\xFF"},
          {"pj/part3.eml", "Subject: old\n\nold body"},
          {"pj/part4.ics", "BEGIN:VCALENDAR"}}},
        {"inline text body and a named inline picture",
         Mixed(
             "--=_b\nContent-Type: text/plain\nContent-Disposition: inline\n\nHello\n"
             "--=_b\nContent-Type: image/png\nContent-Disposition: inline; filename=\"logo.png\"\n"
             "Content-Transfer-Encoding: base64\n\niVBO\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"}, {"pj/logo.png", "=\x89PN"}}},
    });
}

// Without a multipart type, the body is a single part, so a quoted boundary or a "--x" line in it
// remains plain text. A mail that is just an attachment leaves no corps.txt, and the unnamed
// S/MIME body gets the fixed name smime.p7m instead of a numbered one.
TEST_F(SendersTest, SinglePartMails) {
    Check({
        {"base64 text",
         "Subject: x\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
         "base64\n\n"
         "Y2Fmw6k=\n",
         {{"text/corps.txt", "=caf\xC3\xA9"}}},
        {"only an attachment",
         "Subject: scan\nContent-Type: application/pdf; name=\"scan.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\nJVBERg==\n",
         {{"pj/scan.pdf", "=%PDF"}}},
        {"a text quoting a boundary and a pkcs7 type",
         "Subject: x\nContent-Type: text/plain\n\nwrite boundary=\"x\" and "
         "application/pkcs7-mime\n--x\n",
         {{"text/corps.txt", "write boundary=\"x\" and application/pkcs7-mime\n--x\n"}}},
        {"S/MIME into the attachments folder",
         "Subject: x\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
         "Content-Transfer-Encoding: base64\n\nQUJD\n",
         {{"pj/smime.p7m", "=ABC"}}},
    });
}

// Boundary "---" makes the delimiter five dashes and the closing line seven, so "-----Original
// Message-----" starts like a delimiter yet is text. Likewise "--b2" must not end a part of "--b",
// though trailing blanks or tabs are allowed. The zip is part3 because the inner multipart takes
// no number itself. With no closing line, the last part runs to the end of the mail.
TEST_F(SendersTest, DelimitersAreWholeLines) {
    Check({
        {"a quoted original message with a dashed boundary",
         "Content-Type: multipart/alternative; boundary=\"---\"\n\n-----\nContent-Type: "
         "text/plain\n\n"
         "Reply\n-----Original Message-----\nquoted\n-----\nContent-Type: "
         "text/html\n\n<p>Reply</p>\n-------\n",
         {{"text/corps.txt", "Reply\n-----Original Message-----\nquoted\n"},
          {"html/corps.html", "<p>Reply</p>\n"}}},
        {"a boundary that is the prefix of another",
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
         "multipart/alternative; boundary=\"b2\"\n\n"
         "--b2\nContent-Type: text/plain\n\ninner\n--b2  \nContent-Type: "
         "text/html\n\n<i>x</i>\n--b2--\n"
         "--b\nContent-Type: application/zip\n\nPK\n--b--\t\n",
         {{"text/corps.txt", "inner\n"},
          {"html/corps.html", "<i>x</i>\n"},
          {"pj/part3.zip", "PK"}}},
        {"no closing delimiter",
         Mixed(kBody + "--=_b\nContent-Type: text/html\n\n<b>cut</b>\n"),
         {{"text/corps.txt", "Hello\n"}, {"html/corps.html", "<b>cut</b>\n"}}},
    });
}

TEST_F(SendersTest, NoPartOfASplitReplacesAnother) {
    Check({
        {"two text bodies in mail order",
         Mixed(kBody + "--=_b\nContent-Type: text/plain\n\nWorld\n--=_b--\n"),
         {{"text/corps.txt", "Hello\nWorld\n"}}},
        {"a named text after the body, repeated names",
         Mixed(kBody +
               "--=_b\nContent-Type: text/plain; name=\"notes.txt\"\n\nnotes\n"
               "--=_b\nContent-Type: application/pdf; name=\"r.pdf\"\n\none\n"
               "--=_b\nContent-Type: application/pdf; name=\"r.pdf\"\n\ntwo\n"
               "--=_b\nContent-Type: application/pdf; name=\"r (2).pdf\"\n\nthree\n--=_b--\n"),
         {{"text/corps.txt", "Hello\n"},
          {"pj/notes.txt", "notes"},
          {"pj/r.pdf", "one"},
          {"pj/r (2).pdf", "two"},
          {"pj/r (2) (2).pdf", "three"}}},
    });
    // An attachment named as a body file of the same folder.
    const Destinations one{root_, root_, root_, false};
    // Called for its clearing, not its result: files left by the last case above would otherwise
    // show up in Written.
    Fresh();
    // With one folder for all three destinations, the attachment's name meets the body file's. The
    // body keeps corps.txt and the attachment moves to "corps (2).txt".
    ASSERT_EQ(SplitMail(Mixed(kBody + "--=_b\nContent-Type: text/plain; name=\"corps.txt\"\n"
                                      "Content-Disposition: attachment\n\nmine\n--=_b--\n"),
                        one),
              kOk);
    // Looking up a missing name in this map yields an empty string, so the comparisons below also
    // fail when a file was not written.
    Files files = Written();
    EXPECT_EQ(files["corps.txt"], "Hello\n");
    EXPECT_EQ(files["corps (2).txt"], "mine");
}

// The UTF-8 subject matters for bodies that declare no transfer encoding: base64 or
// quoted-printable text is then recognised and its UTF-8 reduced to one byte, "caf=C3=A9" giving
// "caf\xE9". "Bonjour" consists of base64 letters but must stay as it is. File names keep their
// UTF-8 bytes; blanks between adjacent encoded words vanish, and "_" stands for a space.
TEST_F(SendersTest, DecodingKeepsTheBytes) {
    const std::string utf8 = "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=";
    Check({
        {"quoted-printable and 7bit attachments",
         Mixed("--=_b\nContent-Type: application/octet-stream; "
               "name=\"q.bin\"\nContent-Transfer-Encoding: quoted-printable\n\n"
               "a=3Db=\nc\n--=_b\nContent-Type: text/csv; name=\"s.csv\"\nContent-Disposition: "
               "attachment\n"
               "Content-Transfer-Encoding: 7bit\n\nx;y\n1;2\n--=_b--\n"),
         {{"pj/q.bin", "a=bc"}, {"pj/s.csv", "x;y\n1;2"}}},
        {"an = that is no escape",
         Mixed("--=_b\nContent-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nx = 1 "
               "=G\n--=_b--\n"),
         {{"text/corps.txt", "x = 1 =G\n"}}},
        {"UTF-8 subject, a word that looks like base64",
         Mixed("--=_b\nContent-Type: text/plain\n\nBonjour\n--=_b--\n", utf8),
         {{"text/corps.txt", "Bonjour\n"}}},
        {"UTF-8 subject, real base64 of UTF-8",
         Mixed("--=_b\nContent-Type: text/plain\n\nY2Fmw6k=\n--=_b--\n", utf8),
         {{"text/corps.txt", "=caf\xE9"}}},
        {"UTF-8 subject, quoted-printable folded",
         Mixed("--=_b\nContent-Type: text/plain\n\ncaf=C3=A9\n--=_b--\n", utf8),
         {{"text/corps.txt", "caf\xE9\n"}}},
        {"adjacent encoded words in a name",
         Mixed("--=_b\nContent-Type: application/pdf\nContent-Disposition: attachment;\n "
               "filename=\"=?UTF-8?Q?r=C3=A9sultat?=\n"
               " =?UTF-8?Q?_final.pdf?=\"\n\n%PDF\n--=_b--\n"),
         {{"pj/r\xC3\xA9sultat final.pdf", "%PDF"}}},
    });
}

TEST_F(SendersTest, EveryPartThatCanBeWrittenIsWritten) {
    const Destinations to = Fresh();
    // A folder stands where the first attachment would go.
    fs::create_directories(pj_ + "x.pdf");
    // The blocked part comes first, so the files after it show that the split carries on past a
    // failure.
    const std::string mail =
        Crlf(Mixed("--=_b\nContent-Type: application/pdf; name=\"x.pdf\"\n\none\n" + kBody +
                   "--=_b\nContent-Type: application/pdf; name=\"y.pdf\"\n\ntwo\n--=_b--\n"));
    SplitReport report;
    // One unwritten part is enough to fail the whole call, even though the other two files are
    // complete.
    EXPECT_EQ(SplitMail(mail, to, &report), kGeneralFailure);
    Files files = Written();
    EXPECT_EQ(files["text/corps.txt"], "Hello\r\n");
    EXPECT_EQ(files["pj/y.pdf"], "two");
    // Fatal, because the lines below read element 0.
    ASSERT_EQ(report.notWritten.size(), 1u);
    // Part numbers count from 1, unlike the index into notWritten.
    EXPECT_EQ(report.notWritten[0].number, 1);
    EXPECT_EQ(report.notWritten[0].path, pj_ + "x.pdf");
    EXPECT_EQ(report.notWritten[0].status, kGeneralFailure);
    EXPECT_FALSE(report.notWritten[0].reason.empty());
}

// What was on disk before the split is replaced under the same name, without the " (2)" used for
// clashes within a mail. The old body must not be appended to either.
TEST_F(SendersTest, AFileThatExistedIsReplacedAndALinkIsNotFollowed) {
    const Destinations to = Fresh();
    { std::ofstream(text_ + "corps.txt") << "old body"; }
    const std::string victim = root_ + "victim";
    { std::ofstream(victim) << "keep"; }
    std::error_code ec;
    fs::create_symlink(victim, pj_ + "r.pdf", ec);
    // Creating links can need a privilege, notably on Windows, so a refusal skips the test instead
    // of failing it.
    if (ec) GTEST_SKIP() << "no symbolic links here";
    // A hard link is the same file under a second name, so overwriting it in place would change
    // the victim too. The attachment has to become a new file.
    fs::create_hard_link(victim, pj_ + "h.pdf");
    const std::string mail =
        Mixed(kBody +
              "--=_b\nContent-Type: application/pdf; name=\"r.pdf\"\n\nfrom the mail\n"
              "--=_b\nContent-Type: application/pdf; name=\"h.pdf\"\n\nfrom the mail\n--=_b--\n");
    EXPECT_EQ(SplitMail(mail, to), kOk);
    Files files = Written();
    EXPECT_EQ(files["text/corps.txt"], "Hello\n");
    EXPECT_EQ(files["victim"], "keep");
    // Checked on the path itself, because Written reads through links and would list a remaining
    // one as "victim".
    EXPECT_FALSE(fs::is_symlink(pj_ + "r.pdf"));
    EXPECT_EQ(files["pj/r.pdf"], "from the mail");
    EXPECT_EQ(files["pj/h.pdf"], "from the mail");
}

// Another writer swaps a link to the victim in and out of the attachment's
// name while mails are split: the victim never receives the mail's bytes.
TEST_F(SendersTest, ALinkSwappedInWhileSplittingIsNeverWrittenThrough) {
    const Destinations to = Fresh();
    const std::string victim = root_ + "victim";
    { std::ofstream(victim) << "keep"; }
    const std::string planted = pj_ + "r.pdf";
    std::error_code ec;
    // A trial run: if links can't be made here, the test is skipped before the thread starts.
    fs::create_symlink(victim, planted, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            // Both calls race with the splitter and may fail, for instance when it has just
            // created r.pdf, so errors are dropped and the loop goes on.
            std::error_code ignored;
            fs::remove(planted, ignored);
            fs::create_symlink(victim, planted, ignored);
        }
    });
    const std::string mail =
        Mixed("--=_b\nContent-Type: application/pdf; name=\"r.pdf\"\n\nfrom the mail\n--=_b--\n");
    // The status is ignored because a split may lose the race and fail. Many rounds raise the
    // chance of a swap landing in the middle of a write.
    for (int i = 0; i < 300; ++i) SplitMail(mail, to);
    stop = true;
    // The thread must end before the victim is read and before the locals it holds by reference go
    // away; destroying a joinable std::thread would also terminate the program.
    swapper.join();
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "keep");
}

// The type is matched without regard to case, and an unlisted or empty type falls back to ".bin".
// The number is used as given, without padding.
TEST(UnnamedAttachmentNameTest, Extensions) {
    EXPECT_EQ(UnnamedAttachmentName(3, "application/PDF"), "part3.pdf");
    EXPECT_EQ(UnnamedAttachmentName(12, "image/tiff"), "part12.tif");
    EXPECT_EQ(UnnamedAttachmentName(1, "application/x-zip-compressed"), "part1.zip");
    EXPECT_EQ(UnnamedAttachmentName(2, "application/vnd.ms-excel"), "part2.bin");
    EXPECT_EQ(UnnamedAttachmentName(2, ""), "part2.bin");
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
