// The one policy for names that come from outside and become part of a path
// here: a name stored in an attachment container, the file name of a mail
// attachment, the key name read from a layer header, and the user name an
// encryption is asked to use as a key name. Header-only: the mail functions,
// the services and the attachment engine all use it, and the mail functions
// depend on no library of ours.
//
// A received file name becomes the last component of a path in the caller's
// folder; it must name a file of its own there. On Windows some names do
// not name a file at all (a device name opens the device, a trailing dot or
// space is dropped, so that "a.txt." lands on "a.txt") or cannot be taken
// (reserved characters, control bytes): such names are refused too. A key
// name must in addition stay inside the "Clefs" folder on every platform.
//
// Also here, so that every writer of received files cuts and numbers names
// the same way: cutting a long name keeping its extension and never inside
// a UTF-8 sequence, and the "name (2).ext" form of a repeated name.
#ifndef VELMARIX_NAMES_RECEIVED_NAME_H
#define VELMARIX_NAMES_RECEIVED_NAME_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace velmarix {

namespace names_detail {

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool SameLetters(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != word[i]) return false;
    }
    return true;
}

// The superscript digits Windows takes as digits of COM and LPT device
// names: "¹", "²", "³" in UTF-8 (C2 B9, C2 B2, C2 B3) or as single
// Windows-1252 bytes (B9, B2, B3).
inline bool IsSuperscriptDigit(std::string_view text) {
    auto one = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (text.size() == 1) return one(static_cast<unsigned char>(text[0]));
    return text.size() == 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
           one(static_cast<unsigned char>(text[1]));
}

// Whether stem (the name up to its first ".", trailing spaces removed) is a
// device name of Windows, in any letter case.
inline bool IsDeviceStem(std::string_view stem) {
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
        if (SameLetters(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view head = stem.substr(0, 3);
    if (!SameLetters(head, "COM") && !SameLetters(head, "LPT")) return false;
    const std::string_view digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || IsSuperscriptDigit(digit);
}

// Whether c is a byte that ends a UTF-8 lead byte's sequence (10xxxxxx).
inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence lead starts, 0 when it starts none.
inline size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace names_detail

// Whether name names no file of its own in a folder: empty, "." or "..".
inline bool IsNoFileName(std::string_view name) {
    return name.empty() || name == "." || name == "..";
}

// Whether name is one Windows cannot take as a file name of its own:
// - a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, COM and
//   LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$, CLOCK$) in any case,
//   alone or before a "." and an extension (spaces before the "." are
//   ignored, as Windows ignores them);
// - a name ending in a "." or a space (Windows drops them);
// - a name holding a byte below 0x20 (a zero byte included) or one of the
//   reserved characters < > : " / \ | ? *.
// Answered on every platform, so it can be tested everywhere.
inline bool IsWindowsUnsafeName(std::string_view name) {
    size_t stem = name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20) return true;
        if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
            return true;
        }
        if (c == '.' && stem == name.size()) stem = i;
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return true;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    return names_detail::IsDeviceStem(name.substr(0, stem));
}

// Whether a file name taken from a received file is refused as the last
// component of a path: a name that names no file of its own, holds a "/" or
// a zero byte, and on Windows also every name IsWindowsUnsafeName refuses.
// Callers cut folders off the name first; what is left must be a plain
// file name.
inline bool IsRefusedReceivedName(std::string_view name) {
    if (IsNoFileName(name)) return true;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return true;
    }
#ifdef _WIN32
    return IsWindowsUnsafeName(name);
#else
    return false;
#endif
}

// Whether a key name is refused: a name from a layer header, or the user
// name an encryption is asked for. A key name is a plain file name inside
// the "Clefs" folder (the year suffix follows it), so on every platform it
// may not be empty, hold "..", a control byte (below 0x20, or 0x7F) or a
// "/", "\" or ":"; and it is refused wherever IsRefusedReceivedName refuses
// it (on Windows: device names, so that a header naming NUL or COM1 opens
// no device).
inline bool IsRefusedKeyName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return true;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return true;
    }
    return IsRefusedReceivedName(name);
}

// Where a name's extension starts: at its last ".", when that is not its
// first byte and the extension (with its ".") is at most maxExtension
// bytes; else name.size() (no extension).
inline size_t ExtensionStart(std::string_view name, size_t maxExtension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > maxExtension) {
        return name.size();
    }
    return dot;
}

// The largest cut at or before `at` in text that does not fall inside a
// UTF-8 sequence: a cut before a continuation byte of a well-formed
// sequence moves back to the sequence's lead byte. Texts in other
// encodings (Windows-1252 names) are cut where asked.
inline size_t Utf8SafeCut(std::string_view text, size_t at) {
    if (at >= text.size()) return text.size();
    size_t lead = at;
    while (lead > 0 && at - lead < 3 &&
           names_detail::IsContinuation(static_cast<unsigned char>(text[lead]))) {
        --lead;
    }
    if (lead == at) return at;
    const size_t length = names_detail::SequenceLength(static_cast<unsigned char>(text[lead]));
    if (length == 0 || lead + length <= at) return at;
    for (size_t i = lead + 1; i < lead + length && i < text.size(); ++i) {
        if (!names_detail::IsContinuation(static_cast<unsigned char>(text[i]))) return at;
    }
    return lead;
}

// The longest extension kept when a name is cut: half the limit.
inline size_t KeptExtension(size_t limit) { return limit / 2; }

// name cut to at most limit bytes: the start of the name and its extension
// (up to half the limit long) are kept and the end of the part before the
// extension goes; a name without such an extension keeps its first bytes.
// The cut never falls inside a UTF-8 sequence. A name within the limit
// comes back as it is.
inline std::string CutName(std::string_view name, size_t limit) {
    if (name.size() <= limit) return std::string(name);
    const size_t extension = ExtensionStart(name, KeptExtension(limit));
    const std::string_view tail = name.substr(extension);
    const size_t stem = Utf8SafeCut(name, limit - tail.size());
    return std::string(name.substr(0, stem)) + std::string(tail);
}

// The n-th name (n >= 2) for a name already taken: " (n)" before its
// extension, "result.txt" giving "result (2).txt". The part before the
// extension is cut (as CutName cuts) so that the whole stays within limit
// bytes.
inline std::string NumberedName(std::string_view name, int n, size_t limit) {
    const size_t extension = ExtensionStart(name, KeptExtension(limit));
    const std::string_view tail = name.substr(extension);
    const std::string mark = " (" + std::to_string(n) + ")";
    std::string_view stem = name.substr(0, extension);
    const size_t room = limit > tail.size() + mark.size() ? limit - tail.size() - mark.size() : 0;
    if (stem.size() > room) stem = stem.substr(0, Utf8SafeCut(stem, room));
    return std::string(stem) + mark + std::string(tail);
}

// Whether two names are the same name in one folder: exact on POSIX, in any
// ASCII letter case when caseless (as Windows folders compare them).
inline bool SameFileName(std::string_view a, std::string_view b, bool caseless) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = caseless ? names_detail::Upper(a[i]) : a[i];
        const char y = caseless ? names_detail::Upper(b[i]) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The names given out so far in one folder (or one container): Take gives
// a name back as it is the first time, then numbered "name (2).ext",
// "name (3).ext", ... (NumberedName within limit) until it is one not given
// out yet, and counts it as given. Names compare as SameFileName compares
// them. Each call costs a few lookups, however often a name repeats.
class UniqueNames {
public:
    explicit UniqueNames(bool caseless) : caseless_(caseless) {}

    std::string Take(std::string_view name, size_t limit) {
        const std::string key = Fold(name);
        std::string given(name);
        int &next = next_[key];
        if (next == 0) next = 2;
        while (taken_.count(Fold(given)) != 0) given = NumberedName(name, next++, limit);
        taken_.insert(Fold(given));
        return given;
    }

private:
    std::string Fold(std::string_view name) const {
        std::string folded(name);
        if (caseless_) {
            for (char &c : folded) c = names_detail::Upper(c);
        }
        return folded;
    }

    bool caseless_;
    std::set<std::string> taken_;
    std::map<std::string, int> next_;  // the next number to try, by folded name
};

// Whether this platform's folders compare names in any letter case.
#ifdef _WIN32
constexpr bool kCaselessFolders = true;
#else
constexpr bool kCaselessFolders = false;
#endif

}  // namespace velmarix

#endif
