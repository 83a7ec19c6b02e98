#include "plugin/host_strings.h"

#include <cstring>

#include "plugin/host_entry.h"

namespace velmarix {
namespace plugin {

const char *ArgText(HostString s) {
    const char *text = StringGetCString(s);
    return text != nullptr ? text : "";
}

void SetResult(HostString *target, const char *bytes, int32_t length) {
    if (target == nullptr) return;
    if (bytes == nullptr || length < 0) {
        bytes = "";
        length = 0;
    }
    *target = BuildString(bytes, length);
}

void SetEmpty(HostString *target) { SetResult(target, "", 0); }

void SetResultText(HostString *target, const char *text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // A host string's length is a 32-bit count; a longer text cannot be
    // handed over whole, and a cut one would be wrong, so it becomes empty.
    if (length > static_cast<size_t>(INT32_MAX)) {
        SetEmpty(target);
        return;
    }
    SetResult(target, text, static_cast<int32_t>(length));
}

}  // namespace plugin
}  // namespace velmarix
