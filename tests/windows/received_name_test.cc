#include "names/received_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarix {
namespace {

struct NameCase {
    std::string name;
    bool unsafe;
};

TEST(ReceivedName, WindowsDeviceNamesAndControlBytes) {
    const NameCase cases[] = {
        {"CON", true},          {"con", true},          {"Con.txt", true},
        {"PRN.pdf", true},      {"aux", true},          {"NUL.tar.gz", true},
        {"COM1", true},         {"com9.log", true},     {"LPT1", true},
        {"lpt5.doc", true},     {"CON .txt", true},     {"nul.", true},
        {"tab\there.txt", true}, {"\x1f", true},        {"a\rb", true},
        // Names that only look like devices.
        {"CONSOLE.txt", false}, {"COM0", false},        {"COM10", false},
        {"LPT", false},         {"xCON", false},        {"con_x.txt", false},
        {"report.CON", false},  {"AUX1", false},        {"", false},
        {"r\xe9sultat.pdf", false}, {" ", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(IsWindowsUnsafeName(c.name), c.unsafe);
#ifdef _WIN32
        EXPECT_EQ(IsRefusedReceivedName(c.name), c.unsafe);
#else
        EXPECT_FALSE(IsRefusedReceivedName(c.name)) << "only Windows refuses these names";
#endif
    }
    EXPECT_TRUE(IsWindowsUnsafeName(std::string("a\0b.txt", 7))) << "a zero byte inside";
    EXPECT_TRUE(IsWindowsUnsafeName(std::string("CON\0", 4)));
}

}  // namespace
}  // namespace velmarix
