// What only Windows does with the paths callers pass and the names received
// files carry: key folders and destination folders given without their
// trailing "\" run into the names joined to them, base names are taken
// after the last "\", and names Windows cannot take as file names (device
// names, control bytes) are refused. Every path here is in Windows form: a
// drive letter and "\" separators.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/attachment/attachment_operations.h"
#include "engine/cipher/message_operations.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/system_services.h"
#include "mail/mime_splitter.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using test::AttachmentWorkspace;
using test::ContainerBytes;
using test::StoredFile;

std::string WithoutTrailingSeparator(std::string folder) {
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return folder;
}

TEST(WindowsPaths, TemporaryFoldersHaveADriveLetterAndBackslashes) {
    test::KeyFolder keys;
    const std::string &path = keys.Path();
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(path[1], ':') << path;
    EXPECT_EQ(path.back(), '\\') << path;
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
}

// "C:\keys" + "Clefs\Master.126" is "C:\keysClefs\Master.126": both key
// files are missing (-43) and the real ones stay as they were; keys put at
// the run-in place are the ones used.
TEST(WindowsPaths, KeyFolderWithoutTrailingSeparatorRunsIntoClefs) {
    test::KeyFolder keys;
    const int32_t year = test::CurrentYear();
    keys.WritePair("dupont", year);
    const auto before = keys.Snapshot();
    const std::string bare = WithoutTrailingSeparator(keys.Path());

    char *text = nullptr;
    EXPECT_EQ(EncryptMessage("bonjour", &text, "dupont", bare.c_str(), "a", "b", "c"),
              kFileNotFound);
    ReleaseText(text);
    EXPECT_EQ(keys.Snapshot(), before);

    const std::string runIn = bare + "Clefs";
    fs::create_directory(runIn);
    for (const char *name : {"Master", "dupont"}) {
        const std::string file = std::string(name) + "." + std::to_string(year - 1900);
        fs::copy_file(keys.Path() + "Clefs\\" + file, runIn + "\\" + file);
    }
    text = nullptr;
    EXPECT_EQ(EncryptMessage("bonjour", &text, "dupont", bare.c_str(), "a", "b", "c"), kOk);
    ReleaseText(text);
    EXPECT_EQ(keys.Snapshot(), before) << "the keys in the folder's own Clefs are not used";
    std::error_code ec;
    fs::remove_all(runIn, ec);
}

class WindowsAttachmentTest : public ::testing::Test {
protected:
    std::string Keys() const { return ws.keys.Path(); }
    std::string Target() const { return ws.work / "pj.vmz"; }
    // Enciphers a hand-made container holding these names.
    void SendNames(const std::vector<std::string> &names) {
        std::vector<StoredFile> files;
        for (const std::string &n : names) files.push_back({n, "contents of " + n});
        test::WriteAttachment(Target(), ContainerBytes::Make(1, "dupont", "", files).Text(),
                              "dupont", Keys());
    }
    AttachmentWorkspace ws;
};

// Files attached by their Windows paths are stored under the part after the
// last "\", and come out under those names.
TEST_F(WindowsAttachmentTest, FilesAreStoredUnderTheirBaseNames) {
    fs::create_directory(ws.work / "docs");
    const std::string a = ws.Source("docs\\report.pdf", "%PDF");
    const std::string b = ws.Source("notes.txt", "notes");
    ASSERT_EQ(EncryptAttachment((a + "|" + b).c_str(), Target().c_str(), "dupont", Keys().c_str(),
                                "", 1, 0),
              kOk);
    ASSERT_EQ(DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0), kOk);
    EXPECT_EQ(ws.out.Entries(), (std::vector<std::string>{"notes.txt", "report.pdf"}));
    EXPECT_EQ(test::ReadText(ws.out / "report.pdf"), "%PDF");
}

// "C:\out" + "a.txt" is "C:\outa.txt".
TEST_F(WindowsAttachmentTest, DestinationWithoutTrailingSeparatorRunsIntoTheName) {
    SendNames({"a.txt"});
    const std::string bare = WithoutTrailingSeparator(ws.out.Path());
    ASSERT_EQ(DecryptAttachment(Target().c_str(), bare.c_str(), Keys().c_str(), 0), kOk);
    EXPECT_TRUE(ws.out.Entries().empty());
    EXPECT_EQ(test::ReadText(bare + "a.txt"), "contents of a.txt");
    fs::remove(bare + "a.txt");
}

// A name Windows cannot take as a file of its own (after the cut at the
// last "\", "/" or ":"): a device name, a trailing dot or space, a reserved
// character or a control byte answers -13 for that file; the files before
// it are written, none after it.
TEST_F(WindowsAttachmentTest, NamesWindowsCannotTakeAreRefused) {
    const char *refused[] = {
        "CON",         "con.txt",       "Nul",         "PRN.pdf",       "aux.doc",   "COM1.log",
        "lpt9",        "docs\\AUX.txt", "x:lpt1",      "tab\there.txt", "a\x01.txt", "CONIN$",
        "conout$.log", "CLOCK$",        "COM\xC2\xB9", "lpt\xB3.txt",   "a.txt.",    "a.txt ",
        "a?.txt",      "a*b",           "a<b>",        "say\"hi\"",     "a|b"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        SendNames({"first.txt", name, "last.txt"});
        EXPECT_EQ(DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0),
                  kCannotCreateOutput);
        EXPECT_EQ(ws.out.Entries(), std::vector<std::string>{"first.txt"});
        fs::remove(ws.out / "first.txt");
    }
    SendNames({"CONSOLE.txt", "COM10", "report.con"});
    EXPECT_EQ(DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0), kOk);
    EXPECT_EQ(ws.out.Entries(), (std::vector<std::string>{"COM10", "CONSOLE.txt", "report.con"}));
}

// Windows folders compare names in any letter case: a second "A.TXT" after
// "a.txt" is written as "A (2).TXT" instead of replacing the first.
TEST_F(WindowsAttachmentTest, NamesDifferingInCaseAreRepeatedNames) {
    SendNames({"a.txt", "A.TXT"});
    ASSERT_EQ(DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0), kOk);
    EXPECT_EQ(ws.out.Entries(), (std::vector<std::string>{"A (2).TXT", "a.txt"}));
    EXPECT_EQ(test::ReadText(ws.out / "a.txt"), "contents of a.txt");
    EXPECT_EQ(test::ReadText(ws.out / "A (2).TXT"), "contents of A.TXT");
}

// A layer header naming a device gives no key file: deciphering answers -5
// instead of reading from the device.
TEST(WindowsKeyNames, DeviceNamesInLayerHeadersOpenNoDevice) {
    WinSystemServices services;
    services.Initialize(0);
    ASSERT_EQ(services.SetKeyFolder("C:\\keys\\"), kOk);
    for (const char *name : {"NUL", "com1", "CONOUT$", "LPT\xC2\xB2", "aux.x", "key."}) {
        SCOPED_TRACE(name);
        KeyHeader header{};
        header.version = 1;
        header.year = 2026;
        header.nameLength = static_cast<int32_t>(std::strlen(name));
        std::memcpy(header.name, name, std::strlen(name));
        EngineFile *file = services.KeyFileForHeader(&header);
        EXPECT_EQ(file, nullptr);
        delete file;
    }
}

// An attachment whose name Windows cannot take is not written: -1 for the
// part, so -3 for a mail whose last part it is; the other parts are written.
TEST(WindowsMail, AttachmentNamesWindowsCannotTakeAreRefused) {
    test::AttachFolder text, pj;
    // Destinations holds views: the folder texts must outlive it.
    const std::string textFolder = text.Path(), pjFolder = pj.Path();
    const mail::Destinations to{textFolder, textFolder, pjFolder, false};
    for (const char *name : {"CON", "nul.txt", "Com3.dat", "LPT2.log", "aux .pdf", "bell\a.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mail::WritePart(mail::kPartAttachment, to, "ABC", name), kGeneralFailure);
    }
    EXPECT_TRUE(pj.Entries().empty());

    const auto mail = [](const std::string &name) {
        return "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
               "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               "filename=\"" +
               name +
               "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
               "--b--\r\n";
    };
    // Names as the mail gives them: encoded words decoded, folders cut off.
    // A name Windows cannot take opens no device: the attachment is kept
    // under the name of its place in the mail instead.
    for (const char *name : {"PRN", "=?UTF-8?B?QVVYLnBkZg==?=", "C:\\temp\\lpt1.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mail::SplitMail(mail(name), to), kOk);
        EXPECT_EQ(pj.Entries(), std::vector<std::string>{"part2.bin"});
        EXPECT_EQ(test::ReadText(pj / "part2.bin"), "ABC");
        EXPECT_EQ(test::ReadText(text / "corps.txt"), "body\r\n");
        std::filesystem::remove(pj / "part2.bin");
    }
    EXPECT_EQ(mail::SplitMail(mail("console.txt"), to), kOk);
    EXPECT_EQ(test::ReadText(pj / "console.txt"), "ABC");
}

}  // namespace
}  // namespace velmarix
