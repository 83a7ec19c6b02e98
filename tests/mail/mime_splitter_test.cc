/*
 * Runs the mail splitter on whole mails and compares the files it writes below a temporary root
 * with the expected bytes. The fixture owns that root and its text, HTML and attachment folders.
 * Tests build a mail with LF line ends, turn it into CR LF, split it, then read the files back or
 * list the whole tree, so a stray file is noticed too. Further table tests call the steps behind
 * the split directly: finding the attachment name, reading the subject's charset, analysing one
 * part and writing one part. Tests that split several mails start from fresh folders wherever
 * leftovers would blur the result.
 */
#include "mail/mime_splitter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/services/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace mail {
namespace {

namespace fs = std::filesystem;
// Mails are written with "\n" in the fixtures and sent with CR LF.
using test::Crlf;
using namespace std::string_literals;

// Callers pass LF text only, because the whole mail goes through Crlf at the end. The parts must
// carry their own delimiter lines for the same boundary, and the subject must end with its own
// line end, or it would run into the MIME-Version line.
std::string Multipart(const std::string &type, const std::string &boundary,
                      const std::string &parts, const std::string &subject = "Subject: test\n") {
    return Crlf(subject + "MIME-Version: 1.0\nContent-Type: multipart/" + type + "; boundary=\"" +
                boundary + "\"\n\npreamble\n" + parts);
}

// Fits only mails whose boundary is "b". It ends with a line end, so another delimiter line can be
// appended directly.
const std::string kTextPart = "--b\nContent-Type: text/plain\n\nplain body\n";

// Each test gets its own folder tree. The folder strings end with the separator, so a path is made
// by appending a file name.
class SplitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<test::TempFolder>("mime_splitter");
        // Stops before the paths are built: with an empty path, root_ would be the bare separator
        // and the folders would be created from there.
        ASSERT_FALSE(folder_->path().empty());
        root_ = folder_->path() + velmarix::platform::kSeparator;
        text_ = MakeFolder("text");
        html_ = MakeFolder("html");
        pj_ = MakeFolder("pj");
    }
    void TearDown() override { folder_.reset(); }

    // Starts again with empty folders.
    void Fresh() {
        // The strings root_, text_, html_ and pj_ are assigned again here, so a path built from
        // them before this call must be built anew.
        TearDown();
        SetUp();
    }

    // Missing parent folders are created as well, which lets a caller pass several levels at once,
    // such as "a/b".
    std::string MakeFolder(const std::string &relative) {
        fs::create_directories(root_ + relative);
        return root_ + relative + velmarix::platform::kSeparator;
    }

    // The last member, false, makes the three paths folders in which the splitter picks the file
    // names. Tests that need paths taken as files call SplitMail themselves.
    StatusCode Split(const std::string &mail) {
        return SplitMail(mail, Destinations{text_, html_, pj_, false});
    }

    // Splits mail, which must succeed, and compares each file named with
    // what it must hold.
    void ExpectSplit(const std::string &mail,
                     const std::vector<std::pair<std::string, std::string>> &files) {
        // A wrong status does not end the check, so the file comparisons below still run and show
        // what was written.
        EXPECT_EQ(Split(mail), kOk);
        for (const auto &file : files) EXPECT_EQ(Read(file.first), file.second) << file.first;
    }

    // A file that can't be opened gives nullopt, which equals no string, so a missing file is told
    // apart from an empty one. Binary mode keeps CR LF from being translated on platforms that
    // would do so.
    static std::optional<std::string> Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Looks at one level only and returns bare names; a subfolder would be listed like a file.
    static std::set<std::string> Files(const std::string &folder) {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    // Every file written anywhere below the root, as paths relative to it.
    std::set<std::string> AllFiles() const {
        std::set<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(root_)) {
            // Only regular files count, so the empty folders made by SetUp don't appear. The
            // generic form uses "/" on every platform, which lets tests compare with literals such
            // as "text/corps.txt".
            if (e.is_regular_file()) names.insert(fs::relative(e.path(), root_).generic_string());
        }
        return names;
    }

    // Owns the tree on disk; the strings below are only paths into it.
    std::unique_ptr<test::TempFolder> folder_;
    std::string root_, text_, html_, pj_;
};

// Without a declared encoding "=41" stays as it is, while under quoted-printable or 7bit it
// becomes "A". In the quoted-printable row the "=" before the line end is a soft break, so the two
// lines join. Base64 ignores the final line end, and Y2Fmw6k= gives the five bytes 63 61 66 C3 A9
// with nothing after them.
TEST_F(SplitterTest, SinglePartMails) {
    struct Case {
        const char *what;
        std::string mail;
        std::string file;  // relative to the root
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"plain: body unchanged", Crlf("From: a@b\nSubject: hello\n\nLine one=41\nLine two\n"),
         "text/corps.txt", Crlf("Line one=41\nLine two\n")},
        {"quoted-printable declared",
         Crlf("Content-Transfer-Encoding: quoted-printable\n\ncaf=E9 =\nau lait\n"),
         "text/corps.txt", Crlf("caf\xE9 au lait\n")},
        {"7bit declared counts as quoted-printable",
         Crlf("Content-transfer-encoding: 7bit\n\n=41\n"), "text/corps.txt", Crlf("A\n")},
        {"base64 is decoded", Crlf("Content-Transfer-Encoding: base64\n\nY2Fmw6k=\n"),
         "text/corps.txt", "caf\xC3\xA9"},
        {"HTML by markers only", Crlf("Subject: x\n\n<HTML><body>hi</body></html>\n"),
         "html/corps.html", Crlf("<HTML><body>hi</body></html>\n")},
        {"HTML by its type", Crlf("Content-Type: text/html\n\n<p>x</p>\n"), "html/corps.html",
         Crlf("<p>x</p>\n")},
        {"LF line ends", "Subject: x\n\nbody\n", "text/corps.txt", "body\n"},
        // A CR LF mail whose body holds LF LF: the header still ends at its
        // own blank line, so a declaration in the body is not read.
        {"header ends at the first blank line",
         Crlf("Subject: x\n\na=41\nContent-Transfer-Encoding: quoted-printable") + "\n\nrest",
         "text/corps.txt", Crlf("a=41\nContent-Transfer-Encoding: quoted-printable") + "\n\nrest"},
        {"no blank line: all body", Crlf("Subject: x\n"), "text/corps.txt", Crlf("Subject: x\n")},
    };
    for (const auto &c : cases) {
        // Without this, files from earlier rows would still be there and the comparison of the
        // whole tree would fail.
        Fresh();
        EXPECT_EQ(Split(c.mail), kOk) << c.what;
        // Comparing the full set also proves that no second file, such as an empty HTML body, was
        // written.
        EXPECT_EQ(AllFiles(), std::set<std::string>{c.file}) << c.what;
        EXPECT_EQ(Read(root_ + c.file), c.contents) << c.what;
    }
}

TEST_F(SplitterTest, MailEndsAtItsFirstZeroByte) {
    // The s suffix matters: a plain literal would end at its leading zero, nothing would be
    // appended, and the test would pass without a zero byte in the mail.
    EXPECT_EQ(Split(Crlf("Subject: x\n\nbefore") + "\0after"s), kOk);
    EXPECT_EQ(Read(text_ + "corps.txt"), "before");
}

// The preamble added by Multipart and the epilogue after the closing delimiter belong to no part
// and must not reach either file. The line end before a delimiter stays in text and HTML bodies,
// unlike in attachments.
TEST_F(SplitterTest, MultipartAlternative) {
    const std::string mail =
        Multipart("alternative", "b1",
                  "--b1\nContent-Type: text/plain; charset=us-ascii\n\nplain body\n"
                  "--b1\nContent-Type: text/html\n\n<p>html</p>\n--b1--\nepilogue\n");
    ExpectSplit(mail, {{text_ + "corps.txt", Crlf("plain body\n")},
                       {html_ + "corps.html", Crlf("<p>html</p>\n")}});
    EXPECT_EQ(AllFiles(), (std::set<std::string>{"text/corps.txt", "html/corps.html"}));
}

// The base64 text breaks after five characters, inside its second group of four, so the decoder
// has to skip the line end before it groups: JVBE, Ri0x, LjQK give "%PDF-1.4" and a line feed. The
// boundary is unquoted here, and the disposition header is spelled with a small d.
TEST_F(SplitterTest, MultipartMixedWithAttachment) {
    const std::string mail = Crlf(
        "Content-Type: multipart/mixed; boundary=XYZ\n\n--XYZ\nContent-Type: text/plain\n\nbody "
        "text\n"
        "--XYZ\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Transfer-Encoding: base64\n"
        "Content-disposition: attachment; filename=\"r.pdf\"\n\nJVBER\ni0xLjQK\n--XYZ--\n");
    ExpectSplit(mail, {{text_ + "corps.txt", Crlf("body text\n")}, {pj_ + "r.pdf", "%PDF-1.4\n"}});
}

// Another header line follows the name. If the name ran on past its line end, the file would not
// be called r.pdf, and the encoding line must still be found for the base64 to be decoded.
TEST_F(SplitterTest, UnquotedFilenameEndsWithItsLine) {
    const std::string mail = Multipart(
        "mixed", "b",
        "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=r.pdf\n"
        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n");
    EXPECT_EQ(Split(mail), kOk);
    EXPECT_EQ(AllFiles(), std::set<std::string>{"pj/r.pdf"});
    EXPECT_EQ(Read(pj_ + "r.pdf"), "%PDF-1.4\n");
}

// This mail does not go through Crlf. The unquoted boundary has to end at a bare LF, before the
// X-Other line, or no delimiter line would match it.
TEST_F(SplitterTest, LfOnlyMultipartWithPlainBoundary) {
    const std::string mail =
        "Content-Type: multipart/mixed; boundary=XYZ\nX-Other: 1\n\n--XYZ\nContent-Type: "
        "text/plain\n\nlf body\n"
        "--XYZ--\n";
    ExpectSplit(mail, {{text_ + "corps.txt", "lf body\n"}});
}

// Parts of the inner multipart go to the same body files as outer ones. After the inner closing
// delimiter the walk must return to the outer level, or n.bin would be lost.
TEST_F(SplitterTest, NestedMultipartIsWrittenLikeTopLevelParts) {
    const std::string mail = Crlf(
        "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n"
        "--inner\nContent-Type: text/plain\n\nnested text\n"
        "--inner\nContent-Type: text/html\n\n<b>nested</b>\n--inner--\n\n"
        "--outer\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
        "filename=\"n.bin\"\n\n"
        "raw\n--outer--\n");
    // n.bin: the line end before the delimiter is the delimiter's.
    ExpectSplit(mail, {{text_ + "corps.txt", Crlf("nested text\n")},
                       {html_ + "corps.html", Crlf("<b>nested</b>\n")},
                       {pj_ + "n.bin", "raw"}});
}

TEST_F(SplitterTest, MissingClosingDelimiterEndsThePartsAtTheMailsEnd) {
    const std::string mail =
        Multipart("alternative", "b", kTextPart + "--b\nContent-Type: text/html\n\n<p/>\n");
    ExpectSplit(mail, {{text_ + "corps.txt", Crlf("plain body\n")},
                       {html_ + "corps.html", Crlf("<p/>\n")}});
    // A boundary with no delimiter line at all: nothing to write.
    Fresh();
    // Only the preamble and one loose line follow the header, so there is no part to take. The
    // status tells this apart from a split that wrote something.
    EXPECT_EQ(Split(Multipart("mixed", "b", "no parts\n")), kCheckMismatch);
    EXPECT_TRUE(AllFiles().empty());
}

TEST_F(SplitterTest, PartWithoutContentTypeIsPlainText) {
    EXPECT_EQ(Split(Multipart("mixed", "b", "--b\n\nfirst body\n" + kTextPart + "--b--\n")), kOk);
    // Both text parts end up in one file, in mail order: a later part is appended to the body file
    // and does not replace it.
    EXPECT_EQ(Read(text_ + "corps.txt"), Crlf("first body\nplain body\n"));
    Fresh();
    // Here the part does have a header, only without a type; above, the blank line comes straight
    // after the delimiter. Both count as plain text.
    EXPECT_EQ(Split(Multipart("mixed", "b", "--b\nX-Note: 1\n\nonly part\n--b--\n")), kOk);
    EXPECT_EQ(AllFiles(), std::set<std::string>{"text/corps.txt"});
    EXPECT_EQ(Read(text_ + "corps.txt"), Crlf("only part\n"));
}

// The number counts parts of every kind from 1, not only attachments. After a text part the
// attachment is the second part and becomes part2.bin; placed first, it becomes part1.bin.
TEST_F(SplitterTest, UnnamedAttachmentsAreNamedByTheirPosition) {
    const std::string unnamed =
        "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\ndata\n";
    EXPECT_EQ(Split(Multipart("mixed", "b", kTextPart + unnamed + "--b--\n")), kOk);
    EXPECT_EQ(Read(text_ + "corps.txt"), Crlf("plain body\n"));
    // The part's text is "data" and a line end, but the file holds four bytes: for attachments the
    // last line end belongs to the delimiter.
    EXPECT_EQ(Read(pj_ + "part2.bin"), "data");
    Fresh();
    EXPECT_EQ(Split(Multipart("mixed", "b", unnamed + kTextPart + "--b--\n")), kOk);
    EXPECT_EQ(AllFiles(), (std::set<std::string>{"pj/part1.bin", "text/corps.txt"}));
}

TEST_F(SplitterTest, AttachmentNamesNeverLeaveTheFolder) {
    struct Case {
        std::string parameter;
        std::string written;
    };
    // Folders are cut off after encoded words are decoded: "=2F" becomes "/", and Li4vLi4veC5leGU=
    // becomes "../../x.exe", and both must still end as "x.exe". Backslashes and a drive prefix
    // count as separators too. When only "." or ".." or nothing remains, the name counts as absent
    // and the part's position supplies one.
    const std::vector<Case> cases = {
        {"filename=\"../../x.exe\"", "x.exe"},
        {"filename=\"..\\\\..\\\\x.exe\"", "x.exe"},
        {"filename=\"C:x.exe\"", "x.exe"},
        {"filename=\"/etc/x.exe\"", "x.exe"},
        {"filename=\"=?utf-8?Q?..=2F..=2Fx.exe?=\"", "x.exe"},
        {"filename=\"=?utf-8?b?Li4vLi4veC5leGU=?=\"", "x.exe"},
        // No name left: named by its position.
        {"filename=\"..\"", "part1.bin"},
        {"filename=\"a/..\"", "part1.bin"},
        {"filename=\".\"", "part1.bin"},
        {"filename=\"dir/\"", "part1.bin"},
    };
    for (const auto &c : cases) {
        Fresh();
        const std::string part =
            "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; " +
            c.parameter + "\n\npayload\n--b--\n";
        EXPECT_EQ(Split(Multipart("mixed", "b", part)), kOk) << c.parameter;
        // The expected set holds exactly one path, directly inside the attachment folder, so
        // neither a subfolder such as "etc" nor a second copy may appear.
        EXPECT_EQ(AllFiles(), std::set<std::string>{"pj/" + c.written}) << c.parameter;
    }
}

// A filename parameter wins over name even when name comes first. Encoded words lose their
// wrapping, but the bytes keep their charset: "r=E9sum=E9" gives the single bytes E9, not UTF-8.
// With neither parameter the result is empty, and naming the part is left to the split.
TEST(AttachmentNameTest, Table) {
    struct Case {
        const char *what;
        std::string header;
        std::string name;
    };
    // With ".pdf" this makes 304 bytes. The cut drops the first 49, leaving 251 times "n" and the
    // extension; cutting at the end would lose the extension.
    const std::string longStem(300, 'n');
    const std::vector<Case> cases = {
        {"filename first",
         "Content-Type: x; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"b.txt\"",
         "b.txt"},
        {"name when no filename", "Content-Type: x; name=\"a.txt\"", "a.txt"},
        {"unquoted name ends its line",
         "Content-Disposition: attachment; filename=report.pdf\r\nX-A: 1\r\n\r\n", "report.pdf"},
        {"unquoted name, then a quoted parameter", "filename=a.txt; charset=\"x\"", "a.txt"},
        {"encoded word with lower-case b", "filename=\"=?utf-8?b?cmFwcG9ydC5wZGY=?=\"",
         "rapport.pdf"},
        {"Latin-1 encoded word", "filename=\"=?iso-8859-1?Q?r=E9sum=E9.txt?=\"",
         "r\xE9sum\xE9.txt"},
        {"over 255 bytes keeps the last 255", "filename=\"" + longStem + ".pdf\"",
         std::string(251, 'n') + ".pdf"},
        {"exactly 255 bytes kept", "filename=\"" + std::string(251, 'n') + ".pdf\"",
         std::string(251, 'n') + ".pdf"},
        {"cut after the separators go", "filename=\"" + longStem + "/x.pdf\"", "x.pdf"},
        {"none", "Content-Type: text/plain", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(AttachmentName(c.header), c.name) << c.what;
}

// Follows the cut through a whole split: 404 bytes come in, and the file on disk has the last 255
// as its name.
TEST_F(SplitterTest, LongAttachmentNameIsWrittenUnderItsLast255Bytes) {
    const std::string part =
        "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"" +
        std::string(400, 'n') + ".pdf\"\n\n%PDF\n--b--\n";
    EXPECT_EQ(Split(Multipart("mixed", "b", part)), kOk);
    EXPECT_EQ(Files(pj_), std::set<std::string>{std::string(251, 'n') + ".pdf"});
}

// No part here declares a transfer encoding; the charset named in the subject decides how the text
// is decoded. With UTF-8 the decoded bytes are also folded to one byte per letter: C3 A9 becomes
// E9 and C3 89 becomes C9. With Latin-1, E9 is already one byte and stays. With no charset, "=E9"
// remains three plain characters.
TEST_F(SplitterTest, SubjectCharsetSteersTextBodies) {
    const std::string utf8 = "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=\n";
    const std::string latin1 = "Subject: =?iso-8859-1?Q?R=E9sultats?=\n";
    struct Case {
        const char *what;
        std::string subject;
        std::string body;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"UTF-8: not base64, so quoted-printable, folded", utf8, "caf=C3=A9\n", "caf\xE9\r\n"},
        {"UTF-8: capital letters fold right", utf8, "=C3=89t=C3=A9\n", "\xC9t\xE9\r\n"},
        {"UTF-8: one word of base64 letters is decoded", utf8, "Y2Fmw6k=\n", "caf\xE9"},
        {"Latin-1: quoted-printable without a declaration", latin1, "caf=E9\n", "caf\xE9\r\n"},
        {"no charset: unchanged", "Subject: plain\n", "caf=E9\n", "caf=E9\r\n"},
    };
    for (const auto &c : cases) {
        Fresh();
        const std::string mail = Multipart(
            "mixed", "b", "--b\nContent-Type: text/plain\n\n" + c.body + "--b--\n", c.subject);
        EXPECT_EQ(Split(mail), kOk) << c.what;
        EXPECT_EQ(Read(text_ + "corps.txt"), c.written) << c.what;
    }
}

// The charset counts only inside a header closed by a blank line, and only on the subject's first
// line. The one continuation that is read is a fold directly after the colon, where the first line
// has no text. Labels and the header's name match in either case.
TEST(SubjectCharsetTest, Table) {
    struct Case {
        const char *what;
        std::string mail;
        CharsetKind kind;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "Subject: =?utf-8?Q?x?=\r\n\r\nbody", kCharsetUtf8},
        {"Latin-1", "Subject: =?ISO-8859-1?Q?x?=\r\n\r\nbody", kCharsetLatin1},
        {"plain subject", "Subject: x\r\n\r\n=?utf-8?Q?x?=", kCharsetNone},
        {"subject only in the body", "From: a\r\n\r\nSubject: =?utf-8?Q?x?=\r\n", kCharsetNone},
        {"no blank line", "Subject: =?utf-8?Q?x?=\r\n", kCharsetNone},
        {"continuation line not read", "Subject: x\r\n =?utf-8?Q?x?=\r\n\r\n", kCharsetNone},
        {"no space after the colon", "Subject:=?utf-8?Q?x?=\r\n\r\n", kCharsetUtf8},
        {"a TAB and a lower-case label", "subject:\t=?utf-8?Q?x?=\r\n\r\n", kCharsetUtf8},
        {"folded right after the colon", "Subject:\r\n =?iso-8859-1?Q?x?=\r\n\r\n", kCharsetLatin1},
        {"LF line ends", "Subject: =?utf-8?Q?x?=\n\nbody", kCharsetUtf8},
        {"only the first 255 bytes", "Subject: " + std::string(250, 'x') + "=?utf-8?Q?x?=\r\n\r\n",
         kCharsetNone},
    };
    for (const auto &c : cases) EXPECT_EQ(SubjectCharset(c.mail), c.kind) << c.what;
}

// The input is one chunk starting with its delimiter line; the result holds the kind, the decoded
// bytes and the name, so nothing is written here. A disposition outranks the type, which makes an
// RTF with a filename an attachment. HTML markers decide only when no type is declared.
// Attachments lose their final line end ("PNG"), whereas an undecoded RTF body keeps it.
TEST(AnalysePartTest, Table) {
    struct Case {
        const char *what;
        std::string part;
        CharsetKind charset;
        PartKind kind;
        std::string bytes;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"base64 HTML is HTML",
         "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "PHA+aHRtbDwvcD4=\r\n",
         kCharsetNone, kPartHtml, "<p>html</p>", ""},
        {"base64 text",
         "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nY2Fmw6k=\r\n",
         kCharsetNone, kPartText, "caf\xC3\xA9", ""},
        {"base64 RTF",
         "--b\r\nContent-Type: application/rtf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "e1xydGYxIHh9\r\n",
         kCharsetNone, kPartRtf, "{\\rtf1 x}", ""},
        {"RTF as it stands", "--b\r\nContent-Type: application/rtf\r\n\r\n{\\rtf1}\r\n",
         kCharsetNone, kPartRtf, "{\\rtf1}\r\n", ""},
        {"an attached RTF is an attachment",
         "--b\r\nContent-Type: application/rtf\r\nContent-Disposition: attachment; "
         "filename=\"a.rtf\"\r\n\r\n{}",
         kCharsetNone, kPartAttachment, "{}", "a.rtf"},
        {"inline counts as an attachment",
         "--b\r\nContent-Type: image/png\r\nContent-disposition: inline; filename=\"i.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK",
         kCharsetNone, kPartAttachment, "%PDF-1.4\n", "i.png"},
        {"quoted-printable HTML",
         "--b\r\nContent-Type: text/html\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>=E9</p>",
         kCharsetNone, kPartHtml, "<p>\xE9</p>", ""},
        {"declared text/plain stays text whatever it quotes",
         "--b\r\nContent-Type: text/plain\r\n\r\n<html>x</html>", kCharsetNone, kPartText,
         "<html>x</html>", ""},
        {"HTML by markers without a type", "--b\r\n\r\n<html>x</html>", kCharsetNone, kPartHtml,
         "<html>x</html>", ""},
        {"a picture without disposition is an attachment",
         "--b\r\nContent-Type: image/png\r\n\r\nPNG\r\n", kCharsetNone, kPartAttachment, "PNG", ""},
        {"header only after the first blank line",
         "--b\r\nContent-Type: text/plain\r\n\r\nContent-Transfer-Encoding: base64\r\n\r\nQQ==",
         kCharsetNone, kPartText, "Content-Transfer-Encoding: base64\r\n\r\nQQ==", ""},
    };
    for (const auto &c : cases) {
        const DecodedPart p = AnalysePart(c.part, c.charset);
        EXPECT_EQ(p.kind, c.kind) << c.what;
        EXPECT_EQ(p.bytes, c.bytes) << c.what;
        // An unnamed attachment comes back with an empty name. The name made from its position is
        // added later, during the split.
        EXPECT_EQ(p.name, c.name) << c.what;
    }
}

// The HTML body must go by its declared type even though it is base64. Treated as just decoded
// text, it would end up in the text file beside or over the plain body.
TEST_F(SplitterTest, Base64HtmlPartDoesNotOverwriteTheTextBody) {
    const std::string mail =
        Multipart("alternative", "b",
                  kTextPart +
                      "--b\nContent-Type: text/html\nContent-Transfer-Encoding: "
                      "base64\n\nPHA+aHRtbDwvcD4=\n--b--\n");
    ExpectSplit(
        mail, {{text_ + "corps.txt", Crlf("plain body\n")}, {html_ + "corps.html", "<p>html</p>"}});
}

// An RTF body has no name of its own, so it gets the fixed name message.rtf. Its line end is kept,
// as in the other bodies.
TEST_F(SplitterTest, RtfBodyGoesToTheAttachmentFolder) {
    const std::string mail =
        Multipart("mixed", "b", "--b\nContent-Type: application/rtf\n\n{\\rtf1}\n--b--\n");
    ExpectSplit(mail, {{pj_ + "message.rtf", Crlf("{\\rtf1}\n")}});
}

// With the last member true, each path is the file itself. How an empty path is treated depends on
// the route: within a multipart an empty text path is skipped as success and an empty attachment
// path fails, while a mail with a single body reports a mismatch.
TEST_F(SplitterTest, FoldersAreFilesWithEmptyPaths) {
    const std::string alternative = Multipart(
        "alternative", "b", kTextPart + "--b\nContent-Type: text/html\n\n<p>h</p>\n--b--\n");
    const std::string htmlFile = root_ + "out.html";
    // The text part is dropped because its path is empty, yet the split succeeds and out.html is
    // the only file.
    EXPECT_EQ(SplitMail(alternative, Destinations{"", htmlFile, "", true}), kOk);
    EXPECT_EQ(Read(htmlFile), Crlf("<p>h</p>\n"));
    EXPECT_EQ(AllFiles(), std::set<std::string>{"out.html"});

    // An empty text path counts as written; an empty attachment path fails.
    EXPECT_EQ(
        SplitMail(Multipart("mixed", "b", kTextPart + "--b--\n"), Destinations{"", "", "", true}),
        kOk);
    const std::string attachment = Multipart(
        "mixed", "b", "--b\nContent-Type: x\nContent-Disposition: attachment\n\nd\n--b--\n");
    EXPECT_EQ(SplitMail(attachment, Destinations{"", "", "", true}), kGeneralFailure);
    // With files, an unnamed attachment goes to the file named.
    EXPECT_EQ(SplitMail(attachment, Destinations{"", "", root_ + "att.bin", true}), kOk);
    EXPECT_EQ(Read(root_ + "att.bin"), "d");
    // A single body with an empty path is not written.
    EXPECT_EQ(SplitMail(Crlf("Subject: x\n\nbody\n"), Destinations{"", "", "", true}),
              kCheckMismatch);
    EXPECT_EQ(SplitMail(Crlf("Subject: x\n\nbody\n"), Destinations{root_ + "t.txt", "", "", true}),
              kOk);
    EXPECT_EQ(Read(root_ + "t.txt"), Crlf("body\n"));
}

// Shows at the level of one part which empty paths are accepted. The last row sets a rule for
// callers: when writing into a folder, an attachment must already have a name, because WritePart
// does not make one up.
TEST(WritePartTest, PathsByKind) {
    struct Case {
        const char *what;
        PartKind kind;
        bool foldersAreFiles;
        std::string name;
        StatusCode status;
    };
    const std::vector<Case> cases = {
        {"empty text path, files", kPartText, true, "", kOk},
        {"empty HTML path, files", kPartHtml, true, "", kOk},
        {"empty attachment path, files", kPartAttachment, true, "n", kGeneralFailure},
        {"empty RTF path, files", kPartRtf, true, "", kGeneralFailure},
        {"unnamed attachment, folders", kPartAttachment, false, "", kGeneralFailure},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WritePart(c.kind, Destinations{"", "", "", c.foldersAreFiles}, "x", c.name),
                  c.status)
            << c.what;
    }
}

// For these types the third path is used as the file itself, even though the last member says
// folders, and the name "smime.p7m" in the header is ignored. The base64 body is decoded before it
// is written.
TEST_F(SplitterTest, SmimeBodyGoesToThePjPathItself) {
    for (const std::string type : {"application/pkcs7-mime", "application/x-pkcs7-mime"}) {
        Fresh();
        const std::string mail = Crlf("Content-Type: " + type +
                                      "; smime-type=enveloped-data; name=\"smime.p7m\"\n"
                                      "Content-Transfer-Encoding: base64\n\nY2Fm\nw6k=\n");
        const std::string target = root_ + "body.p7m";
        EXPECT_EQ(SplitMail(mail, Destinations{text_, html_, target, false}), kOk) << type;
        EXPECT_EQ(Read(target), "caf\xC3\xA9") << type;
        EXPECT_EQ(AllFiles(), std::set<std::string>{"body.p7m"}) << type;
        // The parent folder does not exist and is not created, so the file can't be opened and the
        // split reports it.
        EXPECT_EQ(SplitMail(mail, Destinations{text_, html_, root_ + "no/such/folder", false}),
                  kCheckMismatch);
    }
}

TEST_F(SplitterTest, PathsOver499BytesAreNotWritten) {
    // Two folder levels keep every name within the file system's limit.
    const std::string deep = MakeFolder(std::string(200, 'a') + "/" + std::string(200, 'b'));
    // Keeps the subtractions below from wrapping around, since sizes are unsigned. The two levels
    // and their separators take 402 characters, so the root may have at most 77; at least 20
    // characters then remain for the name.
    ASSERT_LT(deep.size(), 480u);
    const std::string name499(499 - deep.size(), 'n');
    const std::string name500(500 - deep.size(), 'n');

    // The limit applies to the full path, folder included: 499 bytes are written, 500 are not. The
    // same pair of lengths is tried on a single body, an S/MIME body and an attachment, because
    // each builds or receives its path differently.
    EXPECT_EQ(SplitMail(Crlf("Subject: x\n\nbody\n"), Destinations{deep + name499, "", "", true}),
              kOk);
    EXPECT_TRUE(fs::exists(deep + name499));
    EXPECT_EQ(SplitMail(Crlf("Subject: x\n\nbody\n"), Destinations{deep + name500, "", "", true}),
              kCheckMismatch);
    EXPECT_FALSE(fs::exists(deep + name500));
    EXPECT_EQ(SplitMail(Crlf("Content-Type: application/pkcs7-mime\n\nQQ==\n"),
                        Destinations{"", "", deep + name500, false}),
              kCheckMismatch);
    EXPECT_FALSE(fs::exists(deep + name500));

    // Ends with a line end, so the closing delimiter can follow directly.
    auto attachment = [](const std::string &name) {
        return "--b\nContent-Type: x\nContent-Disposition: attachment; filename=\"" + name +
               "\"\n\nd\n";
    };
    const Destinations folders{text_, html_, deep, false};
    EXPECT_EQ(
        SplitMail(Multipart("mixed", "b", kTextPart + attachment(name499) + "--b--\n"), folders),
        kOk);
    EXPECT_TRUE(fs::exists(deep + name499));
    fs::remove(deep + name499);
    // The long part is not written (-1, the split's status); the text body
    // before it is written.
    EXPECT_EQ(
        SplitMail(Multipart("mixed", "b", kTextPart + attachment(name500) + "--b--\n"), folders),
        kGeneralFailure);
    EXPECT_FALSE(fs::exists(deep + name500));
    EXPECT_TRUE(fs::exists(text_ + "corps.txt"));
}

// Multipart nested `levels` deep, the innermost part a quoted-printable text.
std::string Nested(int levels) {
    std::string head = "Content-Type: multipart/mixed; boundary=\"b1z\"\n\n";
    std::string tail;
    for (int i = 1; i <= levels; ++i) {
        // The closing "z" keeps one boundary from being the start of another: "--b1" would also
        // match the beginning of "--b10", but "--b1z" does not.
        const std::string b = "b" + std::to_string(i) + "z";
        head += "--" + b + "\n";
        // The innermost level gets no multipart header, because the text part's own header is
        // added after the loop.
        if (i < levels) {
            head +=
                "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) + "z\"\n\n";
        }
        // Each closing line goes in front of the earlier ones, so the levels close from the inside
        // out. With two levels the tail is "--b2z--", then "--b1z--".
        tail = "--" + b + "--\n" + tail;
    }
    return Crlf(
        head + "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9\n" +
        tail);
}

TEST_F(SplitterTest, NestingIsFollowed32LevelsDeep) {
    EXPECT_EQ(Split(Nested(kMaxMultipartNesting)), kOk);
    EXPECT_EQ(Read(text_ + "corps.txt"), "caf\xE9\r\n");

    // One level more: the innermost multipart is skipped, so the walk around
    // it fails and its chunk is written as it stands.
    Fresh();
    EXPECT_EQ(Split(Nested(kMaxMultipartNesting + 1)), kOk);
    const auto raw = Read(text_ + "corps.txt");
    // Stops here if the file is missing, since the next line dereferences the optional.
    ASSERT_TRUE(raw.has_value());
    // A search is enough, as the chunk still has its header lines around the text. Finding "=E9"
    // as three characters shows that the quoted-printable was not decoded.
    EXPECT_NE(raw->find("caf=E9"), std::string::npos);

    Fresh();
    // Far beyond the limit, the walk must stop by its count of levels. Recursion that followed the
    // input would end the whole test program instead of failing one check.
    EXPECT_EQ(Split(Nested(20000)), kOk);  // no stack exhaustion
}

TEST_F(SplitterTest, WorkGrowsLinearlyWithManyChunks) {
    // 100,000 chunks whose header never ends and names a multipart without
    // a boundary: every search must stay inside its chunk.
    std::string parts;
    // Each chunk is 32 bytes once its line ends are CR LF, so the mail is about 3.2 MB. The next
    // blank line comes only in the text part at the end; a search that left its chunk would scan
    // 1.6 MB on average, 100,000 times.
    for (int i = 0; i < 100000; ++i) parts += "--b\nContent-Type: multipart/x\n";
    const std::string mail = Multipart("mixed", "b", parts + kTextPart + "--b--\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Split(mail), kOk);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The cast drops fractions, so any run under ten full seconds passes. The bound is wide on
    // purpose of telling linear from quadratic work, not of measuring speed.
    EXPECT_LT(seconds, 10);
    // The unfinished chunks add nothing to the body file, and the one complete part after them is
    // still reached.
    EXPECT_EQ(Read(text_ + "corps.txt"), Crlf("plain body\n"));
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
