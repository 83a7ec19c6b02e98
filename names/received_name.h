// Names that come from a received file (a name stored in an attachment
// container, the file name of a mail attachment) become file names in the
// caller's folder. On Windows some of them do not name a file in it at all:
// a reserved device name opens the device (CON, NUL, COM1, ...), with or
// without an extension and in any case, and control bytes are not allowed in
// file names. Such a name is refused. Header-only: the mail functions and
// the attachment engine both use it, and the mail functions depend on no
// library of ours.
#ifndef VELMARIX_NAMES_RECEIVED_NAME_H
#define VELMARIX_NAMES_RECEIVED_NAME_H

#include <cstddef>
#include <string_view>

namespace velmarix {

// Whether name is one Windows cannot take as a file name of its own: a
// reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9) in
// any case, alone or before a "." and an extension (spaces before the "."
// are ignored, as Windows ignores them), or a name with a byte below 0x20
// (a zero byte inside the name included).
// Answered on every platform, so it can be tested everywhere.
inline bool IsWindowsUnsafeName(std::string_view name) {
    size_t stem = name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        if (static_cast<unsigned char>(name[i]) < 0x20) return true;
        if (name[i] == '.' && stem == name.size()) stem = i;
    }
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    auto is = [&](const char *word) {
        for (size_t i = 0; i < 3; ++i) {
            if (upper(name[i]) != word[i]) return false;
        }
        return true;
    };
    if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    if (stem == 4 && name[3] >= '1' && name[3] <= '9') return is("COM") || is("LPT");
    return false;
}

// Whether a name taken from a received file is refused here: on Windows the
// names above; elsewhere none.
inline bool IsRefusedReceivedName(std::string_view name) {
#ifdef _WIN32
    return IsWindowsUnsafeName(name);
#else
    (void)name;
    return false;
#endif
}

}  // namespace velmarix

#endif
