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
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/key_files.h"
#include "cli/layer_report.h"
#include "status/status_codes.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace velmarix {
namespace cli {
namespace {

using velmarix::StatusCode;

// These markers frame the block as #DESTBEGIN#To,Cc,Bcc#DESTEND#parameter. Their lengths, 11 and
// 9, are also counted by hand in MessageLayerLength, so a change here must be made there too.
constexpr char kRecipientsBegin[] = "#DESTBEGIN#";
constexpr char kRecipientsEnd[] = "#DESTEND#";

// ---------------------------------------------------------------------------
// Calls through the host.

struct Outgoing {
    // keys is the folder as the user typed it; Encrypt adds the separator when it builds the call.
    std::string keys, user, to, cc, bcc;
    // Absent and empty differ: an empty parameter still holds a value, so it selects
    // RBVelmarixerPerso and adds the eighth argument.
    std::optional<std::string> param;
};

// The message is handed to the host as it is (moved: pass a copy to keep it).
StatusCode Encrypt(Context &ctx, std::string message, const Outgoing &o, std::string *text) {
    using velmarix::host::Arg;
    // Pushed one by one: a braced list would copy each argument once more.
    std::vector<Arg> args;
    // Eight arguments with the parameter, seven without, so the vector never grows and moves its
    // elements.
    args.reserve(8);
    args.push_back(Arg::Str(std::move(message)));
    // The slot the host fills with the mailed text; as the only Ref it comes back as refs[0].
    args.push_back(Arg::Ref());
    args.push_back(Arg::Str(o.user));
    args.push_back(Arg::Str(WithSeparator(o.keys)));
    args.push_back(Arg::Str(o.to));
    args.push_back(Arg::Str(o.cc));
    args.push_back(Arg::Str(o.bcc));
    // The same test picks the method name below. Argument count and name must change together.
    if (o.param) args.push_back(Arg::Str(*o.param));
    velmarix::host::CallResult r =
        ctx.Call(o.param ? "RBVelmarixerPerso" : "RBVelmarixer", std::move(args));
    *text = std::move(r.refs[0]).value_or("");
    // The text is set on a failure too, empty when the host gave no value, so callers go by the
    // status.
    return r.result;
}

// The header of a key file to encipher with, when it is there.
const KeyFileInfo *FindKeyFile(const std::vector<KeyFileInfo> &files, const std::string &path) {
    // ReadKeyFolder stores bare file names, so only the last part is compared: for 2026, a path
    // ending in Clefs/dupont.126 matches "dupont.126".
    const std::string name = std::filesystem::path(path).filename().string();
    for (const KeyFileInfo &f : files) {
        if (f.file == name) return &f;
    }
    // Also the answer for an empty list, which is what FailEncrypt passes when the folder cannot
    // be read.
    return nullptr;
}

// Reads the key folder again after the failure to find which key file accounts for the status,
// prints the explanation and returns the exit code.
int FailEncrypt(StatusCode status, const Outgoing &o) {
    const int32_t year = CurrentYear();
    std::vector<KeyFileInfo> files;
    std::string error;
    // An unreadable folder counts as an empty one, so a file-not-found status is then explained as
    // a missing Master key file.
    if (!ReadKeyFolder(o.keys, &files, &error)) files.clear();
    // Master comes first: when both files have the fault, the text names Master.
    for (const std::string &name : {std::string("Master"), o.user}) {
        const std::string path = KeyFilePath(o.keys, name, year);
        const KeyFileInfo *f = FindKeyFile(files, path);
        if (status == velmarix::kFileNotFound && f == nullptr) {
            return Fail(status, MissingKeyText(name, year, path));
        }
        // For any other status a missing file explains nothing here, so the search goes on to the
        // next name.
        if (f == nullptr) continue;
        if (status == velmarix::kBadHeaderVersion && f->version != 1) {
            return FailWith(status, "the key file " + path + " is of version " +
                                        std::to_string(f->version) + ", not 1: it cannot encipher");
        }
        // A position equal to the key length still counts as valid: with length 100, position 100
        // passes and 101 does not.
        const bool usable = f->keyLength > 0 && f->position >= 0 && f->position <= f->keyLength;
        if (status == velmarix::kBadKeyPosition && !usable) {
            return FailWith(status,
                            "the key file " + path + " has an invalid key length or position",
                            "key length " + std::to_string(f->keyLength) + ", position " +
                                std::to_string(f->position));
        }
    }
    // This status names no cause by itself, so KeyFileProblem tries the files one after another;
    // an empty answer leaves the path length as the likely reason.
    if (status == velmarix::kGeneralFailure) {
        const std::string problem = KeyFileProblem(o.keys, o.user);
        return Fail(status,
                    problem.empty()
                        ? "the key folder and key file name may be longer than 255 characters"
                        : problem);
    }
    // Nothing found in the key files fits, so the status is reported alone.
    return Fail(status);
}

// The two by-reference results of RBVelDecrypterParam: the text, and the block with the recipients
// and the parameter.
struct Received {
    std::string message, block;
};

// The text is handed to the host as it is (moved: pass a copy to keep it).
StatusCode Decrypt(Context &ctx, std::string text, const std::string &keys, Received *out) {
    using velmarix::host::Arg;
    // Pushed one by one: a braced list would copy the text once more.
    std::vector<Arg> args;
    // Four arguments, two of them Ref. The host numbers its results by Ref and not by argument, so
    // the second argument is refs[0] and the fourth is refs[1].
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

// source: the file read, or "standard input".
int FailDecrypt(StatusCode status, const std::string &text, const std::string &keys,
                const std::string &source) {
    // The status alone does not tell a text without a block from a block that is malformed; the
    // missing marker line decides for the first.
    if (status == velmarix::kBadArmour && text.find("#BINASCII1#") == std::string::npos) {
        return FailWith(status, "no enciphered message in " + source,
                        "it holds no armoured block (a line starting \"#BINASCII1#\")");
    }
    if (status == velmarix::kCheckMismatch) {
        return FailWith(status,
                        "the enciphered block in " + source +
                            " is damaged: its check value "
                            "does not match (the text was changed or cut after it was enciphered)");
    }
    // The remaining causes need the text and the key folder, so both are passed on.
    return FailDeciphering(status, text, keys, source);
}

// How the decrypted texts are shown.
struct Shown {
    // Overrides the two flags below: Text returns before it looks at them.
    bool raw = false;       // bytes as the method gives them
    bool utf8 = false;      // Windows-1252 turned into UTF-8
    bool terminal = false;  // control characters escaped

    // lines is passed on to EscapeControls: true for the message, false for the recipients block.
    // Conversion comes before escaping, so that the escaping works on the text the terminal will
    // get.
    std::string Text(const std::string &bytes, bool lines) const {
        if (raw) return bytes;
        std::string text = utf8 ? Windows1252ToUtf8(bytes) : bytes;
        if (!terminal) return text;  // moved out, not copied
        std::string escaped = EscapeControls(text, lines);
        // The unescaped copy is deciphered text too, so it is wiped before its memory is released.
        WipeText(&text);
        return escaped;
    }
};

// The recipients block as labelled lines. The fields are not escaped, so
// when they hold commas themselves the block is shown as it stands.
void PrintRecipients(const std::string &raw, const Shown &shown, std::ostream &out) {
    // The whole block is converted before it is split; the markers and commas are ASCII, which has
    // the same bytes in UTF-8.
    const std::string block = shown.Text(raw, false);
    // A block shorter than the marker, the empty one included, compares unequal and ends here as
    // well.
    if (block.compare(0, std::strlen(kRecipientsBegin), kRecipientsBegin) != 0) {
        out << "(no recipients block)\n";
        return;
    }
    const size_t begin = std::strlen(kRecipientsBegin);
    const size_t end = block.find(kRecipientsEnd, begin);
    // Without an end marker the length is npos, which substr takes as "up to the end", and the
    // parameter stays empty.
    const std::string fields = block.substr(begin, end == std::string::npos ? end : end - begin);
    const std::string param =
        end == std::string::npos ? "" : block.substr(end + std::strlen(kRecipientsEnd));
    // Exactly two commas split the fields without doubt. "a,b,c" gives first 1 and second 3, hence
    // To "a", Cc "b", Bcc "c"; a third comma could belong to any field.
    const size_t first = fields.find(',');
    const size_t second = first == std::string::npos ? first : fields.find(',', first + 1);
    if (second == std::string::npos || fields.find(',', second + 1) != std::string::npos) {
        out << "Recipients: " << fields << "  (the fields hold commas: shown as sent)\n";
    } else {
        out << "To: " << fields.substr(0, first) << "\n"
            << "Cc: " << fields.substr(first + 1, second - first - 1) << "\n"
            << "Bcc: " << fields.substr(second + 1) << "\n";
    }
    // Printed in both cases, since the parameter stands after the end marker and does not depend
    // on the commas.
    out << "Parameter: " << param << "\n";
}

// A text given by the user, as the message's Windows-1252: converted from
// UTF-8 when the locale is UTF-8 and the text is UTF-8 (a text that is no
// UTF-8 is taken as Windows-1252 already); as it is with --raw.
bool ToMessageCharset(bool raw, const std::string &what, std::string *text, int *exitCode) {
    // True means "go on", with the text converted or left alone; false means the exit code is set
    // and the caller must return.
    if (raw || !LocaleIsUtf8() || !IsUtf8(*text)) return true;
    std::string converted, error;
    // The result goes to a separate string, so the caller's text is unchanged when a character
    // cannot be converted.
    if (!Utf8ToWindows1252(*text, what, &converted, &error)) {
        *exitCode = FailMessage(error);
        return false;
    }
    *text = std::move(converted);
    return true;
}

// Turns a failed read into a printed message and an exit code, so that the callbacks need only
// return on false.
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

struct EncryptOptions {
    // An empty file name stands for standard input, as "-" does; the output "-" is standard
    // output.
    std::string file, output = "-";
    bool force = false, raw = false;
};

// There is no user here: deciphering gets only the text and the key folder.
struct DecryptOptions {
    std::string keys, file, output = "-";
    bool recipients = false, force = false, raw = false;
};

}  // namespace

// Registers the options; the work happens in the callback. Its order matters: whatever can fail
// without touching a key file comes before Encrypt, because the key positions advance there.
void SetUpEncrypt(CLI::App *encrypt, Context &ctx, int *exitCode) {
    // Held by shared pointers, which the callback copies: parsing writes into these fields after
    // this function has returned.
    auto out = std::make_shared<Outgoing>();
    auto eo = std::make_shared<EncryptOptions>();
    AddKeyFolderOption(encrypt, &out->keys);
    encrypt->add_option("--user", out->user, "the sender's key name")->required();
    encrypt->add_option("--to", out->to, "To field");
    encrypt->add_option("--cc", out->cc, "Cc field");
    encrypt->add_option("--bcc", out->bcc, "Bcc field");
    // Bound to no variable, so that count() can tell an empty parameter from one that was not
    // given.
    CLI::Option *param = encrypt->add_option("--param", "free parameter after the recipients");
    AddOutputOptions(encrypt, "the text to mail", &eo->output, &eo->force);
    encrypt->add_flag("--raw", eo->raw, "pass the message and the fields as bytes, unconverted");
    encrypt->add_option("FILE", eo->file, "the message (\"-\" or left out: standard input)");
    auto noWrap = std::make_shared<bool>(false);
    AddNoWrapFlag(encrypt, noWrap.get());
    encrypt->callback([&ctx, exitCode, out, eo, param, noWrap] {
        std::string message, text, error;
        JobOutput output;
        // The output is opened before anything is enciphered, so a path that cannot be written
        // costs no key bytes.
        if (!MayWrite(eo->output, {eo->file}, eo->force, &error) ||
            !output.Open(eo->output, eo->force, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        if (!ReadMessageInput(eo->file, &message, exitCode)) return;
        if (message.find('\0') != std::string::npos) {
            *exitCode = FailMessage("the message holds a zero byte; messages are texts");
            return;
        }
        // A working copy: the conversions below change the fields, and the parsed options stay as
        // given.
        Outgoing o = *out;
        if (param->count() > 0) o.param = param->as<std::string>();
        // Conversion must come before the length is taken: an accented letter of two bytes in
        // UTF-8 is one byte in Windows-1252, and the key stream is used by the byte.
        if (!ToMessageCharset(eo->raw, "the message", &message, exitCode)) return;
        // The pairs hold pointers into o, so copying them in the loop still converts the fields
        // themselves.
        for (auto [field, name] :
             {std::pair{&o.to, "--to"}, std::pair{&o.cc, "--cc"}, std::pair{&o.bcc, "--bcc"}}) {
            if (!ToMessageCharset(eo->raw, name, field, exitCode)) return;
        }
        if (o.param && !ToMessageCharset(eo->raw, "--param", &*o.param, exitCode)) return;
        // An absent parameter adds no bytes, so it counts like an empty one.
        const int64_t length = MessageLayerLength(message, o.to, o.cc, o.bcc, o.param.value_or(""));
        // The last stop before the key files move; with --no-wrap a refusal here leaves them as
        // they were.
        if (!CheckKeyWrap(o.keys, TwoLayerPlan(o.user, length), *noWrap, std::cerr)) {
            *exitCode = 1;
            return;
        }
        // The message can be moved away, since FailEncrypt explains a failure from o and the key
        // files alone.
        const StatusCode status = Encrypt(ctx, std::move(message), o, &text);
        if (status != velmarix::kOk) {
            *exitCode = FailEncrypt(status, o);
            return;
        }
        // The key positions have already advanced and are not set back, so the error says so;
        // another run takes further key bytes.
        if (!output.Deliver(text, &error)) {
            *exitCode = FailMessage(error + "; the key files have moved on past this message");
        }
    });
}

// Registers the options; the callback deciphers, explains a failure from the text, converts for
// display and wipes the deciphered copies it holds once they are written.
void SetUpDecrypt(CLI::App *decrypt, Context &ctx, int *exitCode) {
    auto d = std::make_shared<DecryptOptions>();
    AddKeyFolderOption(decrypt, &d->keys);
    decrypt->add_flag("--recipients", d->recipients,
                      "also show To, Cc, Bcc and the parameter as labelled lines");
    AddOutputOptions(decrypt, "the message", &d->output, &d->force);
    decrypt->add_flag("--raw", d->raw,
                      "give the message's bytes as they are (Windows-1252, nothing escaped)");
    decrypt->add_option("FILE", d->file, "the mailed text (\"-\" or left out: standard input)");
    decrypt->callback([&ctx, exitCode, d] {
        std::string text, error;
        // Asked before deciphering, so an output that may not be written stops the job early; the
        // file itself is written only at the end.
        if (!MayWrite(d->output, {d->file}, d->force, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        if (!ReadMessageInput(d->file, &text, exitCode)) return;
        // A named file is handed over whole and read again when a failure
        // is explained from it; standard input is read once, so a copy of
        // it is handed over instead.
        const bool fromFile = !d->file.empty() && !IsStdStream(d->file);
        Received r;
        const StatusCode status =
            Decrypt(ctx, fromFile ? std::move(text) : std::string(text), d->keys, &r);
        if (status != velmarix::kOk) {
            // The text was moved into the call, so it is read again for the explanation; if that
            // fails, the explanation does without it.
            if (fromFile && !ReadInput(d->file, &text, &error)) text.clear();
            *exitCode = FailDecrypt(status, text, d->keys, SourceName(d->file));
            return;
        }
        if (r.block.empty()) {  // no "#DESTBEGIN#": a sign of a wrong key file
            if (fromFile && !ReadInput(d->file, &text, &error)) text.clear();
            *exitCode = FailMessage(NoRecipientsText(text, WithSeparator(d->keys)));
            // What was deciphered is not shown, but it is still wiped.
            WipeText(&r.message);
            return;
        }
        Shown shown;
        shown.raw = d->raw;
        // The same locale test as ToMessageCharset uses, so a UTF-8 user gets back the characters
        // that were typed.
        shown.utf8 = LocaleIsUtf8();
#if !defined(_WIN32)
        // Only for a terminal: a file or a pipe gets the control characters unescaped.
        shown.terminal = IsStdStream(d->output) && isatty(STDOUT_FILENO) == 1;
#endif
        std::string message = shown.Text(r.message, true);
        if (d->recipients && IsStdStream(d->output)) {
            // Puts the heading on a line of its own when the message does not end its last line.
            // Without --recipients nothing is added.
            if (!message.empty() && message.back() != '\n') message += "\n";
            std::ostringstream block;
            PrintRecipients(r.block, shown, block);
            message += "-- recipients\n" + block.str();
        }
        // The result is kept and looked at after the wipes, so that they run whether the write
        // succeeded or not.
        const bool written = WriteOutput(d->output, message, d->force, &error);
        WipeText(&message);
        WipeText(&r.message);
        if (!written) {
            *exitCode = FailMessage(error);
            WipeText(&r.block);
            return;
        }
        // With a file as output the file holds the message alone, and the recipients go to
        // standard output.
        if (d->recipients && !IsStdStream(d->output)) {
            std::cout << "-- recipients\n";
            PrintRecipients(r.block, shown, std::cout);
        }
        WipeText(&r.block);
    });
}

// The context is unnamed because no script method is called; the layers are read directly. Without
// --keys the command still runs, with an empty folder.
void SetUpInspect(CLI::App *inspect, Context &, int *exitCode) {
    auto inspectKeys = std::make_shared<std::string>();
    auto inspectFile = std::make_shared<std::string>();
    inspect->add_option("--keys", *inspectKeys,
                        "key folder (holds Clefs); needed to open the inner layer's header");
    inspect->add_option("FILE", *inspectFile,
                        "the message or attachment (default: standard input)");
    inspect->callback([exitCode, inspectKeys, inspectFile] {
        std::string input, bytes, note;
        if (!ReadMessageInput(*inspectFile, &input, exitCode)) return;
        const std::string source = SourceName(*inspectFile);
        if (!LayerBytes(input, &bytes, &note)) {
            *exitCode = FailMessage(source + ": " + note);
            return;
        }
        // An empty folder stays empty, as the sign that no keys were given, and gets no separator.
        const std::string folder = inspectKeys->empty() ? "" : WithSeparator(*inspectKeys);
        LayerReport report = ReadLayers(bytes, folder);
        std::string meaning, detail;
        const LayerProblem problem = ExplainLayers(input, folder, &meaning, &detail);
        if (problem == LayerProblem::kNoLayer) {
            *exitCode = FailMessage(source + ": " + meaning + ": " + detail);
            return;
        }
        // Under a wrong key the inner header deciphers to meaningless values, so only the outer
        // layer is kept and the note that went with the report is dropped.
        if (problem == LayerProblem::kWrongKey) {
            report.layers.resize(1);
            report.note.clear();
        }
        PrintLayers(report, std::cout);
        // The outer layer is printed first and the error after it, so the user sees both and the
        // exit code still tells of the failure.
        if (problem == LayerProblem::kWrongKey) *exitCode = FailMessage(meaning + ": " + detail);
    });
}

// ---------------------------------------------------------------------------
// Demo.

namespace {

// Windows-1252 text made readable on a UTF-8 terminal, CR LF shown as "\r\n"
// at the end of each line.
std::string ReadableLines(const std::string &text) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up reach the conversion as 128 to 255 and not as negative
    // numbers.
    for (unsigned char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // The visible escape, then a real line break: "a" CR LF prints as a\r\n and the next
            // line starts below it.
            out += "\\n\n";
        } else {
            out += Windows1252AsUtf8(c);
        }
    }
    if (!out.empty() && out.back() != '\n') out += "\n";
    return out;
}

}  // namespace

// Takes one message through encipher, decipher and inspect with the demo keys. It answers true
// only when the bytes came back equal and the inspection found two layers; each run moves the demo
// key files on.
bool MessageDemo(Context &ctx) {
    // A \x escape takes in every hexadecimal digit after it, so a letter a to f right behind one
    // would need the literal split there.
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
    // Having a parameter makes Encrypt choose RBVelmarixerPerso, the name printed below.
    o.param = "dossier=2026-0042";

    std::cout << "The message dupont sends to martin (Windows-1252, CR LF lines):\n"
              << ReadableLines(message);
    std::string text;
    // Passes a copy, because the original is compared with the deciphered message later.
    StatusCode status = Encrypt(ctx, message, o, &text);
    if (status != velmarix::kOk) {
        // Called for the explanation it prints; the exit code is not used, as false is this
        // section's answer.
        FailEncrypt(status, o);
        return false;
    }
    std::cout << "\nRBVelmarixerPerso -> the text to mail:\n" << text;

    Received r;
    // The text is copied as well, since the inspection below reads it again.
    status = Decrypt(ctx, text, ctx.DemoKeys(), &r);
    if (status != velmarix::kOk) {
        FailDecrypt(status, text, ctx.DemoKeys(), "the demo message");
        return false;
    }
    std::cout << "\nRBVelDecrypterParam -> the message:\n"
              << ReadableLines(r.message) << "and its recipients block:\n";
    // Set by hand and not from the locale or the terminal, so the section prints the same wherever
    // it runs.
    Shown shown;
    shown.utf8 = true;
    shown.terminal = true;
    PrintRecipients(r.block, shown, std::cout);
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
    // Read after the job, so that the table shows the advanced positions.
    if (!ReadKeyFolder(ctx.DemoKeys(), &files, &error)) {
        Fail(velmarix::kFileNotFound, error);
        return false;
    }
    std::cout << "\nkeys: Master and dupont moved on by one message each:\n";
    PrintKeyTable(files, std::cout);
    return r.message == message && report.layers.size() == 2;
}

}  // namespace cli
}  // namespace velmarix
