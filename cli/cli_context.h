// Shared pieces of the command-line tool: the hosted plug-in, failure
// messages, and the registries through which each command file adds its
// commands and its section of the demo tour.
#ifndef VELMARIX_CLI_CONTEXT_H
#define VELMARIX_CLI_CONTEXT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace CLI {
class App;
}

namespace vcli {

class Context {
public:
    // The stand-in host with the plug-in loaded (loaded on first use; on
    // failure prints a message and exits 1).
    velmarix::host::StandInHost &Host();

    // Calls a method through the host; a refused call (unknown method,
    // wrong arguments) prints a message and exits 1.
    velmarix::host::CallResult Call(const std::string &method, const std::vector<velmarix::host::Arg> &args);
    velmarix::host::CallResult Call(const std::string &method, std::vector<velmarix::host::Arg> &&args);

    // Demo workspace: a fresh temporary folder holding a key folder
    // ("keys/", with its "Clefs" sub-folder) with key files of the current
    // year for "Master", "dupont" and "martin". Made on first use, removed
    // at exit. Paths end with the separator.
    const std::string &DemoRoot();
    const std::string &DemoKeys();
};

// Prints "error N: meaning[: detail]" to stderr and answers exit code 1.
int Fail(int32_t status, const std::string &detail = {});
// Prints "error: message" to stderr and answers exit code 1.
int FailMessage(const std::string &message);

// Reads a whole file ("-" or empty: stdin) as bytes; false with a message.
bool ReadInput(const std::string &path, std::string *bytes, std::string *error);

// Adds a folder separator at the end when missing.
std::string WithSeparator(const std::string &folder);

// The required --keys option of a command: the key folder into *folder.
void AddKeyFolderOption(CLI::App *command, std::string *folder);

// An example file of the source tree: from the current folder, else from the
// nearest folder above the program that holds it (the program lives in a
// build folder of the source tree).
std::string ExamplePath(const char *relative);

// One Windows-1252 byte as UTF-8 for the terminal ("?" for the bytes of
// 0x80..0x9F other than the quotation mark and the two ligatures).
std::string Windows1252AsUtf8(unsigned char byte);

// A command file registers a function that adds its sub-commands to the
// app; `order` sorts them in --help.
struct CommandRegistrar {
    using AddFn = void (*)(CLI::App &app, Context &ctx, int *exitCode);
    CommandRegistrar(int order, AddFn add);
};

// A command file registers its part of the demo tour; sections run in
// `order` (foundation 10, messages 20, attachments 30, mail 40, lab 50,
// box 60). A section prints what it does and answers false on a failure.
struct DemoRegistrar {
    using RunFn = bool (*)(Context &ctx);
    DemoRegistrar(int order, const char *title, RunFn run);
};

}  // namespace vcli

#endif
