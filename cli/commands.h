// The tool's commands, in one table (commands.cc): each row names a command,
// gives its line in --help and the function that sets up its options and
// its callback; the demo tour's sections have a table of their own.
#ifndef VELMARIX_CLI_COMMANDS_H
#define VELMARIX_CLI_COMMANDS_H

#include <cstddef>

namespace CLI {
class App;
}

namespace velmarix {
namespace cli {

class Context;

// Sets up the sub-command made for a row (its options and callback); the
// callback sets *exitCode.
using SetUpFn = void (*)(CLI::App *command, Context &ctx, int *exitCode);
// A demo section prints what it does and answers false on a failure.
using DemoFn = bool (*)(Context &ctx);

struct Command {
    const char *name;
    const char *description;  // its line in --help, and the first line of its own help
    SetUpFn setUp;
    // The job goes through blocks of data below the large-block size one
    // after another (a message and its layers, a mail's parts, a key
    // stream): main sets the heap policy for it before anything else, so
    // that freed blocks are reused. The attachment commands go without it:
    // their blocks are large ones of their own (on huge pages already), so
    // the policy only made them slower and their memory larger (extract
    // of a 19 MB attachment 32.6 -> 27.6 ms, 39.6 -> 35.3 MB without it).
    bool throughBlocks;
};

struct DemoSection {
    const char *title;
    DemoFn demo;
};

// The commands in --help order.
extern const Command kCommands[];
extern const size_t kCommandCount;
// The demo tour's sections, in the order it runs them.
extern const DemoSection kDemoSections[];
extern const size_t kDemoSectionCount;

// The rows' set-up functions and the demo sections, by command file.
// cmd_foundation.cc
void SetUpMethods(CLI::App *command, Context &ctx, int *exitCode);
void SetUpSha1(CLI::App *command, Context &ctx, int *exitCode);
void SetUpHex(CLI::App *command, Context &ctx, int *exitCode);
void SetUpKeygen(CLI::App *command, Context &ctx, int *exitCode);
void SetUpKeys(CLI::App *command, Context &ctx, int *exitCode);
bool FoundationDemo(Context &ctx);
// cmd_message.cc
void SetUpEncrypt(CLI::App *command, Context &ctx, int *exitCode);
void SetUpDecrypt(CLI::App *command, Context &ctx, int *exitCode);
void SetUpInspect(CLI::App *command, Context &ctx, int *exitCode);
bool MessageDemo(Context &ctx);
// cmd_attachment.cc
void SetUpAttach(CLI::App *command, Context &ctx, int *exitCode);
void SetUpExtract(CLI::App *command, Context &ctx, int *exitCode);
void SetUpTranslate(CLI::App *command, Context &ctx, int *exitCode);
void SetUpList(CLI::App *command, Context &ctx, int *exitCode);
bool AttachmentDemo(Context &ctx);
// cmd_mail.cc
void SetUpDemime(CLI::App *command, Context &ctx, int *exitCode);
void SetUpWords(CLI::App *command, Context &ctx, int *exitCode);
bool MailDemo(Context &ctx);
// cmd_hprim.cc
void SetUpHprim(CLI::App *command, Context &ctx, int *exitCode);
bool LabReportDemo(Context &ctx);
// cmd_box.cc
void SetUpBox(CLI::App *command, Context &ctx, int *exitCode);
bool BoxDemo(Context &ctx);

}  // namespace cli
}  // namespace velmarix

#endif
