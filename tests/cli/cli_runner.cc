/*
 * Runs the tool once through /bin/sh in a forked child, with its three streams redirected to
 * files, then gathers exit code and texts into an Outcome. Failures to start or to wait throw;
 * failures of the tool itself are only reported in the Outcome.
 */
#include "tests/cli/cli_runner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/text_files.h"

namespace velmarix {
namespace test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) { return ReadAll(path.string()); }

Outcome RunVelmarix(const fs::path &folder, const std::string &arguments,
                    const std::string &input) {
    return RunVelmarix(folder, arguments, input, RunOptions{});
}

Outcome RunVelmarix(const fs::path &folder, const std::string &arguments, const std::string &input,
                    const RunOptions &options) {
    // The streams go through files in a folder of their own, so that the
    // tool's files in `folder` are all the test sees there.
    const TempFolder streams("streams");
    if (streams.path().empty()) throw std::runtime_error("cannot make a folder for the streams");
    const fs::path in = streams / "stdin", err = streams / "stderr";
    const fs::path out =
        options.stdoutPath.empty() ? fs::path(streams / "stdout") : fs::path(options.stdoutPath);
    std::ofstream(in, std::ios::binary) << input;
    // Paths are put in single quotes, so they must not contain one; the arguments stay unquoted
    // for the shell to split.
    const std::string command = "cd '" + folder.string() + "' && " + options.environment + " '" +
                                VELMARIX_CLI_PATH "' " + arguments + " <'" + in.string() + "' >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    Outcome r;
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start the tool");
    if (child == 0) {
        // Set in the child only, so the test process keeps its own limit; exec passes it on to the
        // shell and the tool, and it covers the standard error file too.
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        // _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal may interrupt the wait, which is then simply repeated.
        if (errno != EINTR) throw std::runtime_error("lost the tool's process");
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (options.stdoutPath.empty()) r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

}  // namespace test
}  // namespace velmarix
