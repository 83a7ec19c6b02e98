// SafeOutput: received data reaches only a new file of its own, whatever
// stands at the destination name, and a failure leaves nothing behind.
#include "engine/services/safe_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/services/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using platform::Existing;
using platform::SafeOutput;
using platform::WriteWholeFileSafely;
using test::ReadAll;
using test::WriteText;

// Every name in the folder, sorted.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no fixed order; sorting lets a test compare the list
    // with a literal one.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SafeOutputTest, WritesANewFileAndReplacesAnOldOne) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "out.bin";
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "first", 5), kOk);
    EXPECT_EQ(ReadAll(target), "first");
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "second", 6), kOk);
    EXPECT_EQ(ReadAll(target), "second");
    // Zero bytes is a real output, not a skipped one: the six bytes of the old file must go and an
    // empty file take the name.
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "", 0), kOk);
    EXPECT_EQ(ReadAll(target), "");
    // An empty name gives the scratch folder itself. One name in it after three writes shows that
    // no file used on the way is left over.
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"out.bin"});
}

TEST(SafeOutputTest, KeepRefusesATakenNameAndLeavesIt) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "kept.txt";
    WriteText(target, "old");
    EXPECT_EQ(WriteWholeFileSafely(target.c_str(), "new", 3, Existing::kKeep), kCannotCreateOutput);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(WriteWholeFileSafely((scratch / "fresh.txt").c_str(), "new", 3, Existing::kKeep),
              kOk);
    EXPECT_EQ(ReadAll(scratch / "fresh.txt"), "new");
}

TEST(SafeOutputTest, NamesThatAreNoFileAreRefusedWithNothingWritten) {
    test::TempFolder scratch("safe-output");
    fs::create_directory(scratch / "sub");
    const std::string sep(1, platform::kSeparator);
    // Bad in different ways: no name after the separator, the two dot names, a folder that exists,
    // with and without a closing separator, a parent folder that does not exist, and an empty
    // path.
    for (const std::string &bad :
         {scratch / "", scratch / ".", scratch / "..", scratch / "sub", scratch / ("sub" + sep),
          scratch / ("missing" + sep + "x"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(WriteWholeFileSafely(bad.c_str(), "x", 1), kCannotCreateOutput);
    }
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(scratch / "sub"));
}

TEST(SafeOutputTest, AbandonedOrFailedOutputLeavesNothing) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "t";
    WriteText(target, "old");
    {
        // The inner scope ends the object's life before the checks, so they see what its
        // destructor leaves: seven bytes were written, yet target still holds its old text.
        SafeOutput out;
        ASSERT_EQ(out.Open(target), kOk);
        ASSERT_EQ(out.Write("partial", 7), kOk);
    }  // no Commit
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"t"});
    SafeOutput out;
    EXPECT_EQ(out.Commit(), kCannotCreateOutput);  // never opened
}

#ifndef _WIN32

// Uses lstat, so a link still standing at path would show its own bits rather than its target's.
// The mask 07777 keeps the setuid, setgid and sticky bits along with the nine permission bits.
mode_t ModeOf(const std::string &path) {
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SafeOutputTest, NewFilesAre0600AndAReplacedFileKeepsItsBits) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "m";
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "a", 1), kOk);
    EXPECT_EQ(ModeOf(target), 0600u);
    // 0400 works as well although the old file cannot be written: taking over a name needs rights
    // on the folder, not on the file that has the name.
    for (mode_t mode : {0600u, 0640u, 0644u, 0400u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "b", 1), kOk);
        EXPECT_EQ(ModeOf(target), mode);
    }
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);  // special bits are not carried over
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "c", 1), kOk);
    EXPECT_EQ(ModeOf(target), 0755u);
}

TEST(SafeOutputTest, LinksPlantedAtTheNameAreReplacedNeverWrittenThrough) {
    test::TempFolder scratch("safe-output");
    const std::string victim = scratch / "victim";
    WriteText(victim, "precious");
    // The hard link is a second name for the victim's own file, so the bits kept there are the
    // victim's. Setting them to 0600 gives all three cases the same expected mode, whatever the
    // umask was.
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    struct Case {
        const char *name;
        bool hard;
    } cases[] = {{"soft", false}, {"hard", true}, {"dangling", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = scratch / c.name;
        const std::string to = std::string(c.name) == "dangling" ? scratch / "nowhere" : victim;
        ASSERT_EQ(c.hard ? ::link(to.c_str(), at.c_str()) : ::symlink(to.c_str(), at.c_str()), 0);
        ASSERT_EQ(WriteWholeFileSafely(at.c_str(), "hostile", 7), kOk);
        EXPECT_EQ(ReadAll(victim), "precious");
        EXPECT_FALSE(fs::exists(scratch / "nowhere"));
        // symlink_status does not follow links, so a link left in place fails here; ReadAll alone
        // would follow one and could not tell.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(ReadAll(at), "hostile");
        EXPECT_EQ(ModeOf(at), 0600u);
    }
}

TEST(SafeOutputTest, APipeOrADeviceAtTheNameIsNeverReplaced) {
    test::TempFolder scratch("safe-output");
    const std::string pipe = scratch / "pipe";
    // No one reads this pipe, so an output that opened it for writing could block and hang the
    // test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(WriteWholeFileSafely(pipe.c_str(), "x", 1), kCannotCreateOutput);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"pipe"});
    // A device node (the null device's numbers), which a root user could
    // otherwise replace; made only where we may make one.
    const std::string device = scratch / "device";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        EXPECT_EQ(WriteWholeFileSafely(device.c_str(), "x", 1), kCannotCreateOutput);
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
    }
}

TEST(SafeOutputTest, OrdinaryCommitsWriteTheSameFile) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "o";
    WriteText(target, "old");
    ASSERT_EQ(WriteWholeFileSafely(target.c_str(), "new", 3, Existing::kReplace,
                                   platform::Sync::kOrdinary),
              kOk);
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"o"});
}

TEST(SafeOutputTest, AFolderGivenThroughALinkIsRefused) {
    test::TempFolder scratch("safe-output");
    fs::create_directory(scratch / "real");
    fs::create_symlink(scratch / "real", scratch / "alias");
    const std::string through = scratch / "alias" + platform::kSeparator + "x";
    EXPECT_EQ(WriteWholeFileSafely(through.c_str(), "x", 1), kCannotCreateOutput);
    EXPECT_TRUE(fs::is_empty(scratch / "real"));
}

TEST(SafeOutputTest, AShortWriteIsReportedAndLeavesNothing) {
    test::TempFolder scratch("safe-output");
    const std::string target = scratch / "big";
    WriteText(target, "old");
    // The size limit holds for a whole process, and a lowered hard limit cannot be raised again
    // without privilege, so a child takes it on and the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with
        // an error that the code can report.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is both the soft and the hard limit, so of the 10000 bytes below the last
        // 5904 cannot be written.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<char> data(10000, 'x');
        // _exit skips destructors and exit handlers, so the child does not run the cleanup of
        // scratch or of the test framework, which belongs to the parent.
        _exit(WriteWholeFileSafely(target.c_str(), data.data(), data.size()) == kShortOutputWrite
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Names(scratch / ""), std::vector<std::string>{"big"});
}

// A second local user who may add entries to a shared folder swaps a link
// to the victim's file in and out of the destination name as fast as it
// can, while the victim writes there again and again. The victim's file
// (one the other user cannot write) never changes.
TEST(SafeOutputTest, ALinkSwappedInByAnotherUserNeverWins) {
    test::TempFolder scratch("safe-output");
    const std::string shared = scratch / "shared";
    fs::create_directory(shared);
    // Anyone may add names here, while the sticky bit keeps users other than the folder's owner
    // from removing or renaming entries that are not theirs.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = scratch / "victim";
    WriteText(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string target = shared + platform::kSeparator + "mail.txt";
    const std::string staging = shared + platform::kSeparator + "staging";

    // The other user needs to reach the shared folder.
    ASSERT_EQ(::chmod((scratch / "").c_str(), 0711), 0);
    // The pipe holds the writes back until the swapper has put one link in place. If the swapper
    // dies first, its end closes, read returns 0 and the test fails instead of passing with no
    // contest. That needs the parent's own write end closed before the read.
    int swapped[2];
    ASSERT_EQ(::pipe(swapped), 0);
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        ::close(swapped[0]);
        // The group goes first, since after setuid the process may no longer change it. A test not
        // run as root keeps its own user here.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
        bool told = false;
        for (int i = 0; i < 2000000; ++i) {
            // symlink fails on a taken name, so the link is made under staging and then renamed,
            // which replaces target in one step.
            [[maybe_unused]] const int linked = ::symlink(victim.c_str(), staging.c_str());
            if (::rename(staging.c_str(), target.c_str()) == 0 && !told) {
                told = ::write(swapped[1], "s", 1) == 1;  // the swapping really happens
            }
            ::unlink(target.c_str());
        }
        _exit(0);
    }
    ::close(swapped[1]);
    char mark = 0;
    ASSERT_EQ(::read(swapped[0], &mark, 1), 1) << "the other user could not swap links in";
    ::close(swapped[0]);
    int failures = 0;
    for (int i = 0; i < 2000; ++i) {
        // The other user may remove our file between writes (the folder is
        // theirs too); what matters is that the victim never changes.
        if (WriteWholeFileSafely(target.c_str(), "hostile", 7) != kOk) ++failures;
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    EXPECT_EQ(ReadAll(victim), "precious");
    // At least one write must have succeeded; if all 2000 had failed, an unchanged victim would
    // prove nothing.
    EXPECT_LT(failures, 2000);
}

#endif

}  // namespace
}  // namespace velmarix
