// Writes that fail part-way: each operation runs in a child whose files
// cannot grow past a small limit, so the kernel takes a write only up to
// the limit and refuses the rest. Whatever the limit, the operation answers
// a failure, every key file is as before or advanced by exactly its layer
// (never torn), and no partial output file is left that the status does
// not announce. Outputs that cannot be created at all are asked for in a
// folder that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/attachment/attachment_operations.h"
#include "engine/cipher/message_operations.h"
#include "mail/mime_splitter.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/reliability/fault_child.h"
#include "tests/reliability/key_file_state.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using test::AttachmentWorkspace;
using test::Bytes;
using test::ChangeOf;
using test::KeyFileChange;
using test::ReadFileBytes;
using test::ReadText;
using test::SeededBytes;
using test::StatusUnderFileSizeLimit;
using test::TempFolder;

constexpr int64_t kLayerHeader = 224;

// Limits that cut the 224-byte header write-back of a key file before,
// inside and after its position and message-count fields (bytes 92 to 99).
const uint64_t kHeaderCuts[] = {1, 64, 92, 93, 94, 95, 96, 97, 98, 99, 100, 223};

class WriteFaults : public ::testing::Test {
protected:
    Bytes Key(const std::string &name) const { return ws.keys.ReadKeyFile(name, ws.year); }

    // Each key file of the folder: as before, or advanced by its layer when
    // the operation got that far.
    void ExpectKeys(const std::vector<std::pair<std::string, Bytes>> &before,
                    const std::vector<int64_t> &layers, bool mayAdvance) {
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(before[i].first);
            const KeyFileChange change =
                ChangeOf(before[i].second, Key(before[i].first), layers[i]);
            if (mayAdvance) {
                EXPECT_NE(change, KeyFileChange::kOther);
            } else {
                EXPECT_EQ(change, KeyFileChange::kUnchanged);
            }
        }
    }

    std::vector<std::pair<std::string, Bytes>> Keys(
        std::initializer_list<const char *> names) const {
        std::vector<std::pair<std::string, Bytes>> keys;
        for (const char *name : names) keys.emplace_back(name, Key(name));
        return keys;
    }

    AttachmentWorkspace ws;
};

// The key file's write-back is the only write of message encryption.
TEST_F(WriteFaults, MessageEncryptionLeavesKeyFilesWholeAtEveryCut) {
    const std::string message = "Resultats du bilan sanguin";
    const int64_t plain =
        static_cast<int64_t>(message.size() + std::string("#DESTBEGIN#a,b,c#DESTEND#p").size());
    auto encrypt = [&] {
        char *text = nullptr;
        const StatusCode status = EncryptMessagePerso(message.c_str(), &text, "dupont",
                                                      ws.keys.Path().c_str(), "a", "b", "c", "p");
        ReleaseText(text);
        return status;
    };
    for (uint64_t limit : kHeaderCuts) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const auto before = Keys({"Master", "dupont"});
        const auto status = StatusUnderFileSizeLimit(limit, encrypt);
        EXPECT_EQ(status, kGeneralFailure) << "a file operation failed";
        ExpectKeys(before, {plain, plain + kLayerHeader}, false);
    }
    // The limit is all that stood in the way.
    const auto before = Keys({"Master", "dupont"});
    EXPECT_EQ(StatusUnderFileSizeLimit(kLayerHeader, encrypt), kOk);
    EXPECT_EQ(ChangeOf(before[0].second, Key("Master"), plain), KeyFileChange::kAdvanced);
    EXPECT_EQ(ChangeOf(before[1].second, Key("dupont"), plain + kLayerHeader),
              KeyFileChange::kAdvanced);
}

class AttachmentWriteFaults : public WriteFaults {
protected:
    void SetUp() override {
        const Bytes big = SeededBytes(5, 64 * 1024);  // does not compress
        bigSource = ws.Source("big.bin", std::string(big.begin(), big.end()));
        smallSource = ws.Source("small.txt", "compte rendu: normal\r\n");
    }
    // Length of a stored (format 1) container of the given files.
    static int64_t ContainerLength(const std::vector<std::string> &paths, size_t recipients) {
        int64_t total = 88 + static_cast<int64_t>(recipients);
        for (const std::string &p : paths) {
            total += 52 + static_cast<int64_t>(fs::path(p).filename().string().size()) +
                     static_cast<int64_t>(fs::file_size(p));
        }
        return total;
    }
    std::vector<std::string> WorkEntries() const { return ws.work.Entries(); }

    std::string bigSource, smallSource;
};

TEST_F(AttachmentWriteFaults, EncryptionTargetThatDoesNotFitLeavesNoTargetAndKeepsTheOld) {
    const int64_t container = ContainerLength({bigSource}, 1);
    struct Case {
        uint64_t limit;
        bool existingTarget;
        bool keysAdvance;  // the limit lets the key files' write-back through
        StatusCode status;
    };
    const Case cases[] = {
        {16 * 1024, false, true, kShortOutputWrite},
        {16 * 1024, true, true, kShortOutputWrite},
        {95, false, false, kGeneralFailure},  // the master key's write-back is cut
        {95, true, false, kGeneralFailure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.existingTarget ? ", old target" : ""));
        const std::string target = ws.work / "out.vmz";
        fs::remove(target);
        if (c.existingTarget) test::WriteText(target, "the previous attachment");
        const auto entries = WorkEntries();
        const auto before = Keys({"Master", "dupont"});
        const auto status = StatusUnderFileSizeLimit(c.limit, [&] {
            return EncryptAttachment(bigSource.c_str(), target.c_str(), "dupont",
                                     ws.keys.Path().c_str(), "r", 1, 0);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(WorkEntries(), entries) << "no temporary file stays, no new target appears";
        if (c.existingTarget) {
            EXPECT_EQ(ReadText(target), "the previous attachment");
        }
        ExpectKeys(before, {container, container + kLayerHeader}, c.keysAdvance);
    }
}

TEST_F(AttachmentWriteFaults, TranslationTargetThatDoesNotFitLeavesNoTarget) {
    const std::string source = ws.work / "source.vmz";
    ASSERT_EQ(EncryptAttachment(bigSource.c_str(), source.c_str(), "dupont", ws.keys.Path().c_str(),
                                "r", 1, 0),
              kOk);
    const Bytes sourceBytes = ReadFileBytes(source);
    const int64_t container = static_cast<int64_t>(sourceBytes.size()) - 2 * kLayerHeader;
    for (bool overItself : {false, true}) {
        for (uint64_t limit : {uint64_t{16 * 1024}, uint64_t{97}}) {
            SCOPED_TRACE((overItself ? "over its source, limit " : "limit ") +
                         std::to_string(limit));
            const std::string target = overItself ? source : ws.work / "martin.vmz";
            const auto entries = WorkEntries();
            const auto before = Keys({"Master", "martin", "dupont"});
            const auto status = StatusUnderFileSizeLimit(limit, [&] {
                return TranslateAttachment(source.c_str(), target.c_str(), ws.keys.Path().c_str(),
                                           "martin", 0);
            });
            EXPECT_EQ(status, limit > kLayerHeader ? kShortOutputWrite : kGeneralFailure);
            EXPECT_EQ(WorkEntries(), entries);
            EXPECT_EQ(ReadFileBytes(source), sourceBytes);
            ExpectKeys(before, {container, container + kLayerHeader, 0}, limit > kLayerHeader);
            EXPECT_EQ(ChangeOf(before[2].second, Key("dupont"), 0), KeyFileChange::kUnchanged)
                << "the source's user key is only read";
        }
    }
}

// Files before the one that does not fit stay whole (the status names the
// failure); the one that does not fit is removed, and nothing after it is
// written.
TEST_F(AttachmentWriteFaults, ExtractionRemovesTheFileThatDoesNotFit) {
    const std::string source = ws.work / "two.vmz";
    const std::string list = smallSource + "|" + bigSource + "|" + smallSource;
    ASSERT_EQ(EncryptAttachment(list.c_str(), source.c_str(), "dupont", ws.keys.Path().c_str(), "r",
                                1, 0),
              kOk);
    const auto before = ws.keys.Snapshot();
    TempFolder out;
    const auto status = StatusUnderFileSizeLimit(16 * 1024, [&] {
        return DecryptAttachment(source.c_str(), out.withSeparator().c_str(),
                                 ws.keys.Path().c_str(), 0);
    });
    EXPECT_EQ(status, kShortOutputWrite);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(ReadText(out / "small.txt"), ReadText(smallSource));
    EXPECT_EQ(ws.keys.Snapshot(), before);
}

// A file of the same name already in the destination is replaced only by a
// whole new one: when the new one does not fit, the old one stays as it was.
TEST_F(AttachmentWriteFaults, ExtractionKeepsAnExistingFileWhenTheNewOneDoesNotFit) {
    const std::string source = ws.work / "big.vmz";
    ASSERT_EQ(EncryptAttachment(bigSource.c_str(), source.c_str(), "dupont", ws.keys.Path().c_str(),
                                "r", 1, 0),
              kOk);
    TempFolder out;
    test::WriteText(out / "big.bin", "the file received last week");
    const auto status = StatusUnderFileSizeLimit(16 * 1024, [&] {
        return DecryptAttachment(source.c_str(), out.withSeparator().c_str(),
                                 ws.keys.Path().c_str(), 0);
    });
    EXPECT_EQ(status, kShortOutputWrite);
    EXPECT_EQ(out.Entries(), std::vector<std::string>{"big.bin"}) << "no temporary file stays";
    EXPECT_EQ(ReadText(out / "big.bin"), "the file received last week");
}

TEST_F(AttachmentWriteFaults, OutputsInAFolderThatDoesNotExist) {
    const std::string missing = ws.work / "no-such-folder/";
    const std::string attachment = ws.work / "a.vmz";
    ASSERT_EQ(EncryptAttachment(smallSource.c_str(), attachment.c_str(), "dupont",
                                ws.keys.Path().c_str(), "", 1, 0),
              kOk);
    const auto entries = WorkEntries();
    EXPECT_EQ(EncryptAttachment(smallSource.c_str(), (missing + "x.vmz").c_str(), "dupont",
                                ws.keys.Path().c_str(), "", 1, 0),
              kCannotCreateOutput);
    EXPECT_EQ(TranslateAttachment(attachment.c_str(), (missing + "x.vmz").c_str(),
                                  ws.keys.Path().c_str(), "martin", 0),
              kCannotCreateOutput);
    EXPECT_EQ(DecryptAttachment(attachment.c_str(), missing.c_str(), ws.keys.Path().c_str(), 0),
              kCannotCreateOutput);
    EXPECT_EQ(WorkEntries(), entries);
    EXPECT_FALSE(fs::exists(missing));
}

using test::Crlf;

class SplitterWriteFaults : public ::testing::Test {
protected:
    StatusCode SplitUnderLimit(const std::string &mail, uint64_t limit) {
        const std::string folder = out.withSeparator();
        const auto status = StatusUnderFileSizeLimit(limit, [&] {
            return mail::SplitMail(mail, mail::Destinations{folder, folder, folder, false});
        });
        return status.value_or(99);
    }
    TempFolder out;
};

TEST_F(SplitterWriteFaults, PartThatDoesNotFitLeavesNoPartialFile) {
    const std::string big(64 * 1024, 'x');
    const std::string single = Crlf("Subject: bilan\n\n") + big;
    const std::string text = Crlf("--b\nContent-Type: text/plain\n\nshort body\n");
    const std::string attachment =
        Crlf(
            "--b\nContent-Type: application/octet-stream; name=\"big.bin\"\n"
            "Content-Disposition: attachment; filename=\"big.bin\"\n\n") +
        big + Crlf("\n");
    auto multipart = [](const std::string &parts) {
        return Crlf("Subject: bilan\nContent-Type: multipart/mixed; boundary=\"b\"\n\n") + parts +
               Crlf("--b--\n");
    };
    const std::string smime = Crlf("Content-Type: application/pkcs7-mime\n\n") +
                              std::string(64 * 1024, 'Q');  // base64 of 48 KiB
    struct Case {
        const char *what;
        std::string mail;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"one part", single, {}},
        {"the last part does not fit", multipart(text + attachment), {"corps.txt"}},
        // A part lost on the way is a failure even when a later one fits.
        {"an earlier part does not fit", multipart(attachment + text), {"corps.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &e : out.Entries()) fs::remove(out / e);
        EXPECT_EQ(SplitUnderLimit(c.mail, 16 * 1024), kCheckMismatch);
        EXPECT_EQ(out.Entries(), c.left);
        // What is left is what a split without the limit writes.
        TempFolder whole;
        EXPECT_EQ(
            mail::SplitMail(c.mail, mail::Destinations{whole.withSeparator(), whole.withSeparator(),
                                                       whole.withSeparator(), false}),
            kOk);
        for (const std::string &name : out.Entries()) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(ReadText(out / name) == ReadText(whole / name)) << "not the whole file";
        }
    }
    // An S/MIME body goes to the attachment path itself.
    const std::string smimeTarget = out / "smime.p7m";
    const auto status = StatusUnderFileSizeLimit(16 * 1024, [&] {
        return mail::SplitMail(smime, mail::Destinations{"", "", smimeTarget, true});
    });
    EXPECT_EQ(status, kCheckMismatch);
    EXPECT_FALSE(fs::exists(smimeTarget));
}

}  // namespace
}  // namespace velmarix
