// Running the velmarix tool as a client in tests: one run of the tool in a
// folder (a test::TempFolder, usually) with a given standard input.
#ifndef VELMARIX_CLI_RUNNER_H
#define VELMARIX_CLI_RUNNER_H

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace velmarix {
namespace test {

struct Outcome {
    int exitCode = -1;  // -1: the tool did not exit normally
    std::string out, err;
};

std::string ReadFile(const std::filesystem::path &path);

// Runs the tool of this build in `folder`: `arguments` are shell words
// (quote them as for sh), `input` is its standard input.
Outcome RunVelmarix(const std::filesystem::path &folder, const std::string &arguments,
                    const std::string &input = {});

// How a run differs from the plain one.
struct RunOptions {
    std::string environment;       // shell assignments put before the tool, e.g. "LC_ALL=C"
    std::string stdoutPath;        // standard output goes there (Outcome::out stays empty)
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE of the run in bytes, -1 for none
};

Outcome RunVelmarix(const std::filesystem::path &folder, const std::string &arguments,
                    const std::string &input, const RunOptions &options);

}  // namespace test
}  // namespace velmarix

#endif
