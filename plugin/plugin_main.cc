// The library's one export. The host calls it once with its resolver; it
// tells the host the interface version and registers the script methods and
// the Box control from the registration table. Nothing else happens at load.
#include "plugin/host_entry.h"
#include "plugin/host_interface.h"
#include "plugin/registration.h"

#if defined(_WIN32)
#define VELMARIX_EXPORT __declspec(dllexport)
#else
#define VELMARIX_EXPORT __attribute__((visibility("default")))
#endif

namespace {
constexpr int32_t kInterfaceVersion = 6;
}

extern "C" VELMARIX_EXPORT void REALPluginMain(HostResolver resolve) {
    velmarix::plugin::StartSession(resolve);
    // Told once per load, so not kept in the entry-point cache.
    auto tellVersion = reinterpret_cast<RegisterPluginVersionFn>(
        velmarix::plugin::ResolveUncached("RegisterPluginVersion"));
    if (tellVersion != nullptr) tellVersion(kInterfaceVersion);
    velmarix::plugin::RegisterAll();
}
