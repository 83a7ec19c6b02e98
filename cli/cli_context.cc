#include "cli/cli_context.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "cli/key_files.h"
#include "engine/services/platform.h"
#include "status/status_codes.h"

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace vcli {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

constexpr int32_t kDemoKeySize = 256 * 1024;

std::unique_ptr<velmarix::host::StandInHost> &TheHost() {
    static std::unique_ptr<velmarix::host::StandInHost> host;
    return host;
}

// The demo workspace; removed when the program ends (also through exit()).
struct DemoWorkspace {
    std::string root, keys;
    ~DemoWorkspace() {
        if (root.empty()) return;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

DemoWorkspace &Workspace() {
    static DemoWorkspace workspace;
    return workspace;
}

void MakeWorkspace() {
    DemoWorkspace &w = Workspace();
    std::string pattern = (fs::temp_directory_path() / "velmarix-demo-XXXXXX").string();
#ifdef _WIN32
    const bool made = _mktemp_s(&pattern[0], pattern.size() + 1) == 0 && _mkdir(pattern.c_str()) == 0;
#else
    const bool made = mkdtemp(&pattern[0]) != nullptr;
#endif
    if (!made) {
        std::exit(FailMessage("cannot create the demo workspace under " +
                              fs::temp_directory_path().string()));
    }
    w.root = WithSeparator(pattern);
    const std::string keys = w.root + "keys" + kSeparator;
    for (const char *name : {"Master", "dupont", "martin"}) {
        NewKeyFile key;
        key.keysFolder = keys;
        key.name = name;
        key.year = CurrentYear();
        key.size = kDemoKeySize;
        key.label = "demo";
        std::string path, detail;
        const velmarix::StatusCode status = WriteKeyFile(key, &path, &detail);
        if (status != velmarix::kOk) std::exit(Fail(status, detail));
    }
    w.keys = keys;
}

}  // namespace

velmarix::host::StandInHost &Context::Host() {
    std::unique_ptr<velmarix::host::StandInHost> &host = TheHost();
    if (!host) {
        auto loaded = std::make_unique<velmarix::host::StandInHost>();
        std::string error;
        if (!loaded->Load(velmarix::host::DefaultPluginPath(), &error)) {
            std::exit(FailMessage("cannot load the plug-in: " + error));
        }
        host = std::move(loaded);
    }
    return *host;
}

velmarix::host::CallResult Context::Call(const std::string &method, const std::vector<velmarix::host::Arg> &args) {
    velmarix::host::CallResult r = Host().Call(method, args);
    if (!r.ok) std::exit(FailMessage("the host refused the call: " + r.error));
    return r;
}

velmarix::host::CallResult Context::Call(const std::string &method, std::vector<velmarix::host::Arg> &&args) {
    velmarix::host::CallResult r = Host().Call(method, std::move(args));
    if (!r.ok) std::exit(FailMessage("the host refused the call: " + r.error));
    return r;
}

const std::string &Context::DemoRoot() {
    if (Workspace().root.empty()) MakeWorkspace();
    return Workspace().root;
}

const std::string &Context::DemoKeys() {
    if (Workspace().root.empty()) MakeWorkspace();
    return Workspace().keys;
}

int Fail(int32_t status, const std::string &detail) {
    std::cerr << "error " << status << ": " << velmarix::StatusText(status);
    if (!detail.empty()) std::cerr << ": " << detail;
    std::cerr << std::endl;
    return 1;
}

int FailMessage(const std::string &message) {
    std::cerr << "error: " << message << std::endl;
    return 1;
}

namespace {

// Reads the whole stream in large pieces, sized up front when the stream is
// a regular file (a 19 MB input is read in one go, not byte by byte).
bool ReadWhole(std::FILE *stream, std::string *bytes) {
    bytes->clear();
#if defined(_WIN32)
    const int descriptor = _fileno(stream);
#else
    const int descriptor = fileno(stream);
#endif
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes->reserve(static_cast<size_t>(info.st_size) + 1);
        velmarix::platform::AdviseHugePages(&(*bytes)[0], bytes->capacity());
    }
    constexpr size_t kPiece = 1 << 20;
    size_t used = 0;
    for (;;) {
        const size_t room = bytes->capacity() > used + 1 ? bytes->capacity() - used : kPiece;
        bytes->resize(used + room);
        const size_t got = std::fread(&(*bytes)[used], 1, room, stream);
        used += got;
        if (got < room) break;
    }
    bytes->resize(used);
    return std::ferror(stream) == 0;
}

}  // namespace

bool ReadInput(const std::string &path, std::string *bytes, std::string *error) {
    if (path.empty() || path == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (!ReadWhole(stdin, bytes)) {
            *error = "cannot read standard input";
            return false;
        }
        return true;
    }
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    const bool ok = ReadWhole(in, bytes);
    std::fclose(in);
    if (!ok) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

void AddKeyFolderOption(CLI::App *command, std::string *folder) {
    command->add_option("--keys", *folder, "key folder (holds Clefs)")->required();
}

std::string WithSeparator(const std::string &folder) {
    if (folder.empty() || folder.back() == kSeparator) return folder;
    return folder + kSeparator;
}

std::string ExamplePath(const char *relative) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(relative, ec)) return relative;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return relative;
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        const fs::path candidate = folder / relative;
        if (fs::exists(candidate, ec)) return candidate.string();
        if (folder == folder.root_path()) break;
    }
    return relative;
}

std::string Windows1252AsUtf8(unsigned char byte) {
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    switch (byte) {
    case 0x8C: return "\xC5\x92";      // OE ligature
    case 0x9C: return "\xC5\x93";      // oe ligature
    case 0x92: return "\xE2\x80\x99";  // right single quotation mark
    default: break;
    }
    if (byte < 0xA0) return "?";
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

}  // namespace vcli
