// The process's parent folder and the folders made in it. Free of the test
// framework: the fuzz targets' key folders are made here too.
#include "tests/support/temp_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace test {

namespace {

namespace fs = std::filesystem;

constexpr char kParentPrefix[] = "velmarix-test-";

unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool ProcessRuns(unsigned long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// The parents left in `base` by test programs no longer running.
void RemoveStaleParents(const fs::path &base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, sizeof kParentPrefix - 1, kParentPrefix) != 0) continue;
        const std::string digits = name.substr(sizeof kParentPrefix - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const unsigned long pid = std::strtoul(digits.c_str(), nullptr, 10);
        std::error_code ignored;
        if (pid != ProcessId() && !ProcessRuns(pid)) fs::remove_all(it->path(), ignored);
    }
}

// The parent as made, and the process that made it: a forked child that
// exits must not take its parent's folders with it.
std::string gParent;
unsigned long gOwner = 0;

void RemoveParentAtExit() {
    if (gOwner != ProcessId()) return;
    std::error_code ignored;
    fs::remove_all(gParent, ignored);
}

#ifndef _WIN32
// What a signal handler may use: the path as a C string and calls safe in a
// handler (fork, execve, waitpid). The tree is removed by rm, the process
// then stopped by the signal as it would have been.
char gParentText[4096];
char gRemover[] = "/bin/rm";

void RemoveParentAndStop(int signal) {
    if (gOwner == static_cast<unsigned long>(getpid())) {
        const pid_t child = fork();
        if (child == 0) {
            char rf[] = "-rf";
            char dashes[] = "--";
            char *argv[] = {gRemover, rf, dashes, gParentText, nullptr};
            char *envp[] = {nullptr};
            execve(gRemover, argv, envp);
            _exit(127);
        }
        if (child > 0) {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Only where nobody else handles the signal.
void CatchStop(int signal) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) return;
    if (current.sa_handler != SIG_DFL && current.sa_handler != &RemoveParentAndStop) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &RemoveParentAndStop;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}
#endif

// Makes this process's parent folder; gParent stays "" when it cannot.
void MakeParent() {
    gParent.clear();
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    RemoveStaleParents(base);
    const fs::path parent = base / (kParentPrefix + std::to_string(ProcessId()));
    fs::create_directory(parent, ec);  // false: left by an earlier process of this number
    if (ec) return;
    gParent = parent.string();
    gOwner = ProcessId();
    static bool exitHandler = false;
    if (!exitHandler) exitHandler = std::atexit(&RemoveParentAtExit) == 0;
#ifndef _WIN32
    if (gParent.size() < sizeof gParentText) {
        std::memcpy(gParentText, gParent.c_str(), gParent.size() + 1);
        CatchStop(SIGINT);
        CatchStop(SIGTERM);
    }
#endif
}

}  // namespace

// A forked child makes a parent of its own: its folders go with it, and
// its exit leaves the folders of the process it came from alone.
const std::string &ProcessTempParent() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (gParent.empty() || gOwner != ProcessId()) MakeParent();
    return gParent;
}

std::string MakeTempFolder(const char *prefix) {
    const std::string &parent = ProcessTempParent();
    if (parent.empty()) return {};
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path path =
            fs::path(parent) / (std::string(prefix) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(path, ec)) return path.string();
        if (ec) return {};
    }
    return {};
}

}  // namespace test
}  // namespace velmarix
