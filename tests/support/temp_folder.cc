/*
 * Ties one folder from MakeTempFolder to the lifetime of an object, and joins names to its path or
 * lists its entries in between.
 */
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmarix {
namespace test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const char *prefix) : path_(MakeTempFolder(prefix)) {
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary folder";
}

TempFolder::~TempFolder() {
    // Takes the error, so that a failed removal does not throw out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string TempFolder::operator/(const std::string &name) const {
    return (fs::path(path_) / name).string();
}

std::vector<std::string> TempFolder::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace test
}  // namespace velmarix
