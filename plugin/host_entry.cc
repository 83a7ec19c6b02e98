/*
 * Turns an entry number into a name, the name into an address and the address into a typed call to
 * the host. The wrappers share one resolver and one table of cached addresses, both reset by
 * StartSession. Until that has run with a resolver, lookups on the empty cache yield null and the
 * wrappers fall back to their neutral results.
 */
#include "plugin/host_entry.h"

#include <atomic>

namespace velmarix {
namespace plugin {
namespace {

// Each value indexes both kEntryNames and gCache, so a new entry goes before kEntryCount with its
// name at the same position: kGetControlBounds is 6 and picks the seventh name.
enum Entry {
    kRegisterMethod,
    kRegisterControl,
    kStringGetCString,
    kBuildString,
    kInRuntime,
    kGetEventInstance,
    kGetControlBounds,
    kGetControlGraphics,
    kGraphicsDC,
    kPosSetter,
    kEntryCount
};

const char *const kEntryNames[kEntryCount] = {
    "PluginRegisterMethod", "PluginRegisterControl", "StringGetCString", "REALBuildString",
    "REALinRuntime",        "GetEventInstance",      "GetControlBounds", "REALGetControlGraphics",
    "REALGraphicsDC",       "ctlPosSetter",
};

std::atomic<HostResolver> gResolver{nullptr};
std::atomic<void *> gCache[kEntryCount];

// The cached address of an entry point, resolving it when not yet known.
template <typename Fn>
Fn Lookup(Entry e) {
    void *address = gCache[e].load(std::memory_order_acquire);
    if (address == nullptr) {
        address = ResolveUncached(kEntryNames[e]);
        if (address != nullptr) gCache[e].store(address, std::memory_order_release);
    }
    // The cast is unchecked: Fn has to be the signature that belongs to e.
    return reinterpret_cast<Fn>(address);
}

}  // namespace

void StartSession(HostResolver resolve) {
    // Resolver first: were the cache emptied before it, a lookup in between could refill a slot
    // from the old host.
    gResolver.store(resolve, std::memory_order_release);
    for (auto &slot : gCache) slot.store(nullptr, std::memory_order_release);
}

void *ResolveUncached(const char *name) {
    // Read once, so the pointer tested is the pointer called.
    HostResolver resolve = gResolver.load(std::memory_order_acquire);
    return resolve != nullptr ? resolve(name) : nullptr;
}

void RegisterMethod(MethodRecord *record) {
    if (auto fn = Lookup<PluginRegisterMethodFn>(kRegisterMethod)) fn(record);
}

void RegisterControl(ControlDefinition *definition) {
    if (auto fn = Lookup<PluginRegisterControlFn>(kRegisterControl)) fn(definition);
}

void *GetEventInstance(ControlInstance instance, intptr_t eventHostWord) {
    auto fn = Lookup<GetEventInstanceFn>(kGetEventInstance);
    return fn != nullptr ? fn(instance, eventHostWord) : nullptr;
}

const char *StringGetCString(HostString s) {
    auto fn = Lookup<StringGetCStringFn>(kStringGetCString);
    return fn != nullptr ? fn(s) : nullptr;
}

HostString BuildString(const char *bytes, int32_t length) {
    auto fn = Lookup<REALBuildStringFn>(kBuildString);
    return fn != nullptr ? fn(bytes, length) : nullptr;
}

// An answer of 0x100 therefore counts as false, 0x101 as true.
bool InRuntime() {
    auto fn = Lookup<REALinRuntimeFn>(kInRuntime);
    // The host answers a boolean in an int: only its low byte is defined.
    return fn != nullptr && (fn() & 0xFF) != 0;
}

bool GetControlBounds(ControlInstance instance, Rect16 *bounds) {
    auto fn = Lookup<GetControlBoundsFn>(kGetControlBounds);
    if (fn == nullptr) return false;
    fn(instance, bounds);
    // True says only that the host was called; the bounds hold whatever it wrote.
    return true;
}

void *GetControlGraphics(ControlInstance instance) {
    auto fn = Lookup<REALGetControlGraphicsFn>(kGetControlGraphics);
    return fn != nullptr ? fn(instance) : nullptr;
}

void *GraphicsDC(void *graphics) {
    auto fn = Lookup<REALGraphicsDCFn>(kGraphicsDC);
    return fn != nullptr ? fn(graphics) : nullptr;
}

// For a box 40 wide and 30 high, BoxRedraw passes selector 2 (width) and value 30.
void PosSetter(ControlInstance instance, int32_t selector, int32_t value) {
    if (auto fn = Lookup<ctlPosSetterFn>(kPosSetter)) fn(instance, selector, value);
}

}  // namespace plugin
}  // namespace velmarix
