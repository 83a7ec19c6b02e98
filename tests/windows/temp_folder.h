// Fresh temporary folders for tests, in the platform's own form: under /tmp
// with "/" separators on POSIX; on Windows in the user's temporary folder, a
// drive-letter path with "\" separators, as the host's callers pass them.
// Also the local calendar time of a time_t, which the two runtimes spell
// differently.
#ifndef VELMARIX_TESTS_TEMP_FOLDER_H
#define VELMARIX_TESTS_TEMP_FOLDER_H

#include <ctime>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#else
#include <cstdlib>
#include <vector>
#endif

namespace vtest {

// Makes a new empty folder whose name begins with prefix and answers its
// path without a trailing separator, or "" when none can be made.
inline std::string MakeTempFolder(const char *prefix) {
#ifdef _WIN32
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) return {};
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "-%lx-%lx-%x", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), counter++);
        const std::string path = std::string(base) + prefix + name;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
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

inline std::tm LocalCalendar(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace vtest

#endif
