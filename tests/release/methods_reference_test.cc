// doc/methods.md, the script programmer's reference, against what the
// plug-in registers: its ```declaration blocks, in order, are the
// registrations byte for byte (a method's declaration, or the Box control
// with its property, event and methods), so the reference cannot drift from
// the registration table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

// The contents of every fenced block opened with ```declaration, in order.
std::vector<std::string> DeclarationBlocks(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> blocks;
    std::string line;
    bool inside = false;
    std::string block;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inside && line == "```declaration") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += block.empty() ? line : "\n" + line;
        }
    }
    EXPECT_FALSE(inside) << "a ```declaration block is not closed";
    return blocks;
}

// How the reference writes a control: its name, then one line per
// property, event and method as the control definition holds them.
std::string ControlBlock(const ControlDefinition &c) {
    std::string text = std::string("Control ") + c.name;
    for (int32_t i = 0; i < c.propertyCount; ++i)
        text += std::string("\nProperty ") + c.properties[i].name + " As " + c.properties[i].type;
    for (int32_t i = 0; i < c.eventCount; ++i)
        text += std::string("\nEvent ") + c.events[i].declaration;
    for (int32_t i = 0; i < c.methodCount; ++i)
        text += std::string("\nMethod ") + c.methods[i].declaration;
    return text;
}

TEST(MethodsReferenceTest, NamesExactlyTheRegisteredDeclarationsInOrder) {
    velmarix::host::StandInHost host;
    std::string error;
    ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;

    std::vector<std::string> registered;
    for (const velmarix::host::Registration &r : host.Registrations()) {
        registered.push_back(r.kind == velmarix::host::Registration::Control
                                 ? ControlBlock(*r.control)
                                 : r.method.declaration);
    }
    ASSERT_FALSE(registered.empty());

    const std::vector<std::string> documented =
        DeclarationBlocks(std::string(VELMARIX_SOURCE_DIR) + "/doc/methods.md");
    EXPECT_EQ(documented, registered) << "doc/methods.md must hold one ```declaration block per "
                                         "registration, in the host's order";
}

}  // namespace
