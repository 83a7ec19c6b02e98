#include "tests/cli/cli_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace vtest {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchFolder::ScratchFolder() {
    char pattern[] = "/tmp/velmarix-cli-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a scratch folder");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Outcome RunVelmarix(const fs::path &folder, const std::string &arguments, const std::string &input) {
    // The streams go through files in a folder of their own, so that the
    // tool's files in `folder` are all the test sees there.
    ScratchFolder streams;
    const fs::path in = streams.path() / "stdin", out = streams.path() / "stdout",
                   err = streams.path() / "stderr";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = "cd '" + folder.string() + "' && '" VELMARIX_CLI_PATH "' " +
                                arguments + " <'" + in.string() + "' >'" + out.string() + "' 2>'" +
                                err.string() + "'";
    Outcome r;
    const int status = std::system(command.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

}  // namespace vtest
