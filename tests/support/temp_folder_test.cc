// Temporary folders: fresh and inside the process's parent, gone with their
// contents when the object goes, and gone when the program is stopped or
// dies without cleaning up.
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace test {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, FreshFolderInTheParentRemovedWithItsContents) {
    std::string kept;
    {
        TempFolder a("sample"), b("sample");
        ASSERT_FALSE(a.path().empty());
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_TRUE(fs::is_empty(a.path()));
        EXPECT_EQ(fs::path(a.path()).parent_path(), fs::path(ProcessTempParent()));
        fs::create_directory(a / "inner");
        std::ofstream(a / "inner" + "/../file") << "bytes";
        EXPECT_TRUE(fs::exists(a / "file"));
        EXPECT_EQ(a.Entries(), (std::vector<std::string>{"file", "inner"}));
        EXPECT_EQ(a.withSeparator(), a / "");
        EXPECT_EQ(a.withSeparator().back(), fs::path::preferred_separator);
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_directory(ProcessTempParent()));
}

#ifndef _WIN32
// The parent folder a test program made, from a child process.
std::string ChildParent(int pipeRead) {
    char text[4096] = {0};
    ssize_t got = 0;
    for (ssize_t n; (n = read(pipeRead, text + got, sizeof text - 1 - got)) > 0;) got += n;
    close(pipeRead);
    return std::string(text, static_cast<size_t>(got));
}

// Runs `body` in a child that has made a temporary folder with a file in it
// and told its parent folder through a pipe; answers the child's wait status
// and its parent folder.
template <typename Body>
std::pair<int, std::string> InChild(Body body) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // A child of its own: the folders this test program made are not
        // the child's.
        TempFolder *folder = new TempFolder("child");
        std::ofstream(*folder / "file") << "bytes";
        const std::string parent = fs::path(folder->path()).parent_path().string();
        (void)!write(ends[1], parent.data(), parent.size());
        close(ends[1]);
        body();
        _exit(0);
    }
    close(ends[1]);
    const std::string parent = ChildParent(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {status, parent};
}

TEST(TempFolderTest, StoppedProgramLeavesNothing) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const auto [status, parent] = InChild([signal] { raise(signal); });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        ASSERT_FALSE(parent.empty());
        EXPECT_FALSE(fs::exists(parent)) << parent;
    }
}

TEST(TempFolderTest, FoldersOfADeadProgramGoAtTheNextStart) {
    // _exit: no exit handlers, as when a program is killed.
    const auto [status, parent] = InChild([] {});
    EXPECT_TRUE(WIFEXITED(status)) << status;
    ASSERT_TRUE(fs::exists(parent)) << "a killed program cannot clean up";
    // The next program to make a folder.
    const auto [next, nextParent] = InChild([] {});
    EXPECT_FALSE(fs::exists(parent)) << parent;
    std::error_code ignored;
    fs::remove_all(nextParent, ignored);
}
#endif

}  // namespace
}  // namespace test
}  // namespace velmarix
