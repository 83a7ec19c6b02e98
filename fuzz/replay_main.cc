// Runs every file of the given folders (or the given files) through the
// fuzz entry once, so that CTest replays the corpus on every run without
// libFuzzer. A crash or a sanitizer report fails the test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static int RunFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A failed check names the file it failed on.
    const std::string name = p.string();
    velmarix::fuzz::gReplayedInput = name.c_str();
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    velmarix::fuzz::gReplayedInput = nullptr;
    return 0;
}

int main(int argc, char **argv) {
    int ran = 0, failed = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (const auto &e : fs::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) {
                    failed += RunFile(e.path());
                    ++ran;
                }
            }
        } else if (fs::exists(p, ec)) {
            failed += RunFile(p);
            ++ran;
        }
    }
    std::printf("replayed %d inputs\n", ran);
    return failed == 0 ? 0 : 1;
}
