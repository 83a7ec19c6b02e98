// A fresh temporary folder for one test, removed with all it holds when the
// test ends; safe when tests run in parallel. Paths use the platform's
// separator.
#ifndef VELMARIX_TESTS_SCRATCH_FOLDER_H
#define VELMARIX_TESTS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/services/platform.h"
#include "tests/windows/temp_folder.h"

namespace velmarix {

class ScratchFolder {
public:
    ScratchFolder() : path_(vtest::MakeTempFolder("velmarix-services")) {
        EXPECT_FALSE(path_.empty()) << "cannot make a scratch folder";
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The path of name inside the folder.
    std::string operator/(const std::string &name) const { return path_ + platform::kSeparator + name; }

private:
    std::string path_;
};

}  // namespace velmarix

#endif
