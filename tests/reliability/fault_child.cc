/*
 * Forks a child that runs the work under a lowered file-size limit and sends its status back
 * through a pipe; the parent reads it, reaps the child and treats any incomplete exchange as no
 * answer.
 */
#include "tests/reliability/fault_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace velmarix {
namespace test {

std::optional<int32_t> StatusUnderFileSizeLimit(uint64_t limit,
                                                const std::function<int32_t()> &work) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(2);
        const int32_t status = work();
        // The size limit applies to files, not pipes, so the status gets through even under a tiny
        // limit.
        const bool sent = write(channel[1], &status, sizeof status) == sizeof status;
        // _exit: the child leaves the parent's test state and files alone.
        _exit(sent ? 0 : 3);
    }
    // Were the parent's write end left open, read would wait forever for a child that died without
    // writing.
    close(channel[1]);
    int32_t status = 0;
    const bool received = read(channel[0], &status, sizeof status) == sizeof status;
    close(channel[0]);
    int exit = 0;
    if (waitpid(pid, &exit, 0) != pid || !WIFEXITED(exit) || WEXITSTATUS(exit) != 0 || !received)
        return std::nullopt;
    return status;
}

}  // namespace test
}  // namespace velmarix
