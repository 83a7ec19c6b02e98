#include "host/stand_in_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

#include "host/host_impl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace velmarix {
namespace host {

// ---------------------------------------------------------------------------
// Declarations

namespace {

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool IsName(const std::string &word) {
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

// "[ByRef] name as type"
bool ParseParam(const std::string &text, ParamKind *kind, std::string *name) {
    std::vector<std::string> w = Words(text);
    bool byRef = false;
    if (!w.empty() && Lower(w[0]) == "byref") {
        byRef = true;
        w.erase(w.begin());
    }
    if (w.size() != 3 || !IsName(w[0]) || Lower(w[1]) != "as") return false;
    const std::string type = Lower(w[2]);
    *name = w[0];
    if (type == "string") {
        *kind = byRef ? ParamKind::ByRefString : ParamKind::String;
    } else if (byRef) {
        return false;  // the interface passes only strings by reference
    } else if (type == "integer") {
        *kind = ParamKind::Integer;
    } else if (type == "folderitem") {
        *kind = ParamKind::FolderItem;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseDeclaration(const std::string &declaration, MethodInfo *out) {
    MethodInfo info;
    info.declaration = declaration;
    size_t i = 0;
    while (i < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[i]))) ++i;
    const size_t nameStart = i;
    while (i < declaration.size() && IsNameChar(declaration[i])) ++i;
    info.name = declaration.substr(nameStart, i - nameStart);
    if (!IsName(info.name)) return false;

    std::string rest = declaration.substr(i);
    const size_t open = rest.find('(');
    if (open != std::string::npos) {
        if (!Words(rest.substr(0, open)).empty()) return false;
        const size_t close = rest.find(')', open);
        if (close == std::string::npos) return false;
        const std::string list = rest.substr(open + 1, close - open - 1);
        if (!Words(list).empty()) {
            size_t start = 0;
            while (true) {
                const size_t comma = list.find(',', start);
                const std::string one =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                ParamKind kind;
                std::string name;
                if (!ParseParam(one, &kind, &name)) return false;
                info.params.push_back(kind);
                info.paramNames.push_back(name);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        rest = rest.substr(close + 1);
    }
    const std::vector<std::string> tail = Words(rest);
    if (tail.size() == 2 && Lower(tail[0]) == "as" && Lower(tail[1]) == "integer") {
        info.returnsInteger = true;
    } else if (!tail.empty()) {
        return false;
    }
    if (out != nullptr) *out = std::move(info);
    return true;
}

// ---------------------------------------------------------------------------
// The current host and its strings

namespace {
thread_local StandInHost::Impl *tCurrent = nullptr;
}

StandInHost::Impl *CurrentHost() { return tCurrent; }

Scope::Scope(StandInHost::Impl *host) : previous_(tCurrent) { tCurrent = host; }
Scope::~Scope() { tCurrent = previous_; }

HostString StandInHost::Impl::NewString(const char *bytes, size_t length) {
    return AdoptString(std::string(bytes, length));
}

HostString StandInHost::Impl::AdoptString(std::string &&bytes) {
    auto rec = std::make_unique<HostStringRec>();
    rec->bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    HostString handle = rec.get();
    stringHandles.insert(handle);
    strings.push_back(std::move(rec));
    return handle;
}

HostStringRec *StandInHost::Impl::FindString(HostString s) {
    if (s == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stringHandles.count(s) != 0) return static_cast<HostStringRec *>(s);
    }
    Fault("unknown string handle");
    return nullptr;
}

void StandInHost::Impl::Fault(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(what);
}

// ---------------------------------------------------------------------------
// Entry points offered to the plug-in

namespace {

void RegisterPluginVersionEntry(int32_t version) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    host->version = version;
    ++host->versionCalls;
}

void PluginRegisterMethodEntry(MethodRecord *record) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    if (record == nullptr) {
        host->Fault("PluginRegisterMethod: null record");
        return;
    }
    Registration r{Registration::Method, {}, nullptr};
    const std::string declaration = record->declaration != nullptr ? record->declaration : "";
    if (record->declaration == nullptr || !ParseDeclaration(declaration, &r.method)) {
        host->Fault("PluginRegisterMethod: declaration not well formed: " + declaration);
        r.method.declaration = declaration;
    }
    if (record->function == nullptr) host->Fault("PluginRegisterMethod: no function: " + declaration);
    r.method.record = record;
    host->registrations.push_back(std::move(r));
}

void PluginRegisterControlEntry(ControlDefinition *definition) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    if (definition == nullptr || definition->name == nullptr) {
        host->Fault("PluginRegisterControl: null definition or name");
        return;
    }
    AssignHostWords(host, definition);
    Registration r{Registration::Control, {}, definition};
    host->registrations.push_back(std::move(r));
}

const char *StringGetCStringEntry(HostString s) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return nullptr;
    const HostStringRec *rec = host->FindString(s);
    return rec != nullptr ? rec->bytes.c_str() : nullptr;
}

HostString REALBuildStringEntry(const char *bytes, int32_t length) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return nullptr;
    if (length < 0 || (bytes == nullptr && length > 0)) {
        host->Fault("REALBuildString: bad bytes or length " + std::to_string(length));
        return nullptr;
    }
    return host->NewString(bytes != nullptr ? bytes : "", static_cast<size_t>(length));
}

int32_t REALinRuntimeEntry() {
    StandInHost::Impl *host = CurrentHost();
    const bool runtime = host != nullptr && host->options.inRuntime;
    return static_cast<int32_t>(0x5A5A5A00u | (runtime ? 1u : 0u));
}

struct EntryName {
    const char *name;
    void *address;
};

const EntryName kEntries[] = {
    {"RegisterPluginVersion", reinterpret_cast<void *>(&RegisterPluginVersionEntry)},
    {"PluginRegisterMethod", reinterpret_cast<void *>(&PluginRegisterMethodEntry)},
    {"PluginRegisterControl", reinterpret_cast<void *>(&PluginRegisterControlEntry)},
    {"StringGetCString", reinterpret_cast<void *>(&StringGetCStringEntry)},
    {"REALBuildString", reinterpret_cast<void *>(&REALBuildStringEntry)},
    {"REALinRuntime", reinterpret_cast<void *>(&REALinRuntimeEntry)},
    {"GetEventInstance", reinterpret_cast<void *>(&GetEventInstanceEntry)},
    {"GetControlBounds", reinterpret_cast<void *>(&GetControlBoundsEntry)},
    {"REALGetControlGraphics", reinterpret_cast<void *>(&GetControlGraphicsEntry)},
    {"REALGraphicsDC", reinterpret_cast<void *>(&GraphicsDCEntry)},
    {"ctlPosSetter", reinterpret_cast<void *>(&PosSetterEntry)},
};

void *Resolve(const char *name) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr || name == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> lock(host->mutex);
        ++host->resolveCounts[name];
    }
    if (host->options.omit.count(name) != 0) return nullptr;
    for (const EntryName &e : kEntries) {
        if (std::strcmp(e.name, name) == 0) return e.address;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Loading

#if defined(_WIN32)
void *LoadFile(const std::string &path, std::string *why) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) *why = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(module);
}
void *FindExport(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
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
void *FindExport(void *library, const char *name) { return dlsym(library, name); }
void UnloadFile(void *library) { dlclose(library); }

std::string PrivateCopy(const std::string &path) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/velmarix-host-XXXXXX";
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

// A library loaded twice by path is the same instance, with one resolver and
// one entry-point cache. So the first host loads the plug-in by its path,
// and a host that loads it while another still holds it gets a private copy
// (kept on disk while loaded, so sanitizer reports can name its functions).
std::mutex gDirectMutex;
std::set<std::string> gDirectlyLoaded;

void *OpenLibrary(const std::string &path, LoadedFiles *files, std::string *error) {
    std::error_code ec;
    std::string key = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) key = path;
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

}  // namespace

// ---------------------------------------------------------------------------
// StandInHost

StandInHost::StandInHost(HostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

StandInHost::~StandInHost() {
    impl_->instances.clear();
    if (impl_->library != nullptr) CloseLibrary(impl_->library, &impl_->files);
}

bool StandInHost::Load(const std::string &path, std::string *error) {
    std::string message;
    if (impl_->library != nullptr) {
        message = "a plug-in is already loaded";
    } else if (void *library = OpenLibrary(path, &impl_->files, &message)) {
        auto main = reinterpret_cast<REALPluginMainFn>(FindExport(library, "REALPluginMain"));
        if (main == nullptr) {
            message = path + " has no REALPluginMain";
            CloseLibrary(library, &impl_->files);
        } else {
            impl_->library = library;
            Scope scope(impl_.get());
            main(&Resolve);
            return true;
        }
    }
    if (error != nullptr) *error = message;
    return false;
}

int32_t StandInHost::Version() const { return impl_->version; }
int StandInHost::VersionCalls() const { return impl_->versionCalls; }

const std::vector<Registration> &StandInHost::Registrations() const {
    return impl_->registrations;
}

const MethodInfo *StandInHost::FindMethod(const std::string &name) const {
    if (name.empty()) return nullptr;  // a declaration the host could not parse
    for (const Registration &r : impl_->registrations) {
        if (r.kind == Registration::Method && r.method.name == name) return &r.method;
    }
    return nullptr;
}

ControlDefinition *StandInHost::FindControl(const std::string &name) const {
    for (const Registration &r : impl_->registrations) {
        if (r.kind == Registration::Control && name == r.control->name) return r.control;
    }
    return nullptr;
}

namespace {
const char *KindName(ParamKind k) {
    switch (k) {
    case ParamKind::String: return "string";
    case ParamKind::Integer: return "integer";
    case ParamKind::FolderItem: return "folderitem";
    case ParamKind::ByRefString: return "ByRef string";
    }
    return "?";
}
}  // namespace

CallResult StandInHost::Call(const std::string &name, const std::vector<Arg> &args) {
    return CallImpl(name, args, nullptr);
}

CallResult StandInHost::Call(const std::string &name, std::vector<Arg> &&args) {
    return CallImpl(name, args, &args);
}

// With `movable` (the same vector as args), string arguments are handed to
// the host's store without a copy: a large text exists once.
CallResult StandInHost::CallImpl(const std::string &name, const std::vector<Arg> &args,
                                 std::vector<Arg> *movable) {
    CallResult result;
    const MethodInfo *method = FindMethod(name);
    if (method == nullptr) {
        result.error = "no method " + name + " is registered";
        return result;
    }
    if (method->record == nullptr || method->record->function == nullptr) {
        result.error = name + " has no function";
        return result;
    }
    if (args.size() != method->params.size()) {
        result.error = name + " takes " + std::to_string(method->params.size()) + " arguments, " +
                       std::to_string(args.size()) + " given";
        return result;
    }
    if (args.size() > kMaxCallSlots) {
        result.error = name + " has more arguments than the host can pass";
        return result;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].kind != method->params[i]) {
            result.error = name + ": argument " + std::to_string(i + 1) + " (" +
                           method->paramNames[i] + ") must be " + KindName(method->params[i]) +
                           ", not " + KindName(args[i].kind);
            return result;
        }
    }

    Scope scope(impl_.get());
    // The ByRef variables live here during the call; reserved so that their
    // addresses do not move.
    std::vector<HostString> refVars;
    refVars.reserve(args.size());
    std::vector<CallSlot> slots;
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg &a = args[i];
        CallSlot slot;
        switch (a.kind) {
        case ParamKind::String:
            if (!a.bytes) {
                slot.word = nullptr;
            } else if (movable != nullptr) {
                slot.word = impl_->AdoptString(std::move(*(*movable)[i].bytes));
            } else {
                slot.word = MakeString(*a.bytes);
            }
            break;
        case ParamKind::Integer:
            slot.isInteger = true;
            slot.integer = a.integer;
            break;
        case ParamKind::FolderItem:
            slot.word = a.folder;
            break;
        case ParamKind::ByRefString:
            refVars.push_back(a.bytes ? MakeString(*a.bytes) : nullptr);
            slot.word = &refVars.back();
            break;
        }
        slots.push_back(slot);
    }

    result.ok = true;
    result.hasResult = method->returnsInteger;
    if (method->returnsInteger) {
        result.result = InvokeInteger(method->record->function, slots);
    } else {
        InvokeVoid(method->record->function, slots);
    }
    // A ByRef variable ends with the call: its text is moved out to the
    // caller, unless the same string also stands in a later variable.
    for (size_t i = 0; i < refVars.size(); ++i) {
        HostStringRec *rec = impl_->FindString(refVars[i]);
        if (rec == nullptr) {
            result.refs.push_back(std::nullopt);
            continue;
        }
        const bool sharedLater =
            std::find(refVars.begin() + static_cast<std::ptrdiff_t>(i) + 1, refVars.end(),
                      refVars[i]) != refVars.end();
        result.refs.push_back(sharedLater ? rec->bytes : std::move(rec->bytes));
    }
    return result;
}

HostString StandInHost::MakeString(const std::string &bytes) {
    return impl_->NewString(bytes.data(), bytes.size());
}

std::optional<std::string> StandInHost::StringBytes(HostString s) const {
    const HostStringRec *rec = impl_->FindString(s);
    if (rec == nullptr) return std::nullopt;
    return rec->bytes;
}

void StandInHost::SetInRuntime(bool inRuntime) { impl_->options.inRuntime = inRuntime; }

void StandInHost::SetOmitted(const std::string &entryPoint, bool omitted) {
    if (omitted) {
        impl_->options.omit.insert(entryPoint);
    } else {
        impl_->options.omit.erase(entryPoint);
    }
}

int StandInHost::ResolveCount(const std::string &entryPoint) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->resolveCounts.find(entryPoint);
    return it != impl_->resolveCounts.end() ? it->second : 0;
}

std::vector<std::string> StandInHost::Faults() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->faults;
}

// ---------------------------------------------------------------------------
// Calling plug-in functions
//
// A script method's C signature follows from its declaration: each argument
// is a word (a string handle, a folder item, the address of a ByRef
// variable) or a 32-bit integer. The dispatch below picks, argument by
// argument, a word or an integer parameter, as a host written in C does.
// A ByRef argument is a HostString* in the plug-in and a plain word here:
// the same in every calling convention we build for, but not the same C++
// type, so clang's check of indirect call types is off for this one call.

namespace {

#if defined(__clang__)
#define VELMARIX_NO_CALL_TYPE_CHECK __attribute__((no_sanitize("function")))
#else
#define VELMARIX_NO_CALL_TYPE_CHECK
#endif

template <typename R, typename... A>
VELMARIX_NO_CALL_TYPE_CHECK R Dispatch(void *function, const CallSlot *slot, size_t left, A... done) {
    if constexpr (sizeof...(A) < kMaxCallSlots) {
        if (left > 0) {
            if (slot->isInteger) {
                return Dispatch<R, A..., int32_t>(function, slot + 1, left - 1, done..., slot->integer);
            }
            return Dispatch<R, A..., void *>(function, slot + 1, left - 1, done..., slot->word);
        }
    }
    return reinterpret_cast<R (*)(A...)>(function)(done...);
}

}  // namespace

int32_t InvokeInteger(void *function, const std::vector<CallSlot> &slots) {
    return Dispatch<int32_t>(function, slots.data(), slots.size());
}

void InvokeVoid(void *function, const std::vector<CallSlot> &slots) {
    Dispatch<void>(function, slots.data(), slots.size());
}

// ---------------------------------------------------------------------------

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
