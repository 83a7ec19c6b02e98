// The host's entry points as the library calls them.
//
// REALPluginMain stores the host's resolver (StartSession); every entry
// point other than RegisterPluginVersion then goes through a wrapper that
// resolves its name on first use and caches the address. A name that
// resolves to null is resolved again on the next call, so a host may offer
// an entry point late. When an entry point is missing the wrapper does not
// call it and answers the neutral result given beside it below; that holds
// for the required ones too, so a broken host cannot crash the library.
//
// The cache is one word per entry point, filled without a lock: filling is
// idempotent, and the words are atomics so concurrent fills are well defined.
#ifndef VELMARIX_HOST_ENTRY_H
#define VELMARIX_HOST_ENTRY_H

#include <cstdint>

#include "plugin/host_interface.h"

namespace velmarix {
namespace plugin {

// Stores the resolver and empties the cache (the resolver may be null).
void StartSession(HostResolver resolve);

// Resolves a name through the stored resolver without caching it; null when
// there is no resolver or the host does not offer the name.
void *ResolveUncached(const char *name);

// Required entry points: not called when missing.
void RegisterMethod(MethodRecord *record);
void RegisterControl(ControlDefinition *definition);
void *GetEventInstance(ControlInstance instance, intptr_t eventHostWord);  // missing: null

// Optional entry points, with their neutral results.
const char *StringGetCString(HostString s);                       // missing: null
HostString BuildString(const char *bytes, int32_t length);        // missing: null handle
bool InRuntime();                                                 // missing: false; low byte only
bool GetControlBounds(ControlInstance instance, Rect16 *bounds);  // missing: false, not filled
void *GetControlGraphics(ControlInstance instance);               // missing: null
void *GraphicsDC(void *graphics);                                 // missing: null
void PosSetter(ControlInstance instance, int32_t selector, int32_t value);  // missing: nothing

}  // namespace plugin
}  // namespace velmarix

#endif
