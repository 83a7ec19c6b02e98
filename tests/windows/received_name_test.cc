/*
 * Runs tables of names through the functions of names/received_name.h and compares each answer
 * with the one written beside it. The first table expects the same answers on every build, while
 * the two policy tables choose their expectation by _WIN32. The last two tests cover names that
 * are shortened or numbered, where limits count bytes and not letters. The tests share no state
 * and work on strings alone.
 */
#include "names/received_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarix {
namespace {

struct NameCase {
    std::string name;
    bool unsafe;
};

TEST(ReceivedName, WhatWindowsCannotTakeAsAFileName) {
    // A device name counts up to the first dot, with trailing spaces dropped: "NUL.tar.gz" and
    // "CON .txt" are refused, "report.CON" is not. The port digit runs from 1 to 9, so "COM0" and
    // "COM10" pass. Superscript digits count as digits in both encodings, as "\xC2\xB9" in UTF-8
    // and "\xB9" in Windows-1252; the acute accent "\xB4" next to them does not.
    const NameCase cases[] = {
        {"CON", true},
        {"con", true},
        {"Con.txt", true},
        {"PRN.pdf", true},
        {"aux", true},
        {"NUL.tar.gz", true},
        {"COM1", true},
        {"com9.log", true},
        {"LPT1", true},
        {"lpt5.doc", true},
        {"CON .txt", true},
        {"nul.", true},
        {"CONIN$", true},
        {"conout$.txt", true},
        {"Clock$", true},
        {"COM\xC2\xB9", true},
        {"lpt\xC2\xB3.log", true},
        {"COM\xB2", true},
        {"LPT\xB9.txt", true},
        {"a.txt.", true},
        {"a.txt ", true},
        {" ", true},
        {"a<b", true},
        {"a>b", true},
        {"a:b", true},
        {"a\"b", true},
        {"a/b", true},
        {"a\\b", true},
        {"a|b", true},
        {"a?b", true},
        {"a*b", true},
        {"tab\there.txt", true},
        {"\x1f", true},
        {"a\rb", true},
        // Names that only look like devices, or are merely unusual.
        {"CONSOLE.txt", false},
        {"COM0", false},
        {"COM10", false},
        {"LPT", false},
        {"xCON", false},
        {"con_x.txt", false},
        {"report.CON", false},
        {"AUX1", false},
        {"", false},
        {"r\xe9sultat.pdf", false},
        {"COM\xC2\xB4", false},
        {"COM\xB4", false},
        {"CONIN", false},
        {".profile", false},
        {"a b.txt", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(IsWindowsUnsafeName(c.name), c.unsafe);
    }
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a".
    EXPECT_TRUE(IsWindowsUnsafeName(std::string("a\0b.txt", 7))) << "a zero byte inside";
    EXPECT_TRUE(IsWindowsUnsafeName(std::string("CON\0", 4)));
}

// The policy itself: the same on both builds for names that are no file of
// their own, the Windows refusals on Windows only.
TEST(ReceivedName, PolicyForReceivedFileNames) {
    const struct {
        std::string name;
        bool everywhere;  // refused on every build
    } cases[] = {
        {"", true},
        {".", true},
        {"..", true},
        {"a/b", true},
        {std::string("a\0b", 3), true},
        {"CON", false},
        {"a.txt.", false},
        {"a?b", false},
        {"tab\tx", false},
        {"report.pdf", false},
        {"...", false},
        {".hidden", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
#ifdef _WIN32
        // The Windows expectation is built from IsWindowsUnsafeName itself, so this loop checks
        // how the two rules combine, and the table of the first test checks the answers. "CON" has
        // everywhere false and is refused here only through the second half.
        const bool refused = c.everywhere || IsWindowsUnsafeName(c.name);
#else
        const bool refused = c.everywhere;
#endif
        EXPECT_EQ(IsRefusedReceivedName(c.name), refused);
    }
}

TEST(ReceivedName, KeyNamesStayInsideTheKeyFolder) {
    // Each flag is the full answer for its build, so a name refused everywhere has both set. Key
    // names are held tighter than received ones: "a..b" is refused on every build, though "..."
    // passes as a received name outside Windows.
    const struct {
        std::string name;
        bool refusedEverywhere;
        bool refusedOnWindows;
    } cases[] = {
        {"dupont", false, false},
        {"Master", false, false},
        {"dr.martin", false, false},
        {"jean-luc_2", false, false},
        {"", true, true},
        {"..", true, true},
        {"a..b", true, true},
        {"../dupont", true, true},
        {"sub/dupont", true, true},
        {"sub\\dupont", true, true},
        {"C:dupont", true, true},
        {"bell\a", true, true},
        {"del\x7f", true, true},
        {"NUL", false, true},
        {"com1", false, true},
        {"CONOUT$", false, true},
        {"LPT\xC2\xB2", false, true},
        {"trailing.", false, true},
        {"a?", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
#ifdef _WIN32
        EXPECT_EQ(IsRefusedKeyName(c.name), c.refusedOnWindows);
#else
        EXPECT_EQ(IsRefusedKeyName(c.name), c.refusedEverywhere);
#endif
    }
}

TEST(ReceivedName, LongNamesKeepTheirStartAndExtension) {
    const std::string stem70(70, 's');
    const std::string e = "\xC3\xA9";  // "é" in UTF-8
    // The last extension is kept and the stem gives way: ".pdf" leaves 60 - 4 = 56 bytes, ".gz"
    // leaves 57. With 55 "x" before two "é", byte 56 would be half a letter, so the cut falls back
    // to 55 and the result has 59 bytes.
    const struct {
        std::string name;
        size_t limit;
        std::string cut;
    } cases[] = {
        {"short.txt", 60, "short.txt"},
        {std::string(60, 'x'), 60, std::string(60, 'x')},
        {stem70, 60, stem70.substr(0, 60)},  // no extension: the first bytes
        {stem70 + ".pdf", 60, stem70.substr(0, 56) + ".pdf"},
        {stem70 + ".tar.gz", 60, stem70.substr(0, 57) + ".gz"},
        // An "extension" longer than half the limit is part of the name.
        {"a." + stem70, 60, ("a." + stem70).substr(0, 60)},
        // A leading dot starts no extension.
        {"." + stem70, 60, ("." + stem70).substr(0, 60)},
        // The cut moves back to the start of a two-byte letter ...
        {std::string(55, 'x') + e + e + ".pdf", 60, std::string(55, 'x') + ".pdf"},
        {std::string(54, 'x') + e + e + ".pdf", 60, std::string(54, 'x') + e + ".pdf"},
        // ... and of a four-byte one, but a Windows-1252 name is cut where asked.
        {std::string(58, 'x') + "\xF0\x9F\x93\x84" + "z", 60, std::string(58, 'x')},
        {std::string(59, 'x') + "\xE9\xE9\xE9", 60, std::string(59, 'x') + "\xE9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = CutName(c.name, c.limit);
        EXPECT_EQ(cut, c.cut);
        // At most, not exactly: a cut moved back to the start of a letter ends below the limit.
        EXPECT_LE(cut.size(), c.limit);
    }
}

TEST(ReceivedName, RepeatedNamesAreNumberedBeforeTheExtension) {
    // The largest size_t, so that no name here is shortened.
    const size_t kNoLimit = static_cast<size_t>(-1);
    EXPECT_EQ(NumberedName("result.txt", 2, kNoLimit), "result (2).txt");
    EXPECT_EQ(NumberedName("result", 3, kNoLimit), "result (3)");
    EXPECT_EQ(NumberedName("archive.tar.gz", 2, kNoLimit), "archive.tar (2).gz");
    EXPECT_EQ(NumberedName(".profile", 2, kNoLimit), ".profile (2)");
    // Within a limit the name before the extension gives way.
    const std::string stem(58, 'n');
    // " (12)" takes 5 bytes and ".pdf" 4, which leaves 60 - 9 = 51 of the stem's 58.
    const std::string numbered = NumberedName(stem + ".pdf", 12, 60);
    EXPECT_EQ(numbered, stem.substr(0, 51) + " (12).pdf");
    EXPECT_EQ(numbered.size(), 60u);
    // The last argument chooses whether letter case is ignored.
    EXPECT_TRUE(SameFileName("Result.TXT", "result.txt", true));
    EXPECT_FALSE(SameFileName("Result.TXT", "result.txt", false));
    EXPECT_FALSE(SameFileName("r\xC9sultat", "r\xE9sultat", true)) << "ASCII letters only";
}

}  // namespace
}  // namespace velmarix
