// Temporary folders for tests, in the platform's own form: "/" separators
// on POSIX, a drive-letter path with "\" separators on Windows, as the
// host's callers pass them.
//
// A test that fails or is stopped leaves nothing behind. Every folder lies
// in one parent folder of the process ("velmarix-test-PID" in the
// temporary folder). A TempFolder removes its own folder when it goes, also
// when the test failed; the parent goes at the process's normal exit, and
// on POSIX also when the process is stopped by SIGINT or SIGTERM; a parent
// whose process is gone (killed, crashed) is removed by the next test
// program that makes a folder.
#ifndef VELMARIX_TESTS_SUPPORT_TEMP_FOLDER_H
#define VELMARIX_TESTS_SUPPORT_TEMP_FOLDER_H

#include <string>
#include <vector>

namespace velmarix {
namespace test {

// A new empty folder whose name begins with prefix, for the rest of the
// process (shared fixtures): its path without a trailing separator, or ""
// when none can be made.
std::string MakeTempFolder(const char *prefix);

// A new empty folder for one test, removed with all it holds when the
// object goes.
class TempFolder {
public:
    explicit TempFolder(const char *prefix = "folder");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder without a trailing separator; "" when it could not be made
    // (the constructor then records a test failure).
    const std::string &path() const { return path_; }
    // The folder with a trailing separator, as the engine's folder
    // arguments take it.
    std::string withSeparator() const { return *this / ""; }
    // The path of name inside the folder.
    std::string operator/(const std::string &name) const;
    // The names of the folder's entries, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

// The folder that holds this process's temporary folders ("" when it cannot
// be made); made on first use.
const std::string &ProcessTempParent();

}  // namespace test
}  // namespace velmarix

#endif
