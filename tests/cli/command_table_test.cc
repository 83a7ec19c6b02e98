// A run of the tool builds only the command it names (the whole command
// tree is built for --help, the completion script and the manual page): each
// command's own help, built alone, must read as its section of the manual
// page, which is made from the whole tree.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_folder.h"

namespace {

// The manual page's sections ".SS NAME\n.nf\nTEXT\n.fi\n" as (name, text),
// the text read back from roff (the tool doubles backslashes as "\e" and
// puts "\&" before a line starting with a dot or a quote).
std::vector<std::pair<std::string, std::string>> Sections(const std::string &page) {
    std::vector<std::pair<std::string, std::string>> sections;
    std::istringstream in(page);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(".SS ", 0) == 0) {
            sections.emplace_back(line.substr(4), std::string());
        } else if (!sections.empty() && line != ".nf" && line != ".fi") {
            if (line.rfind("\\&", 0) == 0) line.erase(0, 2);
            std::string text;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line.compare(i, 2, "\\e") == 0) {
                    text += '\\';
                    ++i;
                } else {
                    text += line[i];
                }
            }
            sections.back().second += text + "\n";
        }
    }
    return sections;
}

TEST(CommandTable, EachCommandBuiltAloneHelpsAsInTheWholeTree) {
    velmarix::test::TempFolder scratch("cli");
    const velmarix::test::Outcome page =
        velmarix::test::RunVelmarix(scratch.path(), "help-sections");
    ASSERT_EQ(page.exitCode, 0) << page.err;
    const auto sections = Sections(page.out);
    ASSERT_FALSE(sections.empty());
    for (const auto &[name, text] : sections) {
        SCOPED_TRACE(name);
        for (const std::string &line : {name + " --help", "-q " + name + " -h"}) {
            const velmarix::test::Outcome help = velmarix::test::RunVelmarix(scratch.path(), line);
            EXPECT_EQ(help.exitCode, 0);
            // The section ends with the line break help2man's .fi needs.
            EXPECT_EQ(help.out + "\n", text) << line;
        }
    }
}

}  // namespace
