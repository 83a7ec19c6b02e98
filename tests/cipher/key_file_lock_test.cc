// Several processes enciphering with the same key files at once must never
// take the same key bytes: each key file is locked from reading its header
// to writing it back. And each message's key comments show the MIDs of its
// own layers, not a later count another process left in the key file.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/cipher/armour_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/cipher/message_operations.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;

constexpr int kProcesses = 8;
constexpr int kMessagesEach = 50;
constexpr int32_t kKeyLength = 1 << 22;  // no layer wraps in this test

struct Range {
    int64_t start;
    int64_t length;
    int32_t mid;
};

// The user and master layer ranges of one mailed message.
void Layers(const std::string &text, const std::string &folder, Range *user, Range *master) {
    WinSystemServices services;
    services.Initialize(0);
    services.SetKeyFolder(folder.c_str());
    ArmourCodec codec;
    codec.SetServices(&services);
    uint8_t *layers = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(codec.Decode(text.data(), static_cast<int32_t>(text.size()), &layers, &length), kOk);
    const KeyHeader outer = test::ParseHeader(layers);
    *user = {outer.position, static_cast<int64_t>(length) - 224, outer.messageCount};
    MessageCipher cipher;
    cipher.SetServices(&services);
    uint8_t *inner = nullptr;
    int32_t innerLength = 0;
    ASSERT_EQ(cipher.Decrypt(layers, length, &inner, &innerLength), kOk);
    const KeyHeader middle = test::ParseHeader(inner);
    *master = {middle.position, static_cast<int64_t>(innerLength) - 224, middle.messageCount};
    void *raw = layers;
    services.Free(&raw, 0);
    raw = inner;
    services.Free(&raw, 0);
}

// The MID of a message's comment line for key file `key` ("Master.126").
int32_t CommentMid(const std::string &text, const std::string &key) {
    const std::string start = "$VELMARIX initial, clef v1 " + key + " MID ";
    const size_t at = text.find(start);
    if (at == std::string::npos) return -1;
    return std::atoi(text.c_str() + at + start.size());
}

void ExpectDisjoint(std::vector<Range> ranges, const char *key) {
    SCOPED_TRACE(key);
    std::sort(ranges.begin(), ranges.end(),
              [](const Range &a, const Range &b) { return a.start < b.start; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i - 1].start + ranges[i - 1].length, ranges[i].start)
            << "layers with MID " << ranges[i - 1].mid << " and " << ranges[i].mid << " overlap";
    }
    std::vector<int32_t> mids;
    for (const Range &r : ranges) mids.push_back(r.mid);
    std::sort(mids.begin(), mids.end());
    for (size_t i = 0; i < mids.size(); ++i) EXPECT_EQ(mids[i], static_cast<int32_t>(i + 1));
}

// The work of process p: kMessagesEach messages mailed into out + "p-m".
// Answers the number that failed.
int EncipherAll(const std::string &keyFolder, const std::string &out, int p) {
    int failures = 0;
    for (int m = 0; m < kMessagesEach; ++m) {
        // Messages of different lengths, so that ranges differ.
        const std::string message(static_cast<size_t>(1 + (p * 37 + m * 11) % 300), 'x');
        char *text = nullptr;
        if (EncryptMessage(message.c_str(), &text, "dupont", keyFolder.c_str(), "a", "b", "c") !=
            kOk) {
            ++failures;
            continue;
        }
        std::ofstream(out + std::to_string(p) + "-" + std::to_string(m), std::ios::binary) << text;
        ReleaseText(text);
    }
    return failures;
}

#ifdef _WIN32
// Windows has no fork: each worker is this program started again to run only
// the case below, told its key folder and number through the environment.
constexpr const char *kWorkerFolder = "VELMARIX_LOCK_WORKER_FOLDER";
constexpr const char *kWorkerNumber = "VELMARIX_LOCK_WORKER_NUMBER";

TEST(KeyFileLockWorker, EnciphersWhenStartedAsAWorker) {
    const char *folder = std::getenv(kWorkerFolder);
    const char *number = std::getenv(kWorkerNumber);
    if (folder == nullptr || number == nullptr) GTEST_SKIP() << "run by the test below only";
    EXPECT_EQ(EncipherAll(folder, std::string(folder) + "out-", std::atoi(number)), 0);
}

// Starts the workers and waits for each to end with success.
void RunWorkers(const std::string &keyFolder, const std::string &) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    std::vector<PROCESS_INFORMATION> children;
    SetEnvironmentVariableA(kWorkerFolder, keyFolder.c_str());
    for (int p = 0; p < kProcesses; ++p) {
        SetEnvironmentVariableA(kWorkerNumber, std::to_string(p).c_str());
        std::string command = std::string("\"") + self +
                              "\" --gtest_filter=KeyFileLockWorker.EnciphersWhenStartedAsAWorker";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &child))
            << "error " << GetLastError();
        children.push_back(child);
    }
    SetEnvironmentVariableA(kWorkerFolder, nullptr);
    SetEnvironmentVariableA(kWorkerNumber, nullptr);
    for (const PROCESS_INFORMATION &child : children) {
        EXPECT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}
#else
void RunWorkers(const std::string &keyFolder, const std::string &out) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(EncipherAll(keyFolder, out, p) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
#endif

TEST(KeyFileLock, ConcurrentProcessesNeverShareKeyBytes) {
    test::KeyFolder keys;
    const int32_t year = test::CurrentYear();
    keys.WritePair("dupont", year, kKeyLength);
    const std::string out = keys.Path() + "out-";
    RunWorkers(keys.Path(), out);
    if (HasFatalFailure()) return;

    std::vector<Range> userRanges, masterRanges;
    int64_t userTotal = 0, masterTotal = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int m = 0; m < kMessagesEach; ++m) {
            const Bytes bytes =
                test::ReadFileBytes(out + std::to_string(p) + "-" + std::to_string(m));
            Range user, master;
            const std::string text(bytes.begin(), bytes.end());
            Layers(text, keys.Path(), &user, &master);
            const std::string suffix = "." + std::to_string(year - 1900);
            EXPECT_EQ(CommentMid(text, "Master" + suffix), master.mid) << text.substr(0, 120);
            EXPECT_EQ(CommentMid(text, "dupont" + suffix), user.mid) << text.substr(0, 120);
            userRanges.push_back(user);
            masterRanges.push_back(master);
            userTotal += user.length;
            masterTotal += master.length;
        }
    }
    ExpectDisjoint(userRanges, "user key");
    ExpectDisjoint(masterRanges, "master key");

    const int32_t messages = kProcesses * kMessagesEach;
    const KeyHeader master = keys.Header("Master", year);
    const KeyHeader user = keys.Header("dupont", year);
    EXPECT_EQ(master.messageCount, messages);
    EXPECT_EQ(user.messageCount, messages);
    EXPECT_EQ(master.position, masterTotal);
    EXPECT_EQ(user.position, userTotal);
}

}  // namespace
}  // namespace velmarix
