// Fresh temporary folders for tests, in the platform's own form: under /tmp
// with "/" separators on POSIX; on Windows in the user's temporary folder, a
// drive-letter path with "\" separators, as the host's callers pass them.
// Also the local calendar time of a time_t, which the two runtimes spell
// differently.
//
// Kept for the tests not yet moved to tests/support (temp_folder.h there
// removes what it makes, also when a test fails or is stopped); goes once
// the last of them has moved.
#ifndef VELMARIX_TESTS_TEMP_FOLDER_H
#define VELMARIX_TESTS_TEMP_FOLDER_H

#include <string>

#include "tests/support/local_calendar.h"

#ifdef _WIN32
#include <process.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#else
#include <cstdlib>
#include <vector>
#endif

namespace vtest {

// Makes a new empty folder whose name begins with prefix and answers its
// path without a trailing separator, or "" when none can be made.
inline std::string MakeTempFolder(const char *prefix) {
#ifdef _WIN32
    // No <windows.h> here: its macros would rename methods of the code
    // under test (GetUserName becomes GetUserNameA).
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    static std::atomic<unsigned> counter{0};
    const auto tick = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = std::string(prefix) + "-" + std::to_string(_getpid()) + "-" +
                                 std::to_string(tick % 1000000) + "-" + std::to_string(counter++);
        const std::filesystem::path path = base / name;
        if (std::filesystem::create_directory(path, ec)) return path.string();
        if (ec) return {};
    }
    return {};
#else
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return {};
    return name.data();
#endif
}

using velmarix::test::LocalCalendar;

}  // namespace vtest

#endif
