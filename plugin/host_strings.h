// Host string conversion used by every binding, in one place:
// - the text of an argument is the host's NUL-terminated bytes; a null text
//   (no StringGetCString, or the null handle) becomes the empty text;
// - a ByRef result is built with its explicit byte count (REALBuildString)
//   and replaces the caller's handle; without REALBuildString the handle
//   stored is null.
#ifndef VELMARIX_HOST_STRINGS_H
#define VELMARIX_HOST_STRINGS_H

#include <cstdint>

#include "plugin/host_interface.h"

namespace velmarix {
namespace plugin {

// Text of a string argument; never null.
const char *ArgText(HostString s);

// Stores a new host string of exactly `length` bytes into *target.
// A null target is left alone.
void SetResult(HostString *target, const char *bytes, int32_t length);

// Stores the empty host string into *target.
void SetEmpty(HostString *target);

// Stores a NUL-terminated engine text (length up to its first NUL).
void SetResultText(HostString *target, const char *text);

// Runs a binding body so that no C++ exception leaves the binding; an
// escaped exception answers `onException`.
template <typename F>
auto Guard(int32_t onException, F &&body) noexcept -> int32_t {
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

template <typename F>
void GuardVoid(F &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace plugin
}  // namespace velmarix

#endif
