// velmarix: the command-line tool. It hosts the plug-in through the stand-in
// host, as an application would, and offers each script method as a
// command; the command files add themselves through the registrars.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "engine/services/platform.h"

namespace vcli {
namespace {

struct CommandEntry {
    int order;
    CommandRegistrar::AddFn add;
};

struct DemoEntry {
    int order;
    const char *title;
    DemoRegistrar::RunFn run;
};

// Filled during static initialisation by the command files' registrars.
std::vector<CommandEntry> &Commands() {
    static std::vector<CommandEntry> commands;
    return commands;
}

std::vector<DemoEntry> &DemoSections() {
    static std::vector<DemoEntry> sections;
    return sections;
}

int RunDemo(Context &ctx) {
    std::vector<DemoEntry> sections = DemoSections();
    std::stable_sort(sections.begin(), sections.end(),
                     [](const DemoEntry &a, const DemoEntry &b) { return a.order < b.order; });
    std::cout << "velmarix demo: every script method built so far, called through the plug-in\n";
    int failed = 0;
    for (const DemoEntry &s : sections) {
        std::cout << "\n== " << s.title << " ==\n";
        if (!s.run(ctx)) {
            std::cout << "-- this section failed\n";
            ++failed;
        }
    }
    std::cout << "\n" << sections.size() - failed << " of " << sections.size()
              << " sections ran as expected\n";
    return failed == 0 ? 0 : FailMessage(std::to_string(failed) + " demo section(s) failed");
}

}  // namespace

CommandRegistrar::CommandRegistrar(int order, AddFn add) { Commands().push_back({order, add}); }

DemoRegistrar::DemoRegistrar(int order, const char *title, RunFn run) {
    DemoSections().push_back({order, title, run});
}

}  // namespace vcli

int main(int argc, char **argv) {
    // The tool's jobs go through blocks of many megabytes one after another
    // (a file, its container, two layers): reusing freed ones spares their
    // first-touch cost.
    velmarix::platform::KeepFreedMemoryForReuse();
    CLI::App app{"velmarix: the secure medical messaging library, hosted as an application "
                 "would host it",
                 "velmarix"};
    app.require_subcommand(1);
    vcli::Context ctx;
    int exitCode = 0;

    std::vector<vcli::CommandEntry> commands = vcli::Commands();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const vcli::CommandEntry &a, const vcli::CommandEntry &b) {
                         return a.order < b.order;
                     });
    for (const vcli::CommandEntry &c : commands) c.add(app, ctx, &exitCode);
    app.add_subcommand("demo", "A guided tour: every script method built so far, with a "
                               "throw-away key folder")
        ->callback([&] { exitCode = vcli::RunDemo(ctx); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        return vcli::FailMessage(std::string(e.what()) + " (see --help)");
    } catch (const std::exception &e) {
        return vcli::FailMessage(e.what());
    }
    return exitCode;
}
