// The foundation commands: methods, sha1, hex, keygen, keys, and the first
// section of the demo tour.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/key_files.h"
#include "status/status_codes.h"

namespace velmarix {
namespace cli {
namespace {

// "control Box", then its property names, method and event declarations.
void PrintControl(const ControlDefinition &c, std::ostream &out) {
    // Streaming a null char pointer is undefined behaviour, so a missing name, type or declaration
    // is printed as "(none)".
    auto text = [](const char *t) { return t != nullptr ? t : "(none)"; };
    out << "control " << c.name << "\n";
    // A null table is skipped whatever its count says. The two loops below follow the same rule.
    for (int32_t i = 0; c.properties != nullptr && i < c.propertyCount; ++i) {
        out << "      property " << text(c.properties[i].name) << " as "
            << text(c.properties[i].type) << "\n";
    }
    for (int32_t i = 0; c.methods != nullptr && i < c.methodCount; ++i) {
        out << "      method   " << text(c.methods[i].declaration) << "\n";
    }
    for (int32_t i = 0; c.events != nullptr && i < c.eventCount; ++i) {
        out << "      event    " << text(c.events[i].declaration) << "\n";
    }
}

void PrintMethods(Context &ctx, std::ostream &out) {
    velmarix::host::StandInHost &host = ctx.Host();
    out << "interface version " << host.Version() << "\n";
    out << "library version " << VELMARIX_VERSION << "\n";
    int row = 0;
    for (const velmarix::host::Registration &r : host.Registrations()) {
        ++row;
        // The padding keeps the declarations aligned for rows 1 to 99. A row counts one
        // registration, so a control takes a single number however many lines PrintControl writes
        // for it.
        out << row << (row < 10 ? "   " : "  ");
        // The kind decides which member is read: anything that is not a Method is taken to carry a
        // control pointer, which is dereferenced without a test.
        if (r.kind == velmarix::host::Registration::Method) {
            out << r.method.declaration << "\n";
        } else {
            PrintControl(*r.control, out);
        }
    }
}

// Runs a one-text method ("RBSha1", "RBHexadecimal") and answers its text.
bool TextMethod(Context &ctx, const char *method, std::string text, std::string *out) {
    // Built by moves: a large text is handed to the host without a copy.
    std::vector<velmarix::host::Arg> args;
    // The order must match the script declaration: the text first, then the by-reference output.
    // That output comes back as refs[0], because refs counts the by-reference arguments alone.
    args.push_back(velmarix::host::Arg::Str(std::move(text)));
    args.push_back(velmarix::host::Arg::Ref());
    const velmarix::host::CallResult r = ctx.Call(method, std::move(args));
    // The status is examined when the call reports having a result; otherwise the stored string
    // alone decides success.
    if (r.hasResult && r.result != velmarix::kOk) {
        Fail(r.result, method);
        return false;
    }
    // This tests whether a string was stored, not whether it has characters, so an empty output
    // string still counts as success.
    if (!r.refs[0]) {
        FailMessage(std::string(method) + " stored no string");
        return false;
    }
    *out = *r.refs[0];
    return true;
}

// sha1 and hex: TEXT, or standard input when it is left out or "-".
void SetUpTextCommand(CLI::App *command, Context &ctx, int *exitCode, const char *method) {
    auto text = std::make_shared<std::string>();
    CLI::Option *given =
        command->add_option("TEXT", *text, "the text (\"-\" or left out: standard input)");
    // The callback shares ownership of the text that the parser writes into, and keeps the option
    // pointer to ask later whether TEXT was given.
    command->callback([&ctx, exitCode, text, given, method] {
        std::string input = *text, error, result;
        // Counting the option separates a TEXT left out, which means standard input, from one
        // given as an empty string, which is processed as it is.
        const bool fromStdin = given->count() == 0 || IsStdStream(*text);
        if (fromStdin && !ReadInput("-", &input, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        // The input is moved away here and must not be used afterwards. TextMethod has already
        // printed the reason for a failure, so just the exit code is left to set.
        if (!TextMethod(ctx, method, std::move(input), &result)) {
            *exitCode = 1;
            return;
        }
        std::cout << result << "\n";
    });
}

}  // namespace

void SetUpMethods(CLI::App *command, Context &ctx, int *) {
    // The context is captured by reference and has to outlive the parsing that triggers this
    // callback.
    command->callback([&ctx] { PrintMethods(ctx, std::cout); });
}

void SetUpSha1(CLI::App *command, Context &ctx, int *exitCode) {
    SetUpTextCommand(command, ctx, exitCode, "RBSha1");
}

void SetUpHex(CLI::App *command, Context &ctx, int *exitCode) {
    SetUpTextCommand(command, ctx, exitCode, "RBHexadecimal");
}

void SetUpKeygen(CLI::App *keygen, Context &, int *exitCode) {
    auto key = std::make_shared<NewKeyFile>();
    // Set before parsing, so the current year stands unless --year overwrites it.
    key->year = CurrentYear();
    AddKeyFolderOption(keygen, &key->keysFolder);
    keygen->add_option("--name", key->name, "key name (\"Master\" or a user's name)")->required();
    keygen->add_option("--year", key->year, "calendar year of the key (default: this year)");
    keygen->add_option("--size", key->size, "number of key bytes")->capture_default_str();
    keygen->add_option("--label", key->label, "label stored in the header (at most 32 bytes)");
    // The options above write straight into the fields of the key, and the captured share keeps it
    // alive until the callback has run.
    keygen->callback([key, exitCode] {
        std::string path, detail;
        // The check comes before WriteKeyFile, so refused options end the command without a write
        // being attempted.
        if (!CheckNewKeyFile(*key, &detail)) {
            *exitCode = FailMessage(detail);
            return;
        }
        // On success the path is filled in for the message below; on failure the detail explains
        // the status.
        const velmarix::StatusCode status = WriteKeyFile(*key, &path, &detail);
        if (status != velmarix::kOk) {
            *exitCode = Fail(status, detail);
            return;
        }
        Info() << "wrote " << path << " (" << key->size << " key bytes)\n";
    });
}

void SetUpKeys(CLI::App *keys, Context &, int *exitCode) {
    auto folder = std::make_shared<std::string>();
    // The option keeps a raw pointer to the string, which stays valid because the callback below
    // shares its ownership.
    AddKeyFolderOption(keys, folder.get());
    keys->callback([folder, exitCode] {
        if (!PrintKeyFolder(*folder, std::cout)) *exitCode = 1;
    });
}

bool FoundationDemo(Context &ctx) {
    std::cout << "The plug-in registers its script methods with the host:\n";
    PrintMethods(ctx, std::cout);

    const std::string sample = "Bonjour docteur, voici les resultats.";
    std::string digest, hex;
    // Each call takes its own copy of the sample, which is printed afterwards. The first failure
    // ends the section, so RBHexadecimal is not tried once RBSha1 has failed.
    if (!TextMethod(ctx, "RBSha1", sample, &digest) ||
        !TextMethod(ctx, "RBHexadecimal", sample, &hex)) {
        return false;
    }
    std::cout << "\nsample text: " << sample << "\n"
              << "RBSha1        -> " << digest << "\n"
              << "RBHexadecimal -> " << hex << "\n";

    std::cout << "\nkeygen: key files of " << CurrentYear() << " for Master, dupont and martin in "
              << ctx.DemoKeys() << "\n";
    std::cout << "keys:\n";
    size_t count = 0;
    // The count is compared after PrintKeyFolder has succeeded and filled it in. It must be
    // exactly 3, one for each name announced above, so an additional key file fails the demo just
    // as a missing one does.
    return PrintKeyFolder(ctx.DemoKeys(), std::cout, &count) && count == 3;
}

}  // namespace cli
}  // namespace velmarix
