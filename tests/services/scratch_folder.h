// A fresh folder under /tmp for one test, removed with all it holds when the
// test ends; safe when tests run in parallel.
#ifndef VELMARIX_TESTS_SCRATCH_FOLDER_H
#define VELMARIX_TESTS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmarix {

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/velmarix-services-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot make a scratch folder";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The path of name inside the folder.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace velmarix

#endif
