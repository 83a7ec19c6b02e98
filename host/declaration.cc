// The declaration parser: the parameter list and the result of a script
// method's declaration.
#include "host/declaration.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace velmarix {
namespace host {

namespace {

// Turns the text of a method declaration into a MethodInfo, and spells parameter kinds back for
// messages. ParseDeclaration cuts the text into a name, an optional bracketed list and a tail;
// ParseParam reads each comma-separated piece of the list, and both split their text with Words,
// which rests on NextWord. The pieces are views into the caller's string, so names are copied into
// strings of their own before they are kept. The helpers hold no state, and a piece that does not
// fit ends the whole parse with false.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The next word of text (a run of bytes that are no spaces) from *at on;
// empty when only spaces are left.
std::string_view NextWord(std::string_view text, size_t *at) {
    size_t i = *at;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    *at = i;
    // With only spaces left, start equals text.size(), which substr accepts, so the result is
    // empty and nothing is thrown.
    return text.substr(start, i - start);
}

// The words of text into words, up to room of them; false when there are
// more.
bool Words(std::string_view text, std::string_view *words, size_t room, size_t *count) {
    size_t at = 0;
    *count = 0;
    for (std::string_view w = NextWord(text, &at); !w.empty(); w = NextWord(text, &at)) {
        // Tested before the store, so the array is not overrun: with room 2, "as integer x" fails
        // at its third word.
        if (*count == room) return false;
        words[(*count)++] = w;
    }
    return true;
}

bool NoWords(std::string_view text) {
    size_t at = 0;
    return NextWord(text, &at).empty();
}

// Whether word is lower (a lower-case keyword) in any case.
bool IsKeyword(std::string_view word, std::string_view lower) {
    // The loop indexes lower by word's positions, so the lengths must agree first; this also keeps
    // "int" from passing for "integer".
    if (word.size() != lower.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(word[k])) != lower[k]) return false;
    }
    return true;
}

bool IsName(std::string_view word) {
    // A leading digit is refused: "a1" is a name, "1a" is not.
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

// "[ByRef] name as type"
bool ParseParam(std::string_view text, ParamKind *kind, std::string *name) {
    std::string_view words[4];
    size_t count = 0;
    if (!Words(text, words, 4, &count)) return false;
    const bool byRef = count > 0 && IsKeyword(words[0], "byref");
    // Skips the modifier, so name, "as" and type sit at 0, 1 and 2 in both forms. "ByRef b as
    // string" has 4 words, and 4 - 1 = 3 passes; "byref as string" leaves 2 and is refused, so a
    // parameter cannot itself be called byref without the modifier before it.
    const std::string_view *w = words + (byRef ? 1 : 0);
    if (count - (byRef ? 1 : 0) != 3 || !IsName(w[0]) || !IsKeyword(w[1], "as")) return false;
    const std::string_view type = w[2];
    if (IsKeyword(type, "string")) {
        *kind = byRef ? ParamKind::ByRefString : ParamKind::String;
    } else if (byRef) {
        return false;  // the interface passes only strings by reference
    } else if (IsKeyword(type, "integer")) {
        *kind = ParamKind::Integer;
    } else if (IsKeyword(type, "folderitem")) {
        *kind = ParamKind::FolderItem;
    } else {
        return false;
    }
    name->assign(w[0].data(), w[0].size());
    return true;
}

}  // namespace

bool ParseDeclaration(const std::string &declaration, MethodInfo *out) {
    const std::string_view text(declaration);
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // The name ends at the first byte that cannot belong to it, so "Name(" needs no space before
    // the bracket.
    const size_t nameStart = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    const std::string_view name = text.substr(nameStart, i - nameStart);
    if (!IsName(name)) return false;

    // Filled apart from *out, so that a failure further down cannot leave the caller with half a
    // record.
    MethodInfo info;
    std::string_view rest = text.substr(i);
    const size_t open = rest.find('(');
    if (open != std::string_view::npos) {
        // Only spaces may stand between name and bracket: "Foo bar()" fails here.
        if (!NoWords(rest.substr(0, open))) return false;
        const size_t close = rest.find(')', open);
        if (close == std::string_view::npos) return false;
        const std::string_view list = rest.substr(open + 1, close - open - 1);
        // "()" and "( )" both mean no parameters; without this test the loop would pass ParseParam
        // a blank piece and refuse them.
        if (!NoWords(list)) {
            // One parameter per comma and one more: the lists are sized once.
            const size_t count = static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
            info.params.reserve(count);
            info.paramNames.reserve(count);
            size_t start = 0;
            while (true) {
                const size_t comma = list.find(',', start);
                const std::string_view one =
                    list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                       : comma - start);
                ParamKind kind;
                std::string paramName;
                // A blank piece has no words, so a trailing comma as in "(a as string,)" fails
                // here.
                if (!ParseParam(one, &kind, &paramName)) return false;
                info.params.push_back(kind);
                info.paramNames.push_back(std::move(paramName));
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
        }
        rest = rest.substr(close + 1);
    }
    std::string_view tail[2];
    size_t tailCount = 0;
    // Without brackets rest is still everything after the name, so "Foo as integer" gets its
    // result type here too.
    if (!Words(rest, tail, 2, &tailCount)) return false;
    if (tailCount == 2 && IsKeyword(tail[0], "as") && IsKeyword(tail[1], "integer")) {
        info.returnsInteger = true;
    } else if (tailCount != 0) {
        return false;
    }
    // With a null out the call only checks the text.
    if (out != nullptr) {
        info.declaration = declaration;
        info.name.assign(name.data(), name.size());
        *out = std::move(info);
    }
    return true;
}

const char *KindName(ParamKind k) {
    switch (k) {
    case ParamKind::String: return "string";
    case ParamKind::Integer: return "integer";
    case ParamKind::FolderItem: return "folderitem";
    case ParamKind::ByRefString: return "ByRef string";
    }
    return "?";
}

}  // namespace host
}  // namespace velmarix
