// Script method declarations as the host reads them: "Name (a as string,
// ByRef b as string) as integer". The host parses each registered
// declaration once and checks every call against it.
#ifndef VELMARIX_HOST_DECLARATION_H
#define VELMARIX_HOST_DECLARATION_H

#include <string>
#include <vector>

#include "plugin/host_interface.h"

namespace velmarix {
namespace host {

enum class ParamKind { String, Integer, FolderItem, ByRefString };

struct MethodInfo {
    std::string declaration;  // byte for byte as registered
    std::string name;         // the method's name
    std::vector<ParamKind> params;
    std::vector<std::string> paramNames;  // as declared, same order as params
    bool returnsInteger = false;
    const MethodRecord *record = nullptr;
};

// Parses a method declaration; false when it is not well formed (out is
// then left as it was).
bool ParseDeclaration(const std::string &declaration, MethodInfo *out);

// The kind as a declaration or a call error spells it ("ByRef string").
const char *KindName(ParamKind kind);

}  // namespace host
}  // namespace velmarix

#endif
