// velmarix: the command-line tool. It hosts the plug-in through the stand-in
// host, as an application would, and offers each script method as a
// command; the commands come from the table in commands.cc, in its order.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "engine/services/platform.h"

// Whether the leak check of AddressSanitizer runs at exit (GCC and clang
// say so differently).
#if defined(__SANITIZE_ADDRESS__)
#define VELMARIX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARIX_LEAK_CHECK 1
#endif
#endif

namespace velmarix {
namespace cli {
namespace {

int RunDemo(Context &ctx) {
    std::cout << "velmarix demo: every script method, called through the plug-in\n";
    int failed = 0;
    for (size_t i = 0; i < kDemoSectionCount; ++i) {
        const DemoSection &s = kDemoSections[i];
        std::cout << "\n== " << s.title << " ==\n";
        if (!s.demo(ctx)) {
            std::cout << "-- this section failed\n";
            ++failed;
        }
    }
    std::cout << "\n"
              << kDemoSectionCount - failed << " of " << kDemoSectionCount
              << " sections ran as expected\n";
    return failed == 0 ? 0 : FailMessage(std::to_string(failed) + " demo section(s) failed");
}

// The commands main adds after the table's: the demo tour, and the two
// hidden ones that print the manual page's sections and the completion
// script from the whole tree.
constexpr const char *kDemoCommand = "demo";
constexpr const char *kWholeTreeCommands[] = {"help-sections", "bash-completion"};

bool IsCommandName(const std::string &word) {
    for (size_t i = 0; i < kCommandCount; ++i) {
        if (word == kCommands[i].name) return true;
    }
    for (const char *name : kWholeTreeCommands) {
        if (word == name) return true;
    }
    return word == kDemoCommand;
}

bool IsGlobalSwitch(const std::string &arg) {
    return arg == "-q" || arg == "--quiet" || arg == "--trace";
}

// Which commands of the table a run builds. Setting up every command costs
// more than a short job itself, so a run that names a command first (after
// the global switches only) builds that command and any other table command
// a later word names: CLI11 then reads every word as it would with the
// whole tree. Anything else (--help, no command, the hidden commands) builds
// all of them.
// The place of the first word after the global switches (argc when none).
int FirstWord(int argc, char **argv) {
    int first = 1;
    while (first < argc && IsGlobalSwitch(argv[first])) ++first;
    return first;
}

std::vector<bool> CommandsToBuild(int argc, char **argv) {
    std::vector<bool> build(kCommandCount, true);
    const int first = FirstWord(argc, argv);
    if (first == argc || argv[first][0] == '-') return build;
    for (const char *name : kWholeTreeCommands) {
        if (std::string(argv[first]) == name) return build;
    }
    for (size_t i = 0; i < kCommandCount; ++i) {
        build[i] = false;
        for (int j = first; j < argc && !build[i]; ++j) {
            build[i] = std::string(argv[j]) == kCommands[i].name;
        }
    }
    return build;
}

// Whether the command named first goes through blocks of data (the demo
// runs every one); --help, --version and the commands that only print what
// the plug-in registers or the key folder holds do not.
bool ThroughBlocks(int argc, char **argv) {
    const int first = FirstWord(argc, argv);
    if (first == argc) return false;
    const std::string word = argv[first];
    for (size_t i = 0; i < kCommandCount; ++i) {
        if (word == kCommands[i].name) return kCommands[i].throughBlocks;
    }
    return word == kDemoCommand;
}

// The commands a user can run (the hidden ones that build the manual page
// and the completion script left out).
std::vector<CLI::App *> VisibleCommands(CLI::App &app) {
    return app.get_subcommands([](CLI::App *c) { return !c->get_group().empty(); });
}

// Text for a manual page: backslashes doubled as roff reads them, and a
// line starting with a dot or a quote kept from being read as a request.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// The COMMANDS section that help2man adds to the manual page it makes from
// --help: every command's own --help.
void PrintManualSections(CLI::App &app) {
    std::cout << "[COMMANDS]\n";
    for (CLI::App *c : VisibleCommands(app)) {
        std::cout << ".SS " << c->get_name() << "\n.nf\n" << Roff(c->help("velmarix")) << "\n.fi\n";
    }
}

// Words of a shell list.
std::string Words(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The option names of a command (or of the tool): all, and those that take
// a value.
void OptionNames(const CLI::App &command, std::vector<std::string> *names,
                 std::vector<std::string> *withValue) {
    for (const CLI::Option *o : command.get_options()) {
        if (o->get_positional() && o->get_lnames().empty() && o->get_snames().empty()) continue;
        std::vector<std::string> spelt;
        for (const std::string &s : o->get_snames()) spelt.push_back("-" + s);
        for (const std::string &l : o->get_lnames()) spelt.push_back("--" + l);
        names->insert(names->end(), spelt.begin(), spelt.end());
        if (o->get_type_size() != 0)
            withValue->insert(withValue->end(), spelt.begin(), spelt.end());
    }
}

// A bash completion script for the commands and their options, made from
// the tool's own command table.
void PrintBashCompletion(CLI::App &app) {
    std::vector<std::string> commands, global, ignored;
    for (CLI::App *c : VisibleCommands(app)) commands.push_back(c->get_name());
    OptionNames(app, &global, &ignored);
    std::cout
        << "# bash completion for velmarix, made by the tool from its own commands\n"
           "_velmarix() {\n"
           "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
           "    local command=\"\" i options=\"\" values=\"\"\n"
           "    local global=\""
        << Words(global)
        << "\"\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \"${COMP_WORDS[i]}\" in -*) ;; *) command=\"${COMP_WORDS[i]}\"; break ;; "
           "esac\n"
           "    done\n"
           "    if [[ -z \"$command\" ]]; then\n"
           "        COMPREPLY=($(compgen -W \""
        << Words(commands)
        << " $global\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case \"$command\" in\n";
    for (CLI::App *c : VisibleCommands(app)) {
        std::vector<std::string> names, withValue;
        OptionNames(*c, &names, &withValue);
        std::cout << "    " << c->get_name() << ") options=\"" << Words(names) << "\" values=\""
                  << Words(withValue) << "\" ;;\n";
    }
    std::cout << "    esac\n"
                 "    if [[ \" $values \" == *\" $prev \"* ]]; then\n"
                 "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                 "    elif [[ \"$cur\" == -* ]]; then\n"
                 "        COMPREPLY=($(compgen -W \"$options $global\" -- \"$cur\"))\n"
                 "    else\n"
                 "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                 "    fi\n"
                 "}\n"
                 "complete -o filenames -F _velmarix velmarix\n";
}

// The first word that is no switch, when it names no command: the tool
// says so rather than that a command is required.
bool UnknownCommand(int argc, char **argv, std::string *word) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '-') {
            if (IsGlobalSwitch(arg)) continue;
            return false;  // --help, --version, or an option CLI11 reports
        }
        if (IsCommandName(arg)) return false;
        *word = arg;
        return true;
    }
    return false;
}

// Runs the command line; answers the exit code before standard output is
// closed.
int Run(int argc, char **argv) {
    CLI::App app{
        "velmarix: the secure medical messaging library, hosted as an application "
        "would host it",
        "velmarix"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("velmarix ") + VELMARIX_VERSION);
    app.add_flag("-q,--quiet", Global().quiet,
                 "print no progress or listing lines (results and errors still appear)");
    app.add_flag("--trace", Global().trace,
                 "show each script method called through the host on standard error: its "
                 "arguments, status and results (the plug-in runs its operations with their own "
                 "trace switch off)");
    Context ctx;
    int exitCode = 0;

    const std::vector<bool> build = CommandsToBuild(argc, argv);
    for (size_t i = 0; i < kCommandCount; ++i) {
        if (!build[i]) continue;
        const Command &c = kCommands[i];
        c.setUp(app.add_subcommand(c.name, c.description), ctx, &exitCode);
    }
    app.add_subcommand(kDemoCommand,
                       "A guided tour: every script method, with a "
                       "throw-away key folder")
        ->callback([&] { exitCode = RunDemo(ctx); });
    app.add_subcommand(kWholeTreeCommands[0], "the manual page's command sections, for help2man")
        ->group("")
        ->callback([&app] { PrintManualSections(app); });
    app.add_subcommand(kWholeTreeCommands[1], "the bash completion script")
        ->group("")
        ->callback([&app] { PrintBashCompletion(app); });
    // Set last: the commands made before do not repeat it in their help.
    app.footer(
        "A FILE or TEXT of \"-\" is standard input; \"-o -\" writes a single output to "
        "standard output. The tool exits 0 on success and 1 on failure, with one line on "
        "standard error naming the status, the file concerned and the likely cause. Run "
        "\"velmarix COMMAND --help\" for the options of a command.");

    std::string word;
    if (UnknownCommand(argc, argv, &word)) {
        return FailMessage("unknown command \"" + EscapeControls(word) +
                           "\" (velmarix --help lists the commands)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::RequiredError &e) {
        if (app.get_subcommands().empty()) {
            return FailMessage("a command is required (velmarix --help lists the commands)");
        }
        return FailMessage(std::string(e.what()) + " (see --help)");
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        return FailMessage(EscapeControls(e.what()) + " (see --help)");
    } catch (const std::exception &e) {
        return FailMessage(e.what());
    }
    return exitCode;
}

}  // namespace

}  // namespace cli
}  // namespace velmarix

int main(int argc, char **argv) {
    // The tool's jobs go through blocks of many megabytes one after another
    // (a file, its container, two layers): reusing freed ones spares their
    // first-touch cost. A run that handles no data is spared the policy: its
    // huge-page advice alone costs about 0.3 ms, more than such a run does.
    if (velmarix::cli::ThroughBlocks(argc, argv)) velmarix::platform::KeepFreedMemoryForReuse();
#if !defined(_WIN32)
    // A write past a file size limit then fails and is reported, instead of
    // ending the tool with its output cut and no word said.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    velmarix::cli::NoteStandardOutputStart();
    const int exitCode = velmarix::cli::Run(argc, argv);
    const int outputCode = velmarix::cli::FinishStandardOutput();
    const int code = exitCode != 0 ? exitCode : outputCode;
#if !defined(VELMARIX_LEAK_CHECK)
    // Standard output is flushed, closed and checked, and standard error
    // writes through: what the destructors left to do is giving back memory
    // and mappings (the command tree, the hosted plug-in), which the system
    // takes back faster at once. The demo workspace is the one file work
    // left. Under the sanitizers the normal return stays, so that the leak
    // check sees every block.
    velmarix::cli::RemoveDemoWorkspace();
    std::_Exit(code);
#else
    return code;
#endif
}
