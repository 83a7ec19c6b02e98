// The attachment operations, called directly: round trips, the list walk,
// every failure with what it leaves on disk, and (through objects that fail
// on demand) the open modes, write and close failures and objects that
// cannot be had.
#include "engine/attachment/attachment_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/services/engine_file.h"
#include "engine/services/system_services.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"

namespace velmarix {
namespace {

using test::AttachFolder;
using test::AttachmentWorkspace;
using test::CompressibleText;
using test::ContainerBytes;
using test::ContainerOf;
using test::LoadContainer;
using test::LoadedFile;
using test::RandomBytes;
using test::ReadText;
using test::StoredFile;
using test::WriteAttachment;
using test::WriteText;

// What the objects of an operation should do wrong.
struct Faults {
    // The order of the fields matters: the cases of ObjectsThatCannotBeHadAnswerMinus7 fill this
    // struct by position, so a field put in front or between would silently shift their meaning.
    bool failGetSize = false;
    int nullFileAt = 0;  // 1-based index of the file object that cannot be had
    bool nullServices = false;
    bool nullCodec = false;
    int32_t sizeShownLonger = 0;  // GetSize answers this many bytes more than the file holds
};

// What the files of one operation were asked to do, gathered over all of them: the modes in the
// order of the Open calls, and the number of Read calls.
struct Record {
    std::vector<int32_t> openModes;
    int reads = 0;
};

// A real file on disk that misbehaves on request. What is not overridden here works as in
// StdioFile, so a test sees the operation's reaction to one fault and not to a wholly simulated
// file.
class FaultyFile : public StdioFile {
public:
    // The faults are copied, so they have to be set before the operation asks for its files. The
    // record is only pointed to and must outlive the file.
    FaultyFile(const Faults &faults, Record *record) : faults_(faults), record_(record) {}
    // Noted before the real open, so an attempt that fails is listed as well.
    StatusCode Open(int32_t mode) override {
        record_->openModes.push_back(mode);
        return StdioFile::Open(mode);
    }
    // The real size is fetched first even when the call is to fail, so *size may hold a plausible
    // value beside the failure status. An operation that ignored the status would carry on and be
    // caught by the test.
    StatusCode GetSize(int32_t *size) override {
        const StatusCode status = StdioFile::GetSize(size);
        if (status == kOk) *size += faults_.sizeShownLonger;
        return faults_.failGetSize ? kGeneralFailure : status;
    }
    // Counts calls, not bytes, and counts a call that fails too. Zero therefore means that the
    // operation never tried to read.
    StatusCode Read(void *buffer, int32_t count) override {
        ++record_->reads;
        return StdioFile::Read(buffer, count);
    }

private:
    Faults faults_;
    Record *record_;
};

// Passed to an operation in place of its usual source of objects. The files it hands out point to
// its record, so it has to outlive the call; the tests keep it as a local variable beside it.
class FaultyObjects : public AttachmentObjects {
public:
    Faults faults;
    Record record;
    int files = 0;

    WinSystemServices *NewServices() override {
        return faults.nullServices ? nullptr : AttachmentObjects::NewServices();
    }
    // The count goes up before the comparison, so the first file is number 1 and the default
    // nullFileAt of 0 matches none. Nothing resets the count, which is why the tests take a new
    // FaultyObjects for each operation.
    StdioFile *NewFile() override {
        if (++files == faults.nullFileAt) return nullptr;
        return new FaultyFile(faults, &record);
    }
    ContainerCodec *NewCodec() override {
        return faults.nullCodec ? nullptr : AttachmentObjects::NewCodec();
    }
};

// GoogleTest builds a new fixture object for each test, so key counters, sources and extracted
// files do not carry over from one test to the next. Within a test they do, hence the removals
// inside some loops.
class AttachmentTest : public ::testing::Test {
protected:
    AttachmentWorkspace ws;
    std::string Keys() const { return ws.keys.Path(); }
    // Lies in the same folder as the sources, so listings of ws.work show it, and would show a
    // leftover working file beside it too.
    std::string Target() const { return ws.work / "out.vmz"; }

    // The last argument, 0, keeps the trace off; TraceLinesByteForByte passes 1. The strings
    // returned by Target() and Keys() are temporaries that live until the call returns, so their
    // c_str() pointers must not be stored.
    StatusCode Encrypt(const std::string &list, int32_t format = 1,
                       const std::string &user = "dupont", const std::string &to = "a@b.test") {
        return EncryptAttachment(list.c_str(), Target().c_str(), user.c_str(), Keys().c_str(),
                                 to.c_str(), format, 0);
    }
    // dest goes through unchanged, without a separator being added. Callers pass Path(), which
    // ends in one; a plain folder path would become a prefix of the file names.
    StatusCode Decrypt(const std::string &source, const std::string &dest) {
        return DecryptAttachment(source.c_str(), dest.c_str(), Keys().c_str(), 0);
    }
    // A container enciphered with dupont's key, as a peer might send it.
    std::string PeerAttachment(const std::string &container) {
        // The path is the same for each call, so a second attachment takes the place of the first.
        // A test that needs several at once calls WriteAttachment with paths of its own, as
        // DecryptFailuresWriteNothing does.
        const std::string path = ws.work / "peer.vmz";
        WriteAttachment(path, container, "dupont", Keys());
        return path;
    }
};

// Encrypts three listed paths, two of them equal, then checks the result twice: by opening the
// container directly and by extracting it. An error in the extraction can thus be told from an
// error in the container.
TEST_F(AttachmentTest, RoundTripInBothFormatsKeepsListOrderAndDuplicates) {
    const std::string a = ws.Source("report.txt", CompressibleText(20000));
    const std::string b = ws.Source("scan.bin", RandomBytes(11, 5000));
    for (int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        // Read anew for each format, as the previous round has already advanced both keys. One
        // encryption advances each of the two by one, however many files it carries.
        const int32_t master = ws.Count("Master"), user = ws.Count("dupont");
        ASSERT_EQ(Encrypt(a + "|" + b + "|" + a, format), kOk);
        EXPECT_EQ(ws.Count("Master"), master + 1);
        EXPECT_EQ(ws.Count("dupont"), user + 1);

        const std::string container = ContainerOf(Target(), Keys());
        // Enciphering keeps the container's length and puts two layer headers of 224 bytes in
        // front: 2 * 224 = 448.
        EXPECT_EQ(ReadText(Target()).size(), container.size() + 448);
        const auto loaded = LoadContainer(container);
        ASSERT_EQ(loaded.status, kOk);
        EXPECT_EQ(loaded.format, format);
        EXPECT_EQ(loaded.userName, "dupont");
        EXPECT_EQ(loaded.recipients, "a@b.test");
        // The same path twice is stored twice, the second time numbered.
        const std::vector<LoadedFile> expected = {{"report.txt", CompressibleText(20000)},
                                                  {"scan.bin", RandomBytes(11, 5000)},
                                                  {"report (2).txt", CompressibleText(20000)}};
        EXPECT_EQ(loaded.files, expected);
        if (format == 2) {
            // The three files hold 45,000 bytes. The 5,000 random ones do not shrink, so a total
            // below 20,000 can only come from the repetitive text being compressed.
            EXPECT_LT(container.size(), 20000u) << "stored compressed";
        } else {
            EXPECT_EQ(container.size(), 88 + 8 + 3 * 52 + 10 + 8 + 14 + 20000 + 5000 + 20000u);
        }

        // A new folder for each format; in a shared one, the files of the first round could hide a
        // failed extraction in the second.
        AttachFolder dest;
        ASSERT_EQ(Decrypt(Target(), dest.Path()), kOk);
        // Entries come in byte order, not in the container's order: the blank in "report (2).txt"
        // sorts before the dot in "report.txt".
        EXPECT_EQ(dest.Entries(),
                  (std::vector<std::string>{"report (2).txt", "report.txt", "scan.bin"}));
        EXPECT_EQ(ReadText(dest / "report.txt"), CompressibleText(20000));
        EXPECT_EQ(ReadText(dest / "report (2).txt"), CompressibleText(20000));
        EXPECT_EQ(ReadText(dest / "scan.bin"), RandomBytes(11, 5000));
    }
}

// Two bars in a row are not collapsed into one, and a bar at the end is not dropped. A host that
// joins paths carelessly gets -43 for the whole list, not an attachment with fewer files.
TEST_F(AttachmentTest, ListWalkSplitsAtBarsAndKeepsATrailingBar) {
    const std::string a = ws.Source("a", "first");
    const std::string b = ws.Source("b", "second");
    const struct Case {
        std::string list;
        StatusCode status;
        std::vector<std::string> names;
    } cases[] = {
        {a, kOk, {"a"}},
        {a + "|" + b, kOk, {"a", "b"}},
        {a + "||" + b, kFileNotFound, {}},
        {a + "|", kFileNotFound, {}},  // the last "|" is part of the path "a|"
        {"", kOk, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.list);
        // Without this, the attachment of an earlier case would still be there and the check that
        // a failed case leaves no target would fail for the wrong reason.
        std::remove(Target().c_str());
        const auto before = ws.keys.Snapshot();
        ASSERT_EQ(Encrypt(k.list), k.status);
        if (k.status != kOk) {
            EXPECT_FALSE(std::filesystem::exists(Target()));
            EXPECT_EQ(ws.keys.Snapshot(), before);
            continue;
        }
        const auto loaded = LoadContainer(ContainerOf(Target(), Keys()));
        std::vector<std::string> names;
        for (const auto &f : loaded.files) names.push_back(f.name);
        EXPECT_EQ(names, k.names);
    }
    // The empty list's attachment holds no files.
    ASSERT_EQ(Encrypt(""), kOk);
    // An attachment without files can be made but not opened: encryption answers success and
    // decryption answers -73. A caller cannot conclude from the first that the second will work.
    EXPECT_EQ(Decrypt(Target(), ws.out.Path()), kNoFiles);
    EXPECT_TRUE(ws.out.Entries().empty());
}

// Failures found before the crypt core runs leave the keys and the target
// folder as they were.
TEST_F(AttachmentTest, EncryptFailuresBeforeEncipheringWriteNothingAndAdvanceNoKey) {
    const std::string a = ws.Source("a.txt", "abc");
    const std::string empty = ws.Source("empty.txt", "");
    std::string thousandAndOne = a;
    // Starts at 1 because the string already holds one path: 1 + 1000 = 1001 paths here, and 1000
    // in the next loop. Repeating one small file is enough, as duplicates count towards the limit.
    for (int i = 1; i < 1001; ++i) thousandAndOne += "|" + a;
    std::string thousand = a;
    for (int i = 1; i < 1000; ++i) thousand += "|" + a;
    // Filled up to exactly 256 characters, whatever the length of the temporary folder's path. The
    // file does not exist, so the expected -1 instead of -43 shows that the length is checked
    // before the file is opened.
    const std::string longPath = ws.work.Path() + std::string(256 - ws.work.Path().size(), 'p');

    const struct Case {
        const char *what;
        std::string list;
        std::string user;
        std::string to;
        StatusCode status;
    } cases[] = {
        {"missing file", ws.work / "missing.txt", "dupont", "", kFileNotFound},
        {"empty file", a + "|" + empty, "dupont", "", kNoMemory},
        {"user name of 64", a, std::string(64, 'u'), "", kGeneralFailure},
        {"recipients of 10000", a, "dupont", std::string(10000, 't'), kGeneralFailure},
        {"listed path of 256", a + "|" + longPath, "dupont", "", kGeneralFailure},
        {"1001 files", thousandAndOne, "dupont", "", kGeneralFailure},
        {"no key for the user", a, "nobody", "", kFileNotFound},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Taken inside the loop, so a case is compared with the state just before it and a change
        // would be reported under the case that made it.
        const auto before = ws.keys.Snapshot();
        const auto entries = ws.work.Entries();
        EXPECT_EQ(Encrypt(k.list, 1, k.user, k.to), k.status);
        EXPECT_EQ(ws.work.Entries(), entries);
        EXPECT_EQ(ws.keys.Snapshot(), before);
    }
    // The limits themselves still pass.
    EXPECT_EQ(Encrypt(thousand, 1, std::string(63, 'u'), std::string(9999, 't')), kFileNotFound)
        << "63-character user name has no key file, but got past the limits";
    // The same limits with a user who has a key: 1000 files and 9999 characters of recipients go
    // through. The 63-character user name above can only be shown to pass by its different
    // failure, -43 instead of -1.
    EXPECT_EQ(Encrypt(thousand, 1, "dupont", std::string(9999, 't')), kOk);
    EXPECT_EQ(LoadContainer(ContainerOf(Target(), Keys())).files.size(), 1000u);
}

// The target is opened before any key file advances: one that cannot be
// created, or that is a folder, answers -13 with both key files as they
// were, for an encryption and for a translation alike.
TEST_F(AttachmentTest, TargetThatCannotBeCreatedAnswersMinus13BeforeAnyKeyAdvances) {
    const std::string a = ws.Source("a.txt", "abc");
    // This attachment is the source of the translations in the loop, so those can fail only
    // because of their target.
    ASSERT_EQ(Encrypt(a), kOk);
    std::filesystem::create_directory(ws.work / "folder");
    // Three ways to have no usable target: its parent folder is missing, it is a folder, and it is
    // a folder written with a trailing separator.
    for (const std::string &target :
         {ws.work / "no-such-folder/out.vmz", ws.work / "folder", ws.work / "folder/"}) {
        SCOPED_TRACE(target);
        const auto before = ws.keys.Snapshot();
        const auto entries = ws.work.Entries();
        EXPECT_EQ(EncryptAttachment(a.c_str(), target.c_str(), "dupont", Keys().c_str(), "", 1, 0),
                  kCannotCreateOutput);
        EXPECT_EQ(
            TranslateAttachment(Target().c_str(), target.c_str(), Keys().c_str(), "martin", 0),
            kCannotCreateOutput);
        EXPECT_EQ(ws.keys.Snapshot(), before);
        EXPECT_EQ(ws.work.Entries(), entries);
        // Looks inside the folder too, where a working file made for the target "folder/" would
        // have been left.
        EXPECT_TRUE(AttachFolder::IsEmptyFolder(ws.work / "folder"));
    }
}

// Targets and destinations up to 255 characters work, whatever room the
// safe replace needs for its own file; one more is refused.
TEST_F(AttachmentTest, PathsUpTo255CharactersWork) {
    const std::string a = ws.Source("a.txt", "abc");
    // Fills the path to exactly 255 characters: with a work path of 40 characters, 215 letters are
    // added.
    const std::string at255 = ws.work.Path() + std::string(255 - ws.work.Path().size(), 't');
    ASSERT_EQ(EncryptAttachment(a.c_str(), at255.c_str(), "dupont", Keys().c_str(), "", 1, 0), kOk);
    WriteText(at255, "old");  // an existing target of that length is replaced too
    ASSERT_EQ(EncryptAttachment(a.c_str(), at255.c_str(), "dupont", Keys().c_str(), "", 1, 0), kOk);
    const std::string translated = ws.work.Path() + std::string(255 - ws.work.Path().size(), 'r');
    ASSERT_EQ(TranslateAttachment(at255.c_str(), translated.c_str(), Keys().c_str(), "martin", 0),
              kOk);
    // The two attachments differ in their headers, so the comparison is made on the deciphered
    // containers.
    EXPECT_EQ(ContainerOf(translated, Keys()), ContainerOf(at255, Keys()));

    // The folder and the name "a.txt" together: 255 characters.
    const std::string folder =
        ws.out.Path() + std::string(255 - 5 - 1 - ws.out.Path().size(), 'd') + "/";
    // The folder is 250 characters long with its separator: 249 before it, then "/". Adding the 5
    // of "a.txt" gives 255, the longest path that is still written.
    std::filesystem::create_directory(folder);
    ASSERT_EQ(Decrypt(translated, folder), kOk);
    EXPECT_EQ(ReadText(folder + "a.txt"), "abc");

    const auto before = ws.keys.Snapshot();
    // For targets, one character too many answers -1, and the keys stay as they were. Extraction
    // answers -13 for the same excess, as the next check shows.
    const std::string at256 = at255 + "x";
    EXPECT_EQ(EncryptAttachment(a.c_str(), at256.c_str(), "dupont", Keys().c_str(), "", 1, 0),
              kGeneralFailure);
    EXPECT_EQ(TranslateAttachment(at255.c_str(), at256.c_str(), Keys().c_str(), "martin", 0),
              kGeneralFailure);
    EXPECT_EQ(ws.keys.Snapshot(), before);
    // Puts one letter in front of the final separator, so the folder has 251 characters and the
    // path with "a.txt" has 256.
    const std::string longer = folder.substr(0, folder.size() - 1) + "e/";
    std::filesystem::create_directory(longer);
    EXPECT_EQ(Decrypt(translated, longer), kCannotCreateOutput);
    EXPECT_TRUE(AttachFolder::IsEmptyFolder(longer));
}

TEST_F(AttachmentTest, ExistingTargetIsReplaced) {
    const std::string a = ws.Source("a.txt", "abc");
    // Much longer than the new attachment, so writing over the old bytes without cutting the file
    // would leave a tail and change its length.
    WriteText(Target(), std::string(100000, 'o'));
    ASSERT_EQ(Encrypt(a), kOk);
    EXPECT_EQ(LoadContainer(ContainerOf(Target(), Keys())).files.size(), 1u);
    EXPECT_EQ(ws.work.Entries(), (std::vector<std::string>{"a.txt", "out.vmz"}));
}

TEST_F(AttachmentTest, SourcesAreOpenedReadOnly) {
    const std::string a = ws.Source("a.txt", "abc");
    // The permission alone is not enough of a test: a process running as root may open a read-only
    // file for writing. The recorded modes below decide the matter in that case.
    chmod(a.c_str(), 0444);
    FaultyObjects encrypt;
    ASSERT_EQ(
        EncryptAttachment(a.c_str(), Target().c_str(), "dupont", Keys().c_str(), "", 1, 0, encrypt),
        kOk);
    FaultyObjects decrypt;
    chmod(Target().c_str(), 0444);
    ASSERT_EQ(
        DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0, decrypt),
        kOk);
    FaultyObjects translate;
    const std::string translated = ws.work / "t.vmz";
    ASSERT_EQ(TranslateAttachment(Target().c_str(), translated.c_str(), Keys().c_str(), "martin", 0,
                                  translate),
              kOk);
    for (const FaultyObjects *objects : {&encrypt, &decrypt, &translate}) {
        for (int32_t mode : objects->record.openModes) EXPECT_NE(mode, OpenReadWrite);
        // The first file opened is the source, and front() needs at least one entry. The
        // operations have succeeded by this point, so their sources have been opened.
        EXPECT_EQ(objects->record.openModes.front(), OpenRead);
    }
}

#ifndef _WIN32
// Writes beyond `bytes` of any file fail (EFBIG) while it lives, as a full
// disk or a quota would make them fail; the signal such a write raises is
// ignored meanwhile.
class FileSizeLimit {
public:
    // The signal has to be ignored before the limit goes down, since SIGXFSZ ends the process by
    // default. Only the soft limit is lowered; the hard one stays, so an ordinary user may raise
    // the soft limit again afterwards.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the limit is lifted while the signal is still ignored, so no write
    // in between can end the process. The limit holds for the whole process, including files the
    // test itself writes, so objects of this class are kept in short blocks.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_;
    void (*previousHandler_)(int);
};

// A target that cannot be written in full answers -24; nothing of the new
// file is left, and an existing target (here the translation's own source)
// keeps its bytes.
TEST_F(AttachmentTest, TargetWriteFailureKeepsTheExistingTarget) {
    // Stored uncompressed, as Encrypt uses format 1 by default: the attachment has 2,601 bytes,
    // well over the limit of 1,000. In format 2 these equal letters would shrink and the write
    // might succeed.
    const std::string a = ws.Source("a.txt", std::string(2000, 'a'));
    ASSERT_EQ(Encrypt(a), kOk);
    const std::string original = ReadText(Target());
    {
        FileSizeLimit limit(1000);
        EXPECT_EQ(Encrypt(a), kShortOutputWrite);
        EXPECT_EQ(ReadText(Target()), original);
        EXPECT_EQ(
            TranslateAttachment(Target().c_str(), Target().c_str(), Keys().c_str(), "martin", 0),
            kShortOutputWrite);
    }
    EXPECT_EQ(ReadText(Target()), original);
    // Lists the whole folder, so a half-written working file left by either failure would show up.
    EXPECT_EQ(ws.work.Entries(), (std::vector<std::string>{"a.txt", "out.vmz"}));
}
#endif

TEST_F(AttachmentTest, ObjectsThatCannotBeHadAnswerMinus7) {
    const std::string a = ws.Source("a.txt", "abc");
    ASSERT_EQ(Encrypt(a), kOk);
    const std::string source = ws.work / "source.vmz";
    // Moves the attachment away from Target(), so that its absence can be checked after the
    // failures below.
    std::rename(Target().c_str(), source.c_str());
    const struct Case {
        const char *what;
        Faults faults;
    } cases[] = {
        {"services", {false, 0, true, false}},
        {"source file", {false, 1, false, false}},
        {"codec", {false, 0, false, true}},
    };
    // Each round makes one thing unavailable and runs the three operations with it, each with a
    // FaultyObjects of its own so that the file count starts at zero. File number 1 is the source
    // in all three.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        FaultyObjects encrypt;
        encrypt.faults = k.faults;
        EXPECT_EQ(EncryptAttachment(a.c_str(), Target().c_str(), "dupont", Keys().c_str(), "", 1, 0,
                                    encrypt),
                  kNoMemory);
        FaultyObjects translate;
        translate.faults = k.faults;
        const StatusCode translated = TranslateAttachment(source.c_str(), Target().c_str(),
                                                          Keys().c_str(), "martin", 0, translate);
        // Translation re-enciphers the container without opening it and so asks for no codec;
        // without one it still succeeds. Encryption and decryption need the codec and answer -7.
        EXPECT_EQ(translated, k.faults.nullCodec ? kOk : kNoMemory);
        // The successful translation leaves a file, which has to go before the check that follows
        // and before the next round.
        if (translated == kOk) std::remove(Target().c_str());
        EXPECT_FALSE(std::filesystem::exists(Target()));
        FaultyObjects decrypt;
        decrypt.faults = k.faults;
        EXPECT_EQ(
            DecryptAttachment(source.c_str(), ws.out.Path().c_str(), Keys().c_str(), 0, decrypt),
            kNoMemory);
        EXPECT_TRUE(ws.out.Entries().empty());
    }
}

TEST_F(AttachmentTest, SizeThatCannotBeReadAnswersMinus23) {
    const std::string a = ws.Source("a.txt", "abc");
    ASSERT_EQ(Encrypt(a), kOk);
    const std::string target = ws.work / "t.vmz";
    Faults faults;
    // The files can be opened and hold their bytes; only the question for their size fails. The
    // answer is -23 and not -43, which is kept for files that cannot be opened.
    faults.failGetSize = true;
    FaultyObjects encrypt, decrypt, translate;
    encrypt.faults = decrypt.faults = translate.faults = faults;
    EXPECT_EQ(
        EncryptAttachment(a.c_str(), target.c_str(), "dupont", Keys().c_str(), "", 1, 0, encrypt),
        kShortSourceRead);
    EXPECT_EQ(
        DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 0, decrypt),
        kShortSourceRead);
    EXPECT_EQ(TranslateAttachment(Target().c_str(), target.c_str(), Keys().c_str(), "martin", 0,
                                  translate),
              kShortSourceRead);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(ws.out.Entries().empty());
}

// A stored file that holds fewer bytes than it was sized at (it shrank
// between the two) is found short by the read that proves it readable,
// before any key advances: within one piece and past it, where the bytes
// are read without a copy. The same files whole make their attachment.
TEST_F(AttachmentTest, FileShorterThanItsSizeAnswersMinus23BeforeAnyKeyAdvances) {
    for (const int32_t length : {3000, 300000}) {
        SCOPED_TRACE(length);
        const std::string a = ws.Source("a.bin", RandomBytes(5, length));
        const auto before = ws.keys.Snapshot();
        FaultyObjects shrunk;
        // GetSize now answers 3,010 for a file of 3,000 bytes, and 300,010 for one of 300,000. The
        // real file ends 10 bytes early, as if it had been cut after it was measured.
        shrunk.faults.sizeShownLonger = 10;
        EXPECT_EQ(EncryptAttachment(a.c_str(), Target().c_str(), "dupont", Keys().c_str(), "", 1, 0,
                                    shrunk),
                  kShortSourceRead);
        EXPECT_EQ(ws.keys.Snapshot(), before);
        EXPECT_FALSE(std::filesystem::exists(Target()));

        ASSERT_EQ(Encrypt(a, 1, "dupont", ""), kOk);
        ASSERT_EQ(Decrypt(Target(), ws.out.Path()), kOk);
        // RandomBytes gives the same bytes for the same seed and length, so the expected contents
        // are made again here instead of being kept.
        EXPECT_EQ(ReadText(ws.out / "a.bin"), RandomBytes(5, length));
        // Both files would survive into the second length, where the check for a missing target
        // has to start from an empty place.
        std::remove(Target().c_str());
        std::remove((ws.out / "a.bin").c_str());
    }
}

TEST_F(AttachmentTest, DecryptFailuresWriteNothing) {
    const std::string missing = ws.work / "missing.vmz";
    const std::string empty = ws.Source("empty.vmz", "");
    const std::string huge = ws.work / "huge.vmz";
    WriteText(huge, "");
    // Sets the size without writing the bytes. The file is exactly at the limit, the smallest size
    // that is refused.
    ASSERT_EQ(truncate(huge.c_str(), kAttachmentSourceLimit), 0);
    const std::string noFiles = PeerAttachment(ContainerBytes::Make(1, "u", "", {}).Text());
    const std::string notContainer = ws.work / "plain.vmz";
    WriteAttachment(notContainer, RandomBytes(4, 500), "dupont", Keys());
    const std::vector<StoredFile> oneFile = {StoredFile{"a.txt", "abc"}};
    const std::string longRecipients = ws.work / "recipients.vmz";
    WriteAttachment(longRecipients,
                    ContainerBytes::Make(1, "u", std::string(10000, 'r'), oneFile).Text(), "dupont",
                    Keys());
    // The container itself is sound; it is the 65 bytes in front of it that keep it from being
    // found.
    const std::string magicAt65 = ws.work / "magic65.vmz";
    WriteAttachment(magicAt65,
                    std::string(65, ' ') + ContainerBytes::Make(1, "u", "", oneFile).Text(),
                    "dupont", Keys());
    // One byte less than a layer header, which has 224.
    const std::string short223 = ws.Source("short.vmz", std::string(223, 'x'));
    // Marked as compressed, but its 40 random bytes are no valid stream. The container's structure
    // is in order, so the fault shows only when the file is expanded, which has to happen before
    // anything is written.
    std::string damaged =
        ContainerBytes::Make(2, "u", "", {StoredFile{"a", RandomBytes(9, 40)}}).Text();
    const std::string damagedPath = ws.work / "damaged.vmz";
    WriteAttachment(damagedPath, damaged, "dupont", Keys());

    // Decryption answers -73 both for a container with zero files and for deciphered bytes in
    // which no acceptable container is found. The status does not tell a caller which of the two
    // it was.
    const struct Case {
        const char *what;
        std::string source;
        StatusCode status;
    } cases[] = {
        {"missing", missing, kFileNotFound},
        {"empty", empty, kNoMemory},
        {"20,000,000 bytes", huge, kSourceTooLarge},
        {"no files", noFiles, kNoFiles},
        {"not a container", notContainer, kNoFiles},
        {"recipients of 10000", longRecipients, kNoFiles},
        {"magic at offset 65", magicAt65, kNoFiles},
        {"shorter than a layer", short223, kBadArmour},
        {"damaged compressed stream", damagedPath, kCompressFailed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        FaultyObjects objects;
        EXPECT_EQ(
            DecryptAttachment(k.source.c_str(), ws.out.Path().c_str(), Keys().c_str(), 0, objects),
            k.status);
        EXPECT_TRUE(ws.out.Entries().empty());
        // The limit is applied to the size alone, so a huge file costs no memory and no reading
        // time.
        if (k.status == kSourceTooLarge) {
            EXPECT_EQ(objects.record.reads, 0) << "refused before reading";
        }
    }

    // A key folder without the user key named in the outer layer.
    test::KeyFolder masterOnly;
    // The attachment names "dupont", for whom this folder has no key. The answer is -5 and not the
    // -73 the same attachment gives elsewhere, since the container inside is not reached.
    masterOnly.WritePair("someone-else", ws.year);
    EXPECT_EQ(
        DecryptAttachment(noFiles.c_str(), ws.out.Path().c_str(), masterOnly.Path().c_str(), 0),
        kKeyFileMissing);
    EXPECT_TRUE(ws.out.Entries().empty());
}

// A peer may send an empty file among others: it is written, empty, and the
// files after it too.
TEST_F(AttachmentTest, EmptyFileInTheMiddleOfAPeersContainerIsWritten) {
    const std::string source = PeerAttachment(
        ContainerBytes::Make(1, "peer", "",
                             {StoredFile{"one.txt", "1"}, StoredFile{"empty.txt", ""},
                              StoredFile{"three.txt", "333"}})
            .Text());
    ASSERT_EQ(Decrypt(source, ws.out.Path()), kOk);
    // In order of name. Extraction follows the container instead, so "three.txt" being there shows
    // that the empty file did not end it.
    EXPECT_EQ(ws.out.Entries(), (std::vector<std::string>{"empty.txt", "one.txt", "three.txt"}));
    EXPECT_EQ(ReadText(ws.out / "empty.txt"), "");
    EXPECT_EQ(ReadText(ws.out / "three.txt"), "333");
}

TEST_F(AttachmentTest, ContainerCutAtAnyFieldWritesNothing) {
    const ContainerBytes whole = ContainerBytes::Make(
        1, "peer", "to",
        {StoredFile{"one.txt", "first file"}, StoredFile{"two.txt", "second file"}});
    // Cuts the container one byte into the field, which leaves the field begun but incomplete.
    // Cuts in the second file matter most: the first file is then whole, yet it must not be
    // written, so the structure has to be checked to its end before extraction starts.
    for (size_t start : whole.fieldStarts) {
        if (start <= 72 || start + 4 >= whole.bytes.size())
            continue;  // unsearched, or only the end marker
        SCOPED_TRACE(start);
        const std::string source = PeerAttachment(whole.Text().substr(0, start + 1));
        EXPECT_EQ(Decrypt(source, ws.out.Path()), kShortSourceRead);
        EXPECT_TRUE(ws.out.Entries().empty());
    }
}

TEST_F(AttachmentTest, ExtractedFilesLandInTheDestinationUnderTheirLastComponent) {
    const std::string seventy(70, 'n');
    // Limits count bytes. The last row's name has 55 + 5 + 5 = 65; the extension takes 5 of the 60
    // allowed, which leaves the 55 letters before it. In the row with "scan.pdf" the full path has
    // 67 bytes, but without its folders the name has 8 and needs no cut.
    const struct Case {
        std::string stored;
        std::string written;
    } cases[] = {
        {seventy, seventy.substr(0, 60)},
        {"..\\..\\evil.txt", "evil.txt"},
        {"C:report.pdf", "report.pdf"},
        {"../sub/x.bin", "x.bin"},
        {"\\\\host\\share\\y", "y"},
        // Long names keep their extension, and folders are cut off first.
        {seventy + ".pdf", seventy.substr(0, 56) + ".pdf"},
        {"C:\\docs\\" + seventy.substr(0, 50) + "\\scan.pdf", "scan.pdf"},
        {std::string(55, 'e') + "\xC3\xA9t\xC3\xA9.docx", std::string(55, 'e') + ".docx"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.stored);
        AttachFolder dest;
        const std::string source =
            PeerAttachment(ContainerBytes::Make(1, "u", "", {StoredFile{k.stored, "data"}}).Text());
        ASSERT_EQ(Decrypt(source, dest.Path()), kOk);
        EXPECT_EQ(dest.Entries(), std::vector<std::string>{k.written});
    }
    // Without a trailing separator the name runs into the folder's name.
    AttachFolder dest;
    const std::string source =
        PeerAttachment(ContainerBytes::Make(1, "u", "", {StoredFile{"a.txt", "x"}}).Text());
    // dest / "out" has no separator at its end, and the operation adds none.
    ASSERT_EQ(Decrypt(source, dest / "out"), kOk);
    EXPECT_EQ(dest.Entries(), std::vector<std::string>{"outa.txt"});
    // Folder and name beyond 255 characters.
    const std::string deep = dest.Path() + std::string(251 - dest.Path().size(), 'd');
    EXPECT_EQ(Decrypt(source, deep), kCannotCreateOutput);
    EXPECT_EQ(dest.Entries(), std::vector<std::string>{"outa.txt"});
}

// Two files of the same base name are both sent and both received: the
// second is stored as "name (2).ext", and a container made elsewhere that
// repeats a name is extracted the same way. A file that was in the folder
// before is replaced, not numbered around.
TEST_F(AttachmentTest, RepeatedNamesAreNumberedNotLost) {
    std::filesystem::create_directory(ws.work / "p1");
    std::filesystem::create_directory(ws.work / "p2");
    std::filesystem::create_directory(ws.work / "p3");
    // The platform's own separator is needed here, as the base name of a listed path is cut at
    // that one alone: "\\" on Windows and "/" elsewhere.
    const std::string sep(1, platform::kSeparator);
    const std::string first = ws.Source("p1" + sep + "result.txt", "first");
    const std::string second = ws.Source("p2" + sep + "result.txt", "second");
    const std::string third = ws.Source("p3" + sep + "Result.TXT", "third");
    ASSERT_EQ(Encrypt(first + "|" + second + "|" + third), kOk);
    std::vector<std::string> names;
    for (const auto &f : LoadContainer(ContainerOf(Target(), Keys())).files)
        names.push_back(f.name);
    // "Result.TXT" differs from "result.txt" only in case and still counts as a repeat, so it gets
    // number 3 while keeping its own spelling.
    EXPECT_EQ(names, (std::vector<std::string>{"result.txt", "result (2).txt", "Result (3).TXT"}))
        << "names compare as receivers' folders compare them";
    WriteText(ws.out / "result.txt", "there before");
    ASSERT_EQ(Decrypt(Target(), ws.out.Path()), kOk);
    EXPECT_EQ(ws.out.Entries(),
              (std::vector<std::string>{"Result (3).TXT", "result (2).txt", "result.txt"}));
    EXPECT_EQ(ReadText(ws.out / "result.txt"), "first");
    EXPECT_EQ(ReadText(ws.out / "result (2).txt"), "second");

    // Holds 56 letters; it is ".pdf" that brings the name to 60.
    const std::string sixty(56, 's');
    // Numbers are chosen against the names already given out. "dir/a.txt" becomes "a (2).txt", so
    // the stored "a (2).txt" has to become "a (2) (2).txt", and the last "a.txt" finds 2 taken and
    // gets 3. The name with "x" has 61 characters; cut to 60 it equals the one before it and is
    // numbered as well.
    const std::string peer = PeerAttachment(
        ContainerBytes::Make(1, "u", "",
                             {StoredFile{"a.txt", "1"}, StoredFile{"dir/a.txt", "2"},
                              StoredFile{"a (2).txt", "3"}, StoredFile{"a.txt", "4"},
                              StoredFile{sixty + ".pdf", "5"}, StoredFile{sixty + "x.pdf", "6"}})
            .Text());
    AttachFolder dest;
    ASSERT_EQ(Decrypt(peer, dest.Path()), kOk);
    // 52 letters, 4 characters for " (2)" and 4 for ".pdf" make 60: the number takes its room from
    // the stem, not from the extension.
    const std::string cutNumbered = sixty.substr(0, 52) + " (2).pdf";
    EXPECT_EQ(dest.Entries(), (std::vector<std::string>{"a (2) (2).txt", "a (2).txt", "a (3).txt",
                                                        "a.txt", cutNumbered, sixty + ".pdf"}));
    EXPECT_EQ(ReadText(dest / "a.txt"), "1");
    EXPECT_EQ(ReadText(dest / "a (2).txt"), "2");
    EXPECT_EQ(ReadText(dest / "a (2) (2).txt"), "3");
    EXPECT_EQ(ReadText(dest / "a (3).txt"), "4");
    EXPECT_EQ(ReadText(dest / cutNumbered), "6") << "cut to 60, then numbered within 60";
}

// A stored name that leaves no file name, or names a folder, answers -13:
// nothing is written for it (the files before it stay), nothing after it.
TEST_F(AttachmentTest, StoredNamesThatNameNoFileAnswerMinus13) {
    // The names fail for different reasons: nothing is left after the last "/", "\\" or ":", what
    // is left is "." or "..", or, for "sub", a folder of that name is already there.
    for (const std::string name : {"", ".", "..", "docs/", "docs\\", "C:", "a\\..", "sub"}) {
        SCOPED_TRACE("stored name \"" + name + "\"");
        AttachFolder dest;
        std::filesystem::create_directory(dest / "sub");
        const std::string source = PeerAttachment(
            ContainerBytes::Make(1, "u", "",
                                 {StoredFile{"first.txt", "1"}, StoredFile{name, "data"},
                                  StoredFile{"last.txt", "3"}})
                .Text());
        EXPECT_EQ(Decrypt(source, dest.Path()), kCannotCreateOutput);
        // "first.txt" stays and "last.txt" is missing: extraction stops at the bad name and does
        // not take back what it has written. A caller that gets -13 may therefore find some of the
        // files.
        EXPECT_EQ(dest.Entries(), (std::vector<std::string>{"first.txt", "sub"}));
        EXPECT_TRUE(AttachFolder::IsEmptyFolder(dest / "sub"));
    }
}

// No receiver can decipher an attachment of 20,000,000 bytes or more, so
// encryption refuses to make one (-53) while no key has advanced; one byte
// less is made and opens.
TEST_F(AttachmentTest, AttachmentTooLargeForAnyReceiverIsRefusedBeforeTheKeysAdvance) {
    // One file named "a": the attachment is 88 + 52 + 1 + n + 448 bytes.
    constexpr int32_t kFits = kAttachmentSourceLimit - 1 - 589;
    // 19,999,410 bytes of content and 589 around them make 19,999,999, one below the limit.
    const std::string fits = ws.Source("a", RandomBytes(3, kFits));
    ASSERT_EQ(Encrypt(fits, 1, "dupont", ""), kOk);
    EXPECT_EQ(ReadText(Target()).size(), static_cast<size_t>(kAttachmentSourceLimit - 1));
    ASSERT_EQ(Decrypt(Target(), ws.out.Path()), kOk);
    EXPECT_EQ(ReadText(ws.out / "a"), RandomBytes(3, kFits));

    std::remove(Target().c_str());
    // Replaces the source with one that is a byte longer, for an attachment of exactly 20,000,000
    // bytes.
    const std::string over = ws.Source("a", RandomBytes(3, kFits + 1));
    const auto before = ws.keys.Snapshot();
    // Random bytes do not shrink, so format 2 is too large as well. There the size is known only
    // after compressing, which takes one read; the refusal still comes before the keys advance.
    for (int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        FaultyObjects objects;
        EXPECT_EQ(EncryptAttachment(over.c_str(), Target().c_str(), "dupont", Keys().c_str(), "",
                                    format, 0, objects),
                  kSourceTooLarge);
        EXPECT_EQ(ws.keys.Snapshot(), before);
        EXPECT_FALSE(std::filesystem::exists(Target()));
        // Stored as read, the size is known before the file is read.
        EXPECT_EQ(objects.record.reads, format == 2 ? 1 : 0);
    }
}

// A small crafted container whose files expand to 32,000,000 bytes each,
// 32 of them: past the limit on what one attachment may expand to (-14),
// found before anything is written.
TEST_F(AttachmentTest, ContainerExpandingBeyondTheLimitWritesNothing) {
    // One LZO stream of 32,000,000 zero bytes, made by the codec itself.
    WinSystemServices services;
    ContainerCodec *codec = new ContainerCodec;
    codec->Initialize(&services, kContainerFormatCompressed);
    uint8_t *zeros = static_cast<uint8_t *>(services.Allocate(kDecompressedLimit));
    ASSERT_NE(zeros, nullptr);
    std::memset(zeros, 0, kDecompressedLimit);
    FileInfo info;
    // Goes in as the length of the plain bytes and is used further down as the length of the
    // compressed stream, so the codec writes back to this struct. It has to stay alive until then.
    info.storedLength = kDecompressedLimit;
    ASSERT_EQ(codec->AddFile(&info, zeros, kDecompressedLimit, "z"), kOk);
    uint8_t *saved = nullptr;
    int32_t savedLength = 0;
    ASSERT_EQ(codec->Save(&saved, &savedLength), kOk);
    // The stream starts after 84 bytes of header, one file entry of 52 and the name "z". The codec
    // was given no recipients, which would otherwise move it. The bytes are copied into the
    // string, so the saved block can be freed at once.
    const std::string stream(reinterpret_cast<char *>(saved) + 84 + 52 + 1, info.storedLength);
    void *raw = saved;
    services.Free(&raw, savedLength);
    codec->FreeFiles();
    delete codec;

    {
        // The stream itself is sound: each file alone expands in full.
        const std::string one = ContainerBytes::Make(2, "u", "", {{"z", stream}}).Text();
        // Shows that one such file is acceptable at the full 32,000,000 bytes. Without this check,
        // the -14 at the end could just as well come from a faulty stream.
        ContainerCodec *index = new ContainerCodec;
        index->Reset(&services);
        ASSERT_EQ(index->Index(reinterpret_cast<const uint8_t *>(one.data()),
                               static_cast<int32_t>(one.size())),
                  kOk);
        const uint8_t *data = nullptr;
        int32_t length = 0;
        EXPECT_EQ(index->ExpandFile(0, &data, &length), kOk);
        EXPECT_EQ(length, kDecompressedLimit);
        index->FreeFiles();
        delete index;
    }
    // The division rounds down, so one file more is the smallest number whose total exceeds the
    // limit: 32 * 32,000,000 = 1,024,000,000 bytes.
    const int files = static_cast<int>(kExpandedAttachmentLimit / kDecompressedLimit) + 1;
    std::vector<StoredFile> crafted;
    for (int i = 0; i < files; ++i) crafted.push_back({"z" + std::to_string(i), stream});
    const std::string container = ContainerBytes::Make(2, "u", "", crafted).Text();
    // 8,388,608 bytes, far below the 20,000,000 at which the source would be refused for its own
    // size with a different status.
    ASSERT_LT(container.size(), 8u << 20) << "a small container";
    const std::string source = PeerAttachment(container);
    EXPECT_EQ(Decrypt(source, ws.out.Path()), kCompressFailed);
    EXPECT_TRUE(ws.out.Entries().empty());
}

// The user name of an encryption is a key name: a separator, ".." or a
// control byte in it is refused (-1) before anything is read or advanced.
TEST_F(AttachmentTest, UserNamesThatLeaveTheKeyFolderAreRefused) {
    const std::string a = ws.Source("a.txt", "abc");
    // Gives the translations below a valid source, so the user name is the one thing wrong with
    // them.
    ASSERT_EQ(Encrypt(a), kOk);
    const std::string target = ws.work / "t.vmz";
    for (const std::string user :
         {"../Clefs/dupont", "sub/dupont", "dupont\\x", "du\tpont", "", ".."}) {
        SCOPED_TRACE(user);
        const auto before = ws.keys.Snapshot();
        // -1 tells these names from a well-formed name without a key file, which answers -43. The
        // name is thus judged by its form, before a key file is looked for.
        EXPECT_EQ(Encrypt(a, 1, user), kGeneralFailure);
        EXPECT_EQ(
            TranslateAttachment(Target().c_str(), target.c_str(), Keys().c_str(), user.c_str(), 0),
            kGeneralFailure);
        EXPECT_EQ(ws.keys.Snapshot(), before);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

#ifndef _WIN32
// A file that cannot be written in full answers -24 and leaves nothing of
// itself; a file of that name that was there before keeps its bytes.
TEST_F(AttachmentTest, ExtractedFileThatCannotBeWrittenLeavesNothingOfItself) {
    const std::string big(3000, 'b');
    // Written before the limit is in force; under it, the attachment of more than 3,000 bytes
    // could not be made.
    const std::string source = PeerAttachment(
        ContainerBytes::Make(1, "u", "", {StoredFile{"one.txt", big}, StoredFile{"two.txt", "2"}})
            .Text());
    AttachFolder dest;
    {
        FileSizeLimit limit(1000);
        EXPECT_EQ(Decrypt(source, dest.Path()), kShortOutputWrite);
    }
    // "two.txt" has one byte and would fit under the limit, but it is missing too: the first file
    // that fails ends the extraction.
    EXPECT_TRUE(dest.Entries().empty());
    WriteText(dest / "one.txt", "old");
    {
        FileSizeLimit limit(1000);
        EXPECT_EQ(Decrypt(source, dest.Path()), kShortOutputWrite);
    }
    EXPECT_EQ(dest.Entries(), std::vector<std::string>{"one.txt"});
    // The old bytes survive because the new ones do not go straight into the existing file.
    EXPECT_EQ(ReadText(dest / "one.txt"), "old");
}

// Whatever stands at a name (here a link to elsewhere) is replaced, never
// written through.
TEST_F(AttachmentTest, ExtractionReplacesALinkAtTheName) {
    const std::string source = PeerAttachment(
        ContainerBytes::Make(1, "u", "", {StoredFile{"one.txt", "1"}, StoredFile{"two.txt", "2"}})
            .Text());
    AttachFolder dest;
    WriteText(dest / "one.txt", "old");
    AttachFolder elsewhere;
    // The link points to a file that does not exist. Writing through it would create "linked.txt"
    // in the other folder, which the last check would notice.
    ASSERT_EQ(symlink((elsewhere / "linked.txt").c_str(), (dest / "two.txt").c_str()), 0);
    EXPECT_EQ(Decrypt(source, dest.Path()), kOk);
    EXPECT_EQ(ReadText(dest / "one.txt"), "1");
    EXPECT_EQ(ReadText(dest / "two.txt"), "2");
    struct stat info;
    // lstat looks at the entry itself. stat would follow a link and report on its target, so it
    // could not tell whether the link is still there.
    ASSERT_EQ(lstat((dest / "two.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced by the file";
    EXPECT_TRUE(elsewhere.Entries().empty()) << "nothing is written through the link";
}
#endif

// Translation deciphers an attachment and enciphers the same container for another user's key. The
// container and the length stay the same, while the headers and the enciphered bytes change.
TEST_F(AttachmentTest, TranslationKeepsTheContainerAndChangesBothHeaders) {
    const std::string a = ws.Source("a.txt", CompressibleText(3000));
    ASSERT_EQ(Encrypt(a, 2), kOk);
    const std::string source = ReadText(Target());
    const std::string translated = ws.work / "martin.vmz";
    const int32_t master = ws.Count("Master"), martin = ws.Count("martin"),
                  dupont = ws.Count("dupont");
    ASSERT_EQ(
        TranslateAttachment(Target().c_str(), translated.c_str(), Keys().c_str(), "martin", 0),
        kOk);
    const std::string result = ReadText(translated);
    EXPECT_EQ(result.size(), source.size());
    EXPECT_EQ(ContainerOf(translated, Keys()), ContainerOf(Target(), Keys()));
    // The user's key name stands readable at offset 48 of the outer layer, which takes up the
    // first 224 bytes; the master layer follows at 224.
    EXPECT_EQ(result.substr(48, 6), "martin");
    EXPECT_EQ(source.substr(48, 6), "dupont");
    EXPECT_NE(result.substr(224, 224), source.substr(224, 224)) << "a fresh master layer";
    EXPECT_EQ(ws.Count("Master"), master + 1);
    EXPECT_EQ(ws.Count("martin"), martin + 1);
    // Deciphering does not advance a key: the source was opened with dupont's, and its count is
    // unchanged. Only the two keys used for enciphering move on.
    EXPECT_EQ(ws.Count("dupont"), dupont);
    const auto loaded = LoadContainer(ContainerOf(translated, Keys()));
    EXPECT_EQ(loaded.userName, "dupont") << "the container still names its first sender";

    // To the same user: different bytes of the same length.
    const std::string again = ws.work / "again.vmz";
    ASSERT_EQ(TranslateAttachment(Target().c_str(), again.c_str(), Keys().c_str(), "dupont", 0),
              kOk);
    EXPECT_EQ(ReadText(again).size(), source.size());
    // The keys have moved on since the first encryption, so even the same user and the same
    // container do not give the same bytes again.
    EXPECT_NE(ReadText(again), source);

    // Over its own source.
    ASSERT_EQ(TranslateAttachment(Target().c_str(), Target().c_str(), Keys().c_str(), "martin", 0),
              kOk);
    // The target was also the source here. That it still opens shows that the source had been read
    // in full before it was replaced.
    ASSERT_EQ(Decrypt(Target(), ws.out.Path()), kOk);
    EXPECT_EQ(ReadText(ws.out / "a.txt"), CompressibleText(3000));
}

TEST_F(AttachmentTest, TranslationFailures) {
    const std::string a = ws.Source("a.txt", "abc");
    ASSERT_EQ(Encrypt(a), kOk);
    const std::string huge = ws.work / "huge.vmz";
    WriteText(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), kAttachmentSourceLimit), 0);
    const std::string empty = ws.Source("empty.vmz", "");
    const std::string target = ws.work / "t.vmz";
    // A source of 20,000,000 bytes answers -7 here, while DecryptAttachment answers -53 for the
    // same file. Code that handles both operations cannot rely on one status for "too large".
    const struct Case {
        const char *what;
        std::string source;
        std::string user;
        StatusCode status;
    } cases[] = {
        {"missing source", ws.work / "missing.vmz", "martin", kFileNotFound},
        {"empty source", empty, "martin", kNoMemory},
        {"20,000,000 bytes", huge, "martin", kNoMemory},
        {"no key for the user", Target(), "nobody", kFileNotFound},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int32_t master = ws.Count("Master");
        FaultyObjects objects;
        EXPECT_EQ(TranslateAttachment(k.source.c_str(), target.c_str(), Keys().c_str(),
                                      k.user.c_str(), 0, objects),
                  k.status);
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_EQ(ws.Count("Master"), master);
        // As in decryption, the size alone is enough to refuse the file.
        if (k.source == huge) {
            EXPECT_EQ(objects.record.reads, 0) << "refused before reading";
        }
    }
}

// Returns what run prints to standard output. The flush moves text still held in the stdio buffer
// to the capture before it is read. GoogleTest allows one capture at a time, so run must not start
// another.
std::string Captured(const std::function<void()> &run) {
    ::testing::internal::CaptureStdout();
    run();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(AttachmentTest, TraceLinesByteForByte) {
    const std::string a = ws.Source("a.txt", "abc");
    // Ten characters over the limit for extracted names, so the decryption trace has to include
    // the line about the cut, which the short "a.txt" does not produce.
    const std::string longName(70, 'L');
    const std::string b = ws.Source(longName, "de");
    const std::string list = a + "|" + b;
    std::string trace = Captured([&] {
        EXPECT_EQ(
            EncryptAttachment(list.c_str(), Target().c_str(), "dupont", Keys().c_str(), "", 2, 1),
            kOk);
    });
    // Read from the finished file, as the compressed length is not known beforehand. The source
    // lengths in the trace, 3 and 2, are those of the plain files.
    const size_t length = ReadText(Target()).size();
    EXPECT_EQ(trace, "userKey = dupont\nsource filename = " + a +
                         "\nlength = 3\nsource filename = " + b +
                         "\nlength = 2\nCryptage OK, fichier resultat : " + Target() +
                         ", length=" + std::to_string(length) + "\nCompression LZO\n");

    trace = Captured([&] {
        EXPECT_EQ(DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), Keys().c_str(), 1),
                  kOk);
    });
    // The trace shows the length before the cut, 70, then the limit, and from there on the
    // shortened name.
    const std::string cut = longName.substr(0, 60);
    EXPECT_EQ(trace, "VELDecrypterPJ\nSource file : " + Target() +
                         "\nSource file len : " + std::to_string(length) +
                         "\nLecture OK\nDecryptage OK\nLoadStruct OK\nnb file(s) ds .vmz : 2\n"
                         "filename[0] len: 5\nfilename[0] : a.txt\nfilename[0] : " +
                         ws.out.Path() +
                         "a.txt\nwrite ok\nfilename[1] len: 70\nfilename[1] len limit : 60\n"
                         "filename[1] : " +
                         cut + "\nfilename[1] : " + ws.out.Path() + cut +
                         "\nwrite ok\nVELExtractFiles OK\n");

    const std::string translated = ws.work / "t.vmz";
    trace = Captured([&] {
        EXPECT_EQ(
            TranslateAttachment(Target().c_str(), translated.c_str(), Keys().c_str(), "martin", 1),
            kOk);
    });
    EXPECT_EQ(trace, "Source file : " + Target() + "\nSource file len : " + std::to_string(length) +
                         "\nLecture OK\nDecryptage OK\nCryptage OK, fichier resultat : " +
                         translated + "\n");

    const std::string missing = ws.work / "missing";
    trace = Captured(
        [&] { DecryptAttachment(missing.c_str(), ws.out.Path().c_str(), Keys().c_str(), 1); });
    // This message ends without a line break, unlike the others, and the comparison holds it to
    // that.
    EXPECT_EQ(trace, "VELDecrypterPJ\nSource file : " + missing + "\nErr opendf");
    // The test writes no keys into this folder, so reading succeeds and deciphering fails with -5,
    // the number at the end of the trace.
    test::KeyFolder other;
    trace = Captured([&] {
        DecryptAttachment(Target().c_str(), ws.out.Path().c_str(), other.Path().c_str(), 1);
    });
    EXPECT_EQ(trace, "VELDecrypterPJ\nSource file : " + Target() + "\nSource file len : " +
                         std::to_string(length) + "\nLecture OK\nErr decrypterbinaireMem2 : -5\n");
}

// Plain TEST without the fixture: these functions work on the text of a path and need no files or
// keys.
TEST(AttachmentNames, BaseNamesAndExtractedNames) {
    struct BaseCase {
        const char *path;
        const char *base;
    };
#ifdef _WIN32
    // Only "\\" separates on Windows; one at the very start does not.
    const BaseCase bases[] = {{"C:\\docs\\report.pdf", "report.pdf"},
                              {"report.pdf", "report.pdf"},
                              {"C:\\docs\\", "C:\\docs\\"},
                              {"\\x", "\\x"},
                              {"a\\b", "b"},
                              {"Z:\\tmp\\a/b.txt", "a/b.txt"},
                              {"docs/r.pdf", "docs/r.pdf"}};
#else
    // Nothing is cut when no name would follow the separator, so "/docs/" stays whole, nor when
    // the separator is the first character, as in "/x". A backslash is an ordinary character here.
    const BaseCase bases[] = {{"/docs/report.pdf", "report.pdf"},
                              {"report.pdf", "report.pdf"},
                              {"/docs/", "/docs/"},
                              {"/x", "/x"},
                              {"a/b", "b"},
                              {"C:\\docs\\r.pdf", "C:\\docs\\r.pdf"}};
#endif
    for (const auto &k : bases) EXPECT_STREQ(AttachmentBaseName(k.path), k.base) << k.path;
    // Unlike the base name, this cut is expected to be the same on both platforms and takes "\\",
    // "/" and ":" alike, whichever comes last.
    EXPECT_STREQ(ExtractedName("a\\b/c:d"), "d");
    EXPECT_STREQ(ExtractedName("plain"), "plain");
    // An empty result is possible, so the caller has to handle it; DecryptAttachment answers -13
    // for such a name.
    EXPECT_STREQ(ExtractedName("dir/"), "");
}

}  // namespace
}  // namespace velmarix
