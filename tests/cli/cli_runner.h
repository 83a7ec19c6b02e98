// Running the velmarix tool as a client in tests: one run of the tool in a
// folder (a test::TempFolder, usually) with a given standard input.
#ifndef VELMARIX_CLI_RUNNER_H
#define VELMARIX_CLI_RUNNER_H

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace vtest {

struct Outcome {
    int exitCode = -1;  // -1: the tool did not exit normally
    std::string out, err;
};

std::string ReadFile(const std::filesystem::path &path);

// A test::TempFolder with its path as a std::filesystem::path. Kept for the
// tool tests of tests/mail and tests/lab_report, which have not moved to
// test::TempFolder yet; goes once they have.
class ScratchFolder {
public:
    ScratchFolder() : folder_("cli"), path_(folder_.path()) {}
    const std::filesystem::path &path() const { return path_; }

private:
    velmarix::test::TempFolder folder_;
    std::filesystem::path path_;
};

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

}  // namespace vtest

#endif
