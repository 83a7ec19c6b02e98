// Loading the plug-in file: directly by its path, or from a private copy
// when another host holds it already (plugin_loader.h says why).
#include "host/plugin_loader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "host/stand_in_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace host {

namespace {

#if defined(_WIN32)
void *LoadFile(const std::string &path, std::string *why) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) *why = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(module);
}
void UnloadFile(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

// A copy of the file in the temporary folder, under a name of its own (the
// loader would take a second file of the same name for the module already
// loaded); "" when it cannot be made.
std::string PrivateCopy(const std::string &path) {
    char folder[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH) return {};
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = std::string(folder) + "velmarix-host-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + ".dll";
        if (CopyFileA(path.c_str(), name.c_str(), TRUE)) return name;
        if (GetLastError() != ERROR_FILE_EXISTS) return {};
    }
    return {};
}
#else
void *LoadFile(const std::string &path, std::string *why) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *text = dlerror();
        if (text != nullptr) *why = text;
    }
    return library;
}
void UnloadFile(void *library) { dlclose(library); }

std::string PrivateCopy(const std::string &path) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmarix-host-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    std::ifstream in(path, std::ios::binary);
    bool ok = static_cast<bool>(in);
    char buffer[65536];
    while (ok && in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        for (std::streamsize done = 0; ok && done < got;) {
            const ssize_t n = write(fd, buffer + done, static_cast<size_t>(got - done));
            ok = n > 0;
            if (ok) done += n;
        }
    }
    ok = ok && in.eof();
    close(fd);
    if (!ok) {
        unlink(name.data());
        return {};
    }
    return name.data();
}
#endif

// The paths loaded directly by some host at this moment.
std::mutex gDirectMutex;
std::set<std::string> gDirectlyLoaded;

// Which file a path names, as the loader tells loaded libraries apart: its
// device and inode (one stat, where resolving the path would read every
// component as a link), or on Windows its resolved path; the path itself
// when neither can be had.
std::string FileKey(const std::string &path) {
#if defined(_WIN32)
    std::error_code ec;
    const std::string resolved = std::filesystem::weakly_canonical(path, ec).string();
    return ec ? path : resolved;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return path;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

}  // namespace

void *OpenLibrary(const std::string &path, LoadedFiles *files, std::string *error) {
    const std::string key = FileKey(path);
    void *library = nullptr;
    std::string why;
    {
        std::lock_guard<std::mutex> lock(gDirectMutex);
        if (gDirectlyLoaded.count(key) == 0) {
            library = LoadFile(path, &why);
            if (library != nullptr) {
                gDirectlyLoaded.insert(key);
                files->key = key;
            }
        } else {
            files->copy = PrivateCopy(path);
            library = LoadFile(files->copy.empty() ? path : files->copy, &why);
        }
    }
    if (library == nullptr) {
        *error = "cannot load " + path + (why.empty() ? std::string() : ": " + why);
        if (!files->copy.empty()) std::remove(files->copy.c_str());
        files->copy.clear();
    }
    return library;
}

void CloseLibrary(void *library, LoadedFiles *files) {
    UnloadFile(library);
    std::lock_guard<std::mutex> lock(gDirectMutex);
    if (!files->key.empty()) gDirectlyLoaded.erase(files->key);
    if (!files->copy.empty()) std::remove(files->copy.c_str());
    *files = LoadedFiles{};
}

#if defined(_WIN32)
void *FindExport(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void *FindExport(void *library, const char *name) { return dlsym(library, name); }
#endif

// The plug-in beside the running program, else the build folder's.
std::string DefaultPluginPath() {
#if defined(_WIN32)
    const char *kFile = "velmarixRB.dll";
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string exe = (n > 0 && n < MAX_PATH) ? std::string(self, n) : std::string();
    const char kSep = '\\';
#else
    const char *kFile = "velmarixRB.so";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    const char kSep = '/';
#endif
    const size_t cut = exe.find_last_of(kSep);
    if (cut != std::string::npos) {
        const std::string candidate = exe.substr(0, cut + 1) + kFile;
        if (std::ifstream(candidate, std::ios::binary)) return candidate;
    }
    return std::string(VELMARIX_HOST_BUILD_DIR) + kSep + kFile;
}

}  // namespace host
}  // namespace velmarix
