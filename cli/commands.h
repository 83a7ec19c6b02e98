// The tool's commands, in one table (commands.cc): each command file gives
// the function that adds its commands and its section of the demo tour.
#ifndef VELMARIX_CLI_COMMANDS_H
#define VELMARIX_CLI_COMMANDS_H

#include <cstddef>

namespace CLI {
class App;
}

namespace velmarix {
namespace cli {

class Context;

using AddCommandsFn = void (*)(CLI::App &app, Context &ctx, int *exitCode);
// A demo section prints what it does and answers false on a failure.
using DemoFn = bool (*)(Context &ctx);

struct CommandFile {
    const char *commands;  // the commands it adds, in --help order, space-separated
    AddCommandsFn add;
    const char *demoTitle;
    DemoFn demo;
};

// The rows in --help order; the demo tour runs its sections in the same order.
extern const CommandFile kCommandFiles[];
extern const size_t kCommandFileCount;

// Each command file's two entries.
void AddFoundationCommands(CLI::App &app, Context &ctx, int *exitCode);
bool FoundationDemo(Context &ctx);
void AddMessageCommands(CLI::App &app, Context &ctx, int *exitCode);
bool MessageDemo(Context &ctx);
void AddAttachmentCommands(CLI::App &app, Context &ctx, int *exitCode);
bool AttachmentDemo(Context &ctx);
void AddMailCommands(CLI::App &app, Context &ctx, int *exitCode);
bool MailDemo(Context &ctx);
void AddLabReportCommands(CLI::App &app, Context &ctx, int *exitCode);
bool LabReportDemo(Context &ctx);
void AddBoxCommands(CLI::App &app, Context &ctx, int *exitCode);
bool BoxDemo(Context &ctx);

}  // namespace cli
}  // namespace velmarix

#endif
