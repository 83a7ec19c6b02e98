// The stand-in host itself: the host current on each thread, its strings,
// the entry points it offers the plug-in and its resolver, and loading.
// The declaration parser (declaration.cc), the loader (plugin_loader.cc) and
// the call dispatch (call_dispatch.cc) have files of their own.
#include "host/stand_in_host.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "host/host_impl.h"
#include "host/plugin_loader.h"

namespace velmarix {
namespace host {

// ---------------------------------------------------------------------------
// The current host and its strings

namespace {
// Runs the host's side of the plug-in interface. Load opens the library, makes this host current
// with a Scope and calls the plug-in's main function with Resolve, which looks names up in
// kEntries. The functions listed there get no context, so they ask CurrentHost whom they serve.
// Registration calls append to a list that FindMethod and FindControl search later, while strings
// are records owned by the Impl and known by their addresses. The mutex covers strings, faults and
// resolve counts; registrations, version and options are used without it.
thread_local StandInHost::Impl *tCurrent = nullptr;
}

StandInHost::Impl *CurrentHost() { return tCurrent; }

// Remembering the previous host lets scopes nest: when an inner one ends, the outer host is
// current again. Scopes on one thread must therefore end in the reverse order of their creation.
Scope::Scope(StandInHost::Impl *host) : previous_(tCurrent) { tCurrent = host; }
Scope::~Scope() { tCurrent = previous_; }

// The length decides, not a terminator, so zero bytes inside the string are kept.
HostString StandInHost::Impl::NewString(const char *bytes, size_t length) {
    return AdoptString(std::string(bytes, length));
}

HostString StandInHost::Impl::AdoptString(std::string &&bytes) {
    auto rec = std::make_unique<HostStringRec>();
    rec->bytes = std::move(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    // The handle is the record's address, read before rec is moved from. The record itself stays
    // in place when the vector of pointers grows, so earlier handles remain valid.
    HostString handle = rec.get();
    stringHandles.insert(handle);
    strings.push_back(std::move(rec));
    return handle;
}

HostStringRec *StandInHost::Impl::FindString(HostString s) {
    // Null counts as a proper handle for "no string" and records no fault.
    if (s == nullptr) return nullptr;
    {
        // This block ends before Fault is called, because Fault locks the same mutex and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex);
        // The address is looked up before it is cast, so an unknown pointer is never dereferenced.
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
    // A repeated call replaces the version but stays visible in this count.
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
        // A declaration that fails to parse is registered all the same, with its text and an empty
        // name, so the list keeps the order of the plug-in's calls.
        r.method.declaration = declaration;
    }
    if (record->function == nullptr)
        host->Fault("PluginRegisterMethod: no function: " + declaration);
    // Set after parsing, since a successful ParseDeclaration replaces the whole MethodInfo. Only
    // the address is kept, so the record must outlive its use here.
    r.method.record = record;
    host->registrations.push_back(std::move(r));
}

void PluginRegisterControlEntry(ControlDefinition *definition) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    // FindControl compares names through the definition, so one without a name must stay out of
    // the list.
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
    // Points into the host's own record, so the plug-in must not free it. A reader that stops at
    // the first zero byte sees only the part before it.
    return rec != nullptr ? rec->bytes.c_str() : nullptr;
}

HostString REALBuildStringEntry(const char *bytes, int32_t length) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return nullptr;
    // Null bytes with length 0 are accepted and give an empty string, whose handle is not null.
    if (length < 0 || (bytes == nullptr && length > 0)) {
        host->Fault("REALBuildString: bad bytes or length " + std::to_string(length));
        return nullptr;
    }
    return host->NewString(bytes != nullptr ? bytes : "", static_cast<size_t>(length));
}

int32_t REALinRuntimeEntry() {
    StandInHost::Impl *host = CurrentHost();
    const bool runtime = host != nullptr && host->options.inRuntime;
    // Gives 0x5A5A5A01 in a built application and 0x5A5A5A00 otherwise; a plug-in that tests the
    // whole int takes both for true.
    return static_cast<int32_t>(0x5A5A5A00u | (runtime ? 1u : 0u));
}

struct EntryName {
    const char *name;
    void *address;
};

// The casts drop the signatures, so whoever calls an address must cast it back to the matching
// function type.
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
        // Counted before the name is judged, so omitted and unknown names count too: asking twice
        // for an omitted one gives 2.
        ++host->resolveCounts[name];
    }
    if (host->options.omit.count(name) != 0) return nullptr;
    for (const EntryName &e : kEntries) {
        if (std::strcmp(e.name, name) == 0) return e.address;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// StandInHost

StandInHost::StandInHost(HostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

StandInHost::~StandInHost() {
    // Instances go while the library is still loaded, because their state points at a definition
    // the plug-in supplied.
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
            // The library is not yet stored in impl_, so the destructor would not close it.
            // Closing it here also resets files, and Load can be tried again.
            CloseLibrary(library, &impl_->files);
        } else {
            impl_->library = library;
            // Must be in place before main runs: without a current host, Resolve answers null for
            // each name.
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

const std::vector<Registration> &StandInHost::Registrations() const { return impl_->registrations; }

const MethodInfo *StandInHost::FindMethod(const std::string &name) const {
    if (name.empty()) return nullptr;  // a declaration the host could not parse
    for (const Registration &r : impl_->registrations) {
        // The first registration of a name wins, and case matters. The pointer leads into the
        // registrations vector, so a later registration may invalidate it.
        if (r.kind == Registration::Method && r.method.name == name) return &r.method;
    }
    return nullptr;
}

ControlDefinition *StandInHost::FindControl(const std::string &name) const {
    for (const Registration &r : impl_->registrations) {
        // The kind is tested first because control is null in a method's registration.
        if (r.kind == Registration::Control && name == r.control->name) return r.control;
    }
    return nullptr;
}

HostString StandInHost::MakeString(const std::string &bytes) {
    return impl_->NewString(bytes.data(), bytes.size());
}

std::optional<std::string> StandInHost::StringBytes(HostString s) const {
    const HostStringRec *rec = impl_->FindString(s);
    // Covers the null handle and an unknown one; only the latter has also recorded a fault.
    if (rec == nullptr) return std::nullopt;
    return rec->bytes;
}

void StandInHost::SetInRuntime(bool inRuntime) { impl_->options.inRuntime = inRuntime; }

// Affects later lookups only; an address the plug-in already holds keeps working.
void StandInHost::SetOmitted(const std::string &entryPoint, bool omitted) {
    if (omitted) {
        impl_->options.omit.insert(entryPoint);
    } else {
        impl_->options.omit.erase(entryPoint);
    }
}

int StandInHost::ResolveCount(const std::string &entryPoint) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Uses find because operator[] would add an entry for a name that was never asked for.
    auto it = impl_->resolveCounts.find(entryPoint);
    return it != impl_->resolveCounts.end() ? it->second : 0;
}

std::vector<std::string> StandInHost::Faults() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The copy is made under the lock, so the caller can read it while other threads add faults.
    return impl_->faults;
}

}  // namespace host
}  // namespace velmarix
