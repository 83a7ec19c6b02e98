// The declaration parser: the parameter list and the result of a script
// method's declaration.
#include "host/declaration.h"

#include <cctype>
#include <utility>

namespace velmarix {
namespace host {

namespace {

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool IsName(const std::string &word) {
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

// "[ByRef] name as type"
bool ParseParam(const std::string &text, ParamKind *kind, std::string *name) {
    std::vector<std::string> w = Words(text);
    bool byRef = false;
    if (!w.empty() && Lower(w[0]) == "byref") {
        byRef = true;
        w.erase(w.begin());
    }
    if (w.size() != 3 || !IsName(w[0]) || Lower(w[1]) != "as") return false;
    const std::string type = Lower(w[2]);
    *name = w[0];
    if (type == "string") {
        *kind = byRef ? ParamKind::ByRefString : ParamKind::String;
    } else if (byRef) {
        return false;  // the interface passes only strings by reference
    } else if (type == "integer") {
        *kind = ParamKind::Integer;
    } else if (type == "folderitem") {
        *kind = ParamKind::FolderItem;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseDeclaration(const std::string &declaration, MethodInfo *out) {
    MethodInfo info;
    info.declaration = declaration;
    size_t i = 0;
    while (i < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[i]))) ++i;
    const size_t nameStart = i;
    while (i < declaration.size() && IsNameChar(declaration[i])) ++i;
    info.name = declaration.substr(nameStart, i - nameStart);
    if (!IsName(info.name)) return false;

    std::string rest = declaration.substr(i);
    const size_t open = rest.find('(');
    if (open != std::string::npos) {
        if (!Words(rest.substr(0, open)).empty()) return false;
        const size_t close = rest.find(')', open);
        if (close == std::string::npos) return false;
        const std::string list = rest.substr(open + 1, close - open - 1);
        if (!Words(list).empty()) {
            size_t start = 0;
            while (true) {
                const size_t comma = list.find(',', start);
                const std::string one =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                ParamKind kind;
                std::string name;
                if (!ParseParam(one, &kind, &name)) return false;
                info.params.push_back(kind);
                info.paramNames.push_back(name);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        rest = rest.substr(close + 1);
    }
    const std::vector<std::string> tail = Words(rest);
    if (tail.size() == 2 && Lower(tail[0]) == "as" && Lower(tail[1]) == "integer") {
        info.returnsInteger = true;
    } else if (!tail.empty()) {
        return false;
    }
    if (out != nullptr) *out = std::move(info);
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
