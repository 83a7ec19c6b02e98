// The outputs of a job of many files (one open folder for them all, the
// destination name looked at only when it is taken) against the plain
// SafeOutput: for each thing that can stand at the name, the same status,
// the same file left there with the same bits, and nothing else in the
// folder.
#include "engine/services/safe_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "engine/services/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using platform::Existing;
using platform::Look;
using platform::OutputFolders;
using platform::SafeOutput;
using platform::Sync;
using test::ReadAll;
using test::WriteText;

// What a folder holds: each name with its kind, size, bits and content.
std::vector<std::string> Shot(const std::string &folder) {
    std::vector<std::string> shot;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const fs::path &p = entry.path();
        const fs::file_status s = fs::symlink_status(p);
        std::string line = p.filename().string() + " " +
                           std::to_string(static_cast<int>(s.type())) + " " +
                           std::to_string(static_cast<int>(s.permissions()));
        if (s.type() == fs::file_type::regular) line += " " + ReadAll(p.string());
        shot.push_back(line);
    }
    std::sort(shot.begin(), shot.end());
    return shot;
}

#ifndef _WIN32

// Puts at folder/name what one case has there; false when it cannot be made
// here (a device node without the right to make one).
bool Plant(const std::string &kind, const std::string &folder, const std::string &victim) {
    const std::string at = folder + platform::kSeparator + "out";
    if (kind == "nothing") return true;
    if (kind == "file 0640") {
        WriteText(at, "old");
        return ::chmod(at.c_str(), 0640) == 0;
    }
    if (kind == "symbolic link") return ::symlink(victim.c_str(), at.c_str()) == 0;
    if (kind == "dangling link") return ::symlink((folder + "/nowhere").c_str(), at.c_str()) == 0;
    if (kind == "hard link") return ::link(victim.c_str(), at.c_str()) == 0;
    if (kind == "pipe") return ::mkfifo(at.c_str(), 0600) == 0;
    if (kind == "folder") return ::mkdir(at.c_str(), 0700) == 0;
    if (kind == "device") return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    return false;
}

struct Outcome {
    StatusCode status;
    std::vector<std::string> folder;
    std::string victim;
};

Outcome WriteOnce(const std::string &kind, bool job, Existing existing) {
    test::TempFolder scratch("safe-output-job");
    const std::string folder = scratch / "f";
    fs::create_directory(folder);
    const std::string victim = scratch / "victim";
    WriteText(victim, "precious");
    if (!Plant(kind, folder, victim)) return {kGeneralFailure, {}, ""};
    OutputFolders folders;
    SafeOutput out;
    const std::string path = folder + platform::kSeparator + "out";
    StatusCode status = job ? out.Open(path, &folders, Look::kWhenTaken) : out.Open(path);
    if (status == kOk) status = out.Write("new", 3);
    if (status == kOk) status = out.Commit(existing, Sync::kOrdinary);
    return {status, Shot(folder), ReadAll(victim)};
}

TEST(SafeOutputJobTest, LookingWhenTakenEndsAsLookingAtOpen) {
    // A umask that takes bits of 0600 must not narrow the new file either.
    for (const mode_t mask : {mode_t{022}, mode_t{0277}})
        for (const char *kind : {"nothing", "file 0640", "symbolic link", "dangling link",
                                 "hard link", "pipe", "folder", "device"}) {
            for (const Existing existing : {Existing::kReplace, Existing::kKeep}) {
                SCOPED_TRACE(std::string(kind) +
                             (existing == Existing::kKeep ? ", kept" : ", replaced") + ", umask " +
                             std::to_string(mask));
                const mode_t was = ::umask(mask);
                const Outcome plain = WriteOnce(kind, false, existing);
                if (plain.status == kGeneralFailure) {  // cannot be planted here
                    ::umask(was);
                    continue;
                }
                const Outcome job = WriteOnce(kind, true, existing);
                ::umask(was);
                EXPECT_EQ(job.status, plain.status);
                EXPECT_EQ(job.folder, plain.folder);
                EXPECT_EQ(job.victim, "precious");
            }
        }
}

#endif

// Many files through one OutputFolders, into two folders, one of them
// given under two spellings: each file whole at its name, nothing else.
TEST(SafeOutputJobTest, ManyFilesThroughOneSetOfFolders) {
    test::TempFolder scratch("safe-output-job");
    const std::string a = scratch / "a";
    const std::string b = scratch / "b";
    fs::create_directory(a);
    fs::create_directory(b);
    OutputFolders folders;
    std::vector<std::string> expectedA, expectedB;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "part" + std::to_string(i);
        const bool inA = i % 2 == 0;
        const std::string folder = inA ? a : (i % 4 == 1 ? b : b + platform::kSeparator);
        SafeOutput out;
        ASSERT_EQ(out.Open(folder + platform::kSeparator + name, &folders, Look::kWhenTaken), kOk);
        ASSERT_EQ(out.Write(name.data(), name.size()), kOk);
        if (i == 7) continue;  // abandoned: leaves nothing
        ASSERT_EQ(out.Commit(Existing::kReplace, Sync::kOrdinary), kOk);
        (inA ? expectedA : expectedB)
            .push_back(name + " " + std::to_string(static_cast<int>(fs::file_type::regular)));
    }
    for (auto *list : {&expectedA, &expectedB}) std::sort(list->begin(), list->end());
    auto namesAndKinds = [](const std::string &folder) {
        std::vector<std::string> out;
        for (const std::string &line : Shot(folder)) {
            out.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        }
        return out;
    };
    EXPECT_EQ(namesAndKinds(a), expectedA);
    EXPECT_EQ(namesAndKinds(b), expectedB);
    EXPECT_EQ(ReadAll(a + platform::kSeparator + "part10"), "part10");
}

}  // namespace
}  // namespace velmarix
