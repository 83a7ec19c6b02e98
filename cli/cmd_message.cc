// The message commands: encrypt, decrypt and inspect, and the demo tour's
// message section. encrypt and decrypt call the script methods through the
// host; inspect reads the layers with the engine's own codecs and deciphers
// nothing but the inner layer's header.
#include <CLI/CLI.hpp>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_context.h"
#include "cli/key_files.h"
#include "cli/layer_report.h"
#include "engine/cipher/armour_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
#include "engine/services/key_header.h"
#include "engine/services/system_services.h"
#include "status/status_codes.h"

namespace vcli {
namespace {

using velmarix::StatusCode;

constexpr char kRecipientsBegin[] = "#DESTBEGIN#";
constexpr char kRecipientsEnd[] = "#DESTEND#";

// ---------------------------------------------------------------------------
// Missing key files, named from the layers.

// "the key file of year 2026 for user dupont is missing (path)".
std::string MissingKeyText(const std::string &name, int32_t year, const std::string &path) {
    const std::string whose = name == "Master" ? "the master key file" : "the key file";
    const std::string forWhom = name == "Master" ? "" : " for user " + name;
    return whose + " of year " + std::to_string(year) + forWhom + " is missing (" + path + ")";
}

// The first missing key file of a received message, or "".
std::string ExplainMissingKey(const std::string &input, const std::string &keysFolder) {
    std::string bytes, note;
    if (!LayerBytes(input, &bytes, &note)) return note;
    const LayerReport report = ReadLayers(bytes, keysFolder);
    for (const LayerInfo &l : report.layers) {
        if (l.keyPresent && !*l.keyPresent) {
            return MissingKeyText(l.keyName, l.header.year, l.keyFile);
        }
    }
    return report.note;
}

// ---------------------------------------------------------------------------
// Calls through the host.

struct Outgoing {
    std::string keys, user, to, cc, bcc;
    std::optional<std::string> param;
};

// The message is handed to the host as it is (moved: pass a copy to keep it).
StatusCode Encrypt(Context &ctx, std::string message, const Outgoing &o, std::string *text) {
    using velmarix::host::Arg;
    // Pushed one by one: a braced list would copy each argument once more.
    std::vector<Arg> args;
    args.reserve(8);
    args.push_back(Arg::Str(std::move(message)));
    args.push_back(Arg::Ref());
    args.push_back(Arg::Str(o.user));
    args.push_back(Arg::Str(WithSeparator(o.keys)));
    args.push_back(Arg::Str(o.to));
    args.push_back(Arg::Str(o.cc));
    args.push_back(Arg::Str(o.bcc));
    if (o.param) args.push_back(Arg::Str(*o.param));
    velmarix::host::CallResult r = ctx.Call(o.param ? "RBVelmarixerPerso" : "RBVelmarixer", std::move(args));
    *text = std::move(r.refs[0]).value_or("");
    return r.result;
}

int FailEncrypt(StatusCode status, const Outgoing &o) {
    std::string detail;
    if (status == velmarix::kFileNotFound) {
        const int32_t year = CurrentYear();
        for (const std::string &name : {std::string("Master"), o.user}) {
            const std::string path = KeyFilePath(o.keys, name, year);
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                detail = MissingKeyText(name, year, path);
                break;
            }
        }
    } else if (status == velmarix::kGeneralFailure) {
        detail = "the key folder and key file name may be longer than 255 characters";
    }
    return Fail(status, detail);
}

struct Received {
    std::string message, block;
};

// The text is handed to the host as it is (moved: pass a copy to keep it).
StatusCode Decrypt(Context &ctx, std::string text, const std::string &keys, Received *out) {
    using velmarix::host::Arg;
    // Pushed one by one: a braced list would copy the text once more.
    std::vector<Arg> args;
    args.reserve(4);
    args.push_back(Arg::Str(std::move(text)));
    args.push_back(Arg::Ref());
    args.push_back(Arg::Str(WithSeparator(keys)));
    args.push_back(Arg::Ref());
    velmarix::host::CallResult r = ctx.Call("RBVelDecrypterParam", std::move(args));
    out->message = std::move(r.refs[0]).value_or("");
    out->block = std::move(r.refs[1]).value_or("");
    return r.result;
}

int FailDecrypt(StatusCode status, const std::string &text, const std::string &keys) {
    std::string detail;
    if (status == velmarix::kKeyFileMissing) detail = ExplainMissingKey(text, WithSeparator(keys));
    return Fail(status, detail);
}

// The recipients block as labelled lines. The fields are not escaped, so
// when they hold commas themselves the block is shown as it stands.
void PrintRecipients(const std::string &block, std::ostream &out) {
    if (block.compare(0, std::strlen(kRecipientsBegin), kRecipientsBegin) != 0) {
        out << "(no recipients block)\n";
        return;
    }
    const size_t begin = std::strlen(kRecipientsBegin);
    const size_t end = block.find(kRecipientsEnd, begin);
    const std::string fields = block.substr(begin, end == std::string::npos ? end : end - begin);
    const std::string param =
        end == std::string::npos ? "" : block.substr(end + std::strlen(kRecipientsEnd));
    const size_t first = fields.find(',');
    const size_t second = first == std::string::npos ? first : fields.find(',', first + 1);
    if (second == std::string::npos || fields.find(',', second + 1) != std::string::npos) {
        out << "Recipients: " << fields << "  (the fields hold commas: shown as sent)\n";
    } else {
        out << "To: " << fields.substr(0, first) << "\n"
            << "Cc: " << fields.substr(first + 1, second - first - 1) << "\n"
            << "Bcc: " << fields.substr(second + 1) << "\n";
    }
    out << "Parameter: " << param << "\n";
}

bool ReadMessageInput(const std::string &file, std::string *bytes, int *exitCode) {
    std::string error;
    if (!ReadInput(file, bytes, &error)) {
        *exitCode = FailMessage(error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Commands.

void AddCommands(CLI::App &app, Context &ctx, int *exitCode) {
    auto out = std::make_shared<Outgoing>();
    auto file = std::make_shared<std::string>();
    CLI::App *encrypt = app.add_subcommand(
        "encrypt", "Encipher a message (Windows-1252 text) with the master key and the user's "
                   "key of this year; the text to mail goes to standard output");
    AddKeyFolderOption(encrypt, &out->keys);
    encrypt->add_option("--user", out->user, "the sender's key name")->required();
    encrypt->add_option("--to", out->to, "To field");
    encrypt->add_option("--cc", out->cc, "Cc field");
    encrypt->add_option("--bcc", out->bcc, "Bcc field");
    CLI::Option *param = encrypt->add_option("--param", "free parameter after the recipients");
    encrypt->add_option("FILE", *file, "the message (default: standard input)");
    encrypt->callback([&ctx, exitCode, out, file, param] {
        std::string message, text;
        if (!ReadMessageInput(*file, &message, exitCode)) return;
        if (message.find('\0') != std::string::npos) {
            *exitCode = FailMessage("the message holds a zero byte; messages are texts");
            return;
        }
        if (param->count() > 0) out->param = param->as<std::string>();
        const StatusCode status = Encrypt(ctx, std::move(message), *out, &text);
        if (status != velmarix::kOk) {
            *exitCode = FailEncrypt(status, *out);
            return;
        }
        std::cout << text;
    });

    auto keys = std::make_shared<std::string>();
    auto in = std::make_shared<std::string>();
    auto recipients = std::make_shared<bool>(false);
    CLI::App *decrypt = app.add_subcommand(
        "decrypt", "Decipher a mailed message (its armoured block is found anywhere in the "
                   "text); the message goes to standard output");
    AddKeyFolderOption(decrypt, keys.get());
    decrypt->add_flag("--recipients", *recipients,
                      "also show To, Cc, Bcc and the parameter as labelled lines");
    decrypt->add_option("FILE", *in, "the mailed text (default: standard input)");
    decrypt->callback([&ctx, exitCode, keys, in, recipients] {
        std::string text;
        if (!ReadMessageInput(*in, &text, exitCode)) return;
        // A named file is handed over whole and read again when a failure
        // is explained from it; standard input is read once, so a copy of
        // it is handed over instead.
        const bool fromFile = !in->empty() && *in != "-";
        Received r;
        const StatusCode status = Decrypt(ctx, fromFile ? std::move(text) : std::string(text), *keys, &r);
        if (status != velmarix::kOk) {
            std::string error;
            if (fromFile && !ReadInput(*in, &text, &error)) text.clear();
            *exitCode = FailDecrypt(status, text, *keys);
            return;
        }
        std::cout << r.message;
        if (*recipients) {
            if (!r.message.empty() && r.message.back() != '\n') std::cout << "\n";
            std::cout << "-- recipients\n";
            PrintRecipients(r.block, std::cout);
        }
    });

    auto inspectKeys = std::make_shared<std::string>();
    auto inspectFile = std::make_shared<std::string>();
    CLI::App *inspect = app.add_subcommand(
        "inspect", "Show the layers of a mailed message or an encrypted attachment file from "
                   "the outside in: key, year, version, start position, length, MID, and "
                   "whether the key file is in the key folder");
    inspect->add_option("--keys", *inspectKeys,
                        "key folder (holds Clefs); needed to open the inner layer's header");
    inspect->add_option("FILE", *inspectFile, "the message or attachment (default: standard input)");
    inspect->callback([exitCode, inspectKeys, inspectFile] {
        std::string input, bytes, note;
        if (!ReadMessageInput(*inspectFile, &input, exitCode)) return;
        if (!LayerBytes(input, &bytes, &note)) {
            *exitCode = FailMessage(note);
            return;
        }
        const std::string folder = inspectKeys->empty() ? "" : WithSeparator(*inspectKeys);
        const LayerReport report = ReadLayers(bytes, folder);
        PrintLayers(report, std::cout);
        if (report.layers.empty()) *exitCode = 1;
    });
}

// ---------------------------------------------------------------------------
// Demo.

// Windows-1252 text made readable on a UTF-8 terminal, CR LF shown as "\r\n"
// at the end of each line.
std::string Readable(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else {
            out += Windows1252AsUtf8(c);
        }
    }
    if (!out.empty() && out.back() != '\n') out += "\n";
    return out;
}

bool Demo(Context &ctx) {
    const std::string message =
        "Ch\xE8re consoeur,\r\n"
        "Les r\xE9sultats de M. Andr\xE9 L\xE9vesque sont arriv\xE9s : "
        "glyc\xE9mie \xE0 jeun 5,2 mmol/l, temp\xE9rature 37,8\xB0.\r\n"
        "Bien \xE0 vous, et \xE0 bient\xF4t.\r\n";
    Outgoing o;
    o.keys = ctx.DemoKeys();
    o.user = "dupont";
    o.to = "martin@cabinet.example";
    o.cc = "secretariat@cabinet.example";
    o.param = "dossier=2026-0042";

    std::cout << "The message dupont sends to martin (Windows-1252, CR LF lines):\n"
              << Readable(message);
    std::string text;
    StatusCode status = Encrypt(ctx, message, o, &text);
    if (status != velmarix::kOk) {
        FailEncrypt(status, o);
        return false;
    }
    std::cout << "\nRBVelmarixerPerso -> the text to mail:\n" << text;

    Received r;
    status = Decrypt(ctx, text, ctx.DemoKeys(), &r);
    if (status != velmarix::kOk) {
        FailDecrypt(status, text, ctx.DemoKeys());
        return false;
    }
    std::cout << "\nRBVelDecrypterParam -> the message:\n" << Readable(r.message)
              << "and its recipients block:\n";
    PrintRecipients(r.block, std::cout);
    std::cout << (r.message == message ? "the message came back byte for byte\n"
                                       : "the message came back CHANGED\n");

    std::string bytes, note;
    if (!LayerBytes(text, &bytes, &note)) {
        FailMessage(note);
        return false;
    }
    std::cout << "\ninspect --keys " << ctx.DemoKeys() << ":\n";
    const LayerReport report = ReadLayers(bytes, ctx.DemoKeys());
    PrintLayers(report, std::cout);

    std::vector<KeyFileInfo> files;
    std::string error;
    if (!ReadKeyFolder(ctx.DemoKeys(), &files, &error)) {
        Fail(velmarix::kFileNotFound, error);
        return false;
    }
    std::cout << "\nkeys: Master and dupont moved on by one message each:\n";
    PrintKeyTable(files, std::cout);
    return r.message == message && report.layers.size() == 2;
}

const CommandRegistrar kCommands(20, AddCommands);
const DemoRegistrar kDemo(20, "Messages: encipher, mail, decipher, inspect", Demo);

}  // namespace
}  // namespace vcli
