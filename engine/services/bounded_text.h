// Copying a text into a fixed buffer of the services layer. Paths are
// refused, never cut: a cut path would name a different file.
#ifndef VELMARIX_BOUNDED_TEXT_H
#define VELMARIX_BOUNDED_TEXT_H

#include <cstddef>
#include <cstring>

namespace velmarix {

// Copies text and its NUL into buffer when they fit in size bytes; false
// (buffer unchanged) when they do not or text is null.
inline bool CopyTextIfFits(char *buffer, size_t size, const char *text) {
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    if (length >= size) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

}  // namespace velmarix

#endif
