/*
 * Holds the settings and the file contents that the kernels share. ParseKernelOptions must run
 * first, since it fills the folder names that the other functions read. A missing folder or file
 * is reported by marking the calling benchmark skipped and returning null, so the remaining
 * benchmarks still run.
 */
#include "bench/kernel_data.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace vbench {
namespace {

std::string dataFolder;
std::string keyFolder;
std::string userName = "bench";

// An empty name stays empty, because the functions below take that as not given; "data" becomes
// "data/" and "data/" stays as it is.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

bool ParseKernelOptions(int *argc, char **argv) {
    // Arguments to keep are moved down in place, which works because kept never passes i. With
    // "prog --data d --x", only "--x" is kept: it moves to index 1 and the count becomes 2. If an
    // option is repeated, the last value wins.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string *target = nullptr;
        if (std::strcmp(argv[i], "--data") == 0) target = &dataFolder;
        if (std::strcmp(argv[i], "--keys") == 0) target = &keyFolder;
        if (std::strcmp(argv[i], "--user") == 0) target = &userName;
        if (target == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        if (i + 1 >= *argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return false;
        }
        *target = argv[++i];
    }
    *argc = kept;
    dataFolder = WithSeparator(dataFolder);
    keyFolder = WithSeparator(keyFolder);
    return true;
}

const std::string *NeedFile(benchmark::State &state, const char *name) {
    static std::map<std::string, std::string> cache;
    auto found = cache.find(name);
    // Entries of a std::map do not move when others are added, so the pointers handed out stay
    // valid.
    if (found != cache.end()) return &found->second;
    if (dataFolder.empty()) {
        state.SkipWithError("no --data folder (make one with bench/gen-data)");
        return nullptr;
    }
    std::ifstream in(dataFolder + name, std::ios::binary);
    if (!in) {
        state.SkipWithError((std::string("missing data file ") + name).c_str());
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return &cache.emplace(name, std::move(bytes)).first->second;
}

const char *NeedKeys(benchmark::State &state) {
    if (keyFolder.empty()) {
        state.SkipWithError("no --keys folder (make one with velmarix keygen)");
        return nullptr;
    }
    return keyFolder.c_str();
}

const char *UserName() { return userName.c_str(); }

const std::string &ScratchFolder() {
    static const std::string folder = [] {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/velmarix-kernels-XXXXXX";
        // mkdtemp writes the chosen name over the six X, so it needs a writable string.
        const char *made = mkdtemp(&pattern[0]);
        if (made == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        // A handler for atexit cannot capture, so the path is kept in a static. That string is
        // complete before the handler is registered, so it is destroyed only after the handler has
        // run.
        static std::string removeAtExit;
        removeAtExit = made;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return WithSeparator(made);
    }();
    return folder;
}

}  // namespace vbench
