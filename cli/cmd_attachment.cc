// The attachment commands: attach, extract and translate call the script
// methods through the host; list reads an attachment file's contents with
// the engine's container index, and so does the listing after extract;
// both write nothing. Also the demo tour's
// attachment section.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/container_listing.h"
#include "cli/key_files.h"
#include "cli/layer_report.h"
#include "engine/attachment/attachment_operations.h"
#include "engine/attachment/container_codec.h"
#include "engine/attachment/container_index.h"
#include "status/status_codes.h"

namespace velmarix {
namespace cli {
namespace {

namespace fs = std::filesystem;
using velmarix::StatusCode;

// ---------------------------------------------------------------------------
// Reading a container without writing anything.

using Contents = velmarix::ContainerIndex;

// An attachment file's contents, read by the engine's container index.
StatusCode ReadContents(const std::string &bytes, const std::string &keys, Contents *out) {
    // The string's chars are passed as unsigned bytes with an explicit length, so zero bytes
    // inside the container do not end the data. keys goes through as given: list adds the
    // separator before the call, and the demo's key folder already ends with one.
    return velmarix::ReadAttachmentContents(reinterpret_cast<const uint8_t *>(bytes.data()),
                                            static_cast<int64_t>(bytes.size()), keys, out);
}

// The number is printed beside the words because every value other than the compressed format
// reads as "(stored)"; an unexpected format stays visible that way.
std::string FormatText(int32_t format) {
    return std::to_string(format) +
           (format == velmarix::kContainerFormatCompressed ? " (LZO compressed)" : " (stored)");
}

// The user name, the recipients and the file names come out of the attachment itself, so they pass
// through Readable before they reach the terminal.
void PrintContents(const Contents &c, std::ostream &out) {
    out << "user name: " << Readable(c.userName) << "\n"
        << "recipients: " << Readable(c.recipients) << "\n"
        << "format: " << FormatText(c.format) << "\n"
        << "files: " << c.files.size() << "\n";
    for (const velmarix::IndexedFile &f : c.files)
        out << "  " << Readable(f.name) << "  " << f.length << " bytes\n";
}

// ---------------------------------------------------------------------------
// Calls through the host.

struct Outgoing {
    // What attach was asked for. The command keeps one as typed, where "-" may stand for a file or
    // the output, and works on a copy in which "-" has become a real path. An empty `to` is
    // allowed, since --to is optional.
    std::string keys, user, to, out;
    bool compress = false, force = false;
    std::vector<std::string> files;
};

// Only `list` tells the method which files to store; o.files is not sent. The caller must
// therefore build the list from the same paths, joined with "|", because FailAttach later searches
// o.files for the cause of a failure. o.out must already be a real path, not "-".
StatusCode Attach(Context &ctx, const Outgoing &o, const std::string &list) {
    using velmarix::host::Arg;
    // The arguments are positional, and the last one is the container format: the compressed
    // constant with --compress, else 1, which FormatText shows as "1 (stored)".
    return ctx
        .Call("RBVelmarixerPJ",
              {Arg::Str(list), Arg::Str(o.out), Arg::Str(o.user), Arg::Str(WithSeparator(o.keys)),
               Arg::Str(o.to), Arg::Int(o.compress ? velmarix::kContainerFormatCompressed : 1)})
        .result;
}

// Both folders get their ending separator here, so callers may pass them as typed. The file must
// be a real path: "-" is resolved before this call.
StatusCode Extract(Context &ctx, const std::string &file, const std::string &dest,
                   const std::string &keys) {
    using velmarix::host::Arg;
    return ctx
        .Call("RBVelDecrypterPJ",
              {Arg::Str(file), Arg::Str(WithSeparator(dest)), Arg::Str(WithSeparator(keys))})
        .result;
}

// `user` is the new recipient, not the sender, and the one key folder is all the method is given,
// both for opening the old layers and for making the new ones.
StatusCode Translate(Context &ctx, const std::string &file, const std::string &out,
                     const std::string &keys, const std::string &user) {
    using velmarix::host::Arg;
    return ctx
        .Call("RBTranslationPJ",
              {Arg::Str(file), Arg::Str(out), Arg::Str(WithSeparator(keys)), Arg::Str(user)})
        .result;
}

// The receivers' size limit, said the same way by attach and translate.
std::string AttachmentLimitText() {
    // The wording "or more" matches the >= tests in attach and FailTranslate: a size equal to the
    // limit is already refused.
    return "no receiver can decipher an attachment of " +
           std::to_string(velmarix::kAttachmentSourceLimit) + " bytes or more";
}

// What -43 means for an outgoing attachment: a listed file or a key file.
std::string MissingSource(const std::vector<std::string> &files, const std::string &keys,
                          const std::string &user) {
    // The status does not say which file was missing, so the candidates are tried again after the
    // failure. The listed files come first, then the key files, and the first one absent is
    // reported.
    std::error_code ec;
    for (const std::string &f : files) {
        if (!fs::is_regular_file(f, ec)) return f + " cannot be opened";
    }
    // An outgoing attachment takes two key files of the current year, the one for "Master" and the
    // sender's own, so both are looked for under that year.
    const int32_t year = CurrentYear();
    for (const std::string &name : {std::string("Master"), user}) {
        const std::string path = KeyFilePath(WithSeparator(keys), name, year);
        if (!fs::exists(path, ec)) return "the key file " + path + " is missing";
    }
    // Everything is there by now, so no cause is named, and FailAttach prints the status with its
    // general meaning alone.
    return {};
}

// Turns a status from Attach into one failure line and the exit code. It expects the job with its
// resolved paths, because it looks at the files on disk. A status without a case below keeps an
// empty detail and is printed with its global meaning.
int FailAttach(StatusCode status, const Outgoing &o) {
    std::string detail;
    if (status == velmarix::kFileNotFound) detail = MissingSource(o.files, o.keys, o.user);
    // This status has several causes. A key file problem can be checked, so it is looked for
    // first; only when none is found does the message list the argument limits that remain.
    if (status == velmarix::kGeneralFailure) {
        detail = KeyFileProblem(o.keys, o.user);
        if (detail.empty()) {
            detail =
                "a user name of 64 characters or more or holding a separator, \"..\" or a "
                "control character, recipients of 10000 or more, a path over 255 characters, or "
                "more than 1000 files";
        }
    }
    // An empty file to attach also ends in this status, where the words "out of memory" would
    // mislead, so FailWith puts its own meaning in their place. When file_size fails it returns
    // the largest value, not 0, so a file whose size cannot be read is not taken for an empty one.
    if (status == velmarix::kNoMemory) {
        std::error_code ec;
        for (const std::string &f : o.files) {
            if (fs::is_regular_file(f, ec) && fs::file_size(f, ec) == 0) {
                return FailWith(status, "a file to attach is empty",
                                f + ": an empty file cannot be attached");
            }
        }
    }
    if (status == velmarix::kSourceTooLarge) {
        detail = "the attachment would be too large: " + AttachmentLimitText() +
                 "; send fewer or smaller files, or use --compress";
    }
    if (status == velmarix::kCannotCreateOutput) detail = o.out + " cannot be created";
    return Fail(status, detail);
}

// What translate says when its source is refused for its size: the library
// answers "out of memory" (-7) for it, as the described method does.
int FailTranslate(StatusCode status, const std::string &source, const std::string &out) {
    // file_size returns the largest uintmax_t on an error, which would pass the >= test below; ec
    // must be checked with it, or a vanished source would be reported as too large.
    std::error_code ec;
    const auto size = fs::file_size(source, ec);
    if (status == velmarix::kNoMemory && !ec &&
        size >= static_cast<uintmax_t>(velmarix::kAttachmentSourceLimit)) {
        return Fail(status, source + " is " + std::to_string(size) + " bytes, and " +
                                AttachmentLimitText());
    }
    if (status == velmarix::kCannotCreateOutput) return Fail(status, out + " cannot be created");
    return Fail(status);
}

// Sets *exitCode only on failure, after the error line is printed, so the caller just returns.
bool ReadAttachment(const std::string &path, std::string *bytes, int *exitCode) {
    std::string error;
    if (!ReadInput(path, bytes, &error)) {
        *exitCode = FailMessage(error);
        return false;
    }
    return true;
}

// Lists what extract wrote: each stored file under its written name and its
// size on disk.
void PrintExtracted(const std::vector<std::string> &stored, const std::string &dest,
                    std::ostream &out) {
    // The name stored in the container and the name on disk can differ, so each stored name goes
    // through ExtractedNames in list order and the size is looked up under the result. file_size
    // clears ec when it succeeds, so one missing file does not mark the next as missing.
    std::error_code ec;
    out << stored.size() << " file(s) written to " << WithSeparator(dest) << ":\n";
    velmarix::ExtractedNames names;
    for (const std::string &f : stored) {
        std::string name;
        names.Next(f.c_str(), &name);
        const auto size = fs::file_size(WithSeparator(dest) + name, ec);
        out << "  " << Readable(name) << "  "
            << (ec ? std::string("(missing)") : std::to_string(size) + " bytes") << "\n";
    }
}

// Extracts, then lists; false (with the status line printed) on a failure.
bool ExtractAndList(Context &ctx, const std::string &file, const std::string &dest,
                    const std::string &keys, std::ostream &out, const std::string &source = {}) {
    // Only the status of Extract decides about failure; the result of making the folder is not
    // looked at. `source` is the name for messages, needed when `file` is a scratch copy of
    // standard input whose path would mean nothing to the user.
    std::error_code ec;
    fs::create_directories(dest, ec);
    const StatusCode status = Extract(ctx, file, dest, keys);
    // The status alone does not tell which layer or key file failed, so the source is read again
    // for FailDeciphering to examine. If that read fails, the bytes are emptied so that no partial
    // content is explained. The exit code it answers is dropped, since the callers set their own.
    if (status != velmarix::kOk) {
        std::string bytes, error;
        if (!ReadInput(file, &bytes, &error)) bytes.clear();
        FailDeciphering(status, bytes, keys, source.empty() ? file : source);
        return false;
    }
    // Under -q the listing goes nowhere: the container is not read again
    // for it, nor each written file looked at.
    if (out.rdbuf() == nullptr) return true;
    // The files are already written at this point, so a listing that cannot be read is only
    // mentioned and the answer stays true.
    std::vector<std::string> stored;
    if (ReadStoredNames(file, WithSeparator(keys), &stored) != velmarix::kOk) {
        out << "written; the listing is not available\n";
        return true;
    }
    PrintExtracted(stored, dest, out);
    return true;
}

// ---------------------------------------------------------------------------
// Commands.

// The required -o of a command that writes an attachment file, and --force;
// `refused` names what it never writes over without --force.
void AddAttachmentOutput(CLI::App *command, const std::string &refused, std::string *path,
                         bool *force) {
    // Unlike AddOutputOptions, this has no default: -o is required, and "-" must be given
    // explicitly to send the attachment to standard output.
    command
        ->add_option("-o,--output", *path,
                     "the attachment file to write (\"-\": standard output); never over " +
                         refused + " without --force")
        ->required();
    AddForceOption(command, force);
}

// Shared by extract, translate and list; each binds only the fields it has options for, and the
// rest stay empty. For instance, list uses keys and file alone, dest belongs to extract, and user,
// out and force to translate.
struct Incoming {
    std::string keys, dest, file, user, out;
    bool force = false;
};

}  // namespace

// The option parser writes into *o after this function has returned, so the values live in a
// shared_ptr that the callback holds by value. ctx and exitCode are held by reference and pointer
// and must outlive the parsing.
void SetUpAttach(CLI::App *attach, Context &ctx, int *exitCode) {
    auto o = std::make_shared<Outgoing>();
    AddKeyFolderOption(attach, &o->keys);
    attach->add_option("--user", o->user, "the sender's key name")->required();
    attach->add_option("--to", o->to, "the recipients text stored in the container");
    attach->add_flag("--compress", o->compress, "store the files LZO compressed (format 2)");
    AddAttachmentOutput(attach, "an existing file", &o->out, &o->force);
    attach
        ->add_option("FILE", o->files,
                     "the files to attach (\"-\": standard input, stored as "
                     "\"stdin\")")
        ->required();
    auto noWrap = std::make_shared<bool>(false);
    AddNoWrapFlag(attach, noWrap.get());
    // Whatever can be refused cheaply is refused before Attach runs: the output, the inputs, the
    // list, then the key wrap check. stdinFile and target own scratch folders that vanish with
    // them, so they are declared at the top and live until the result is delivered.
    attach->callback([&ctx, exitCode, o, noWrap] {
        std::string list, error;
        InputPath stdinFile;
        OutputPath target;
        // MayWrite is given the paths as typed and runs first, so a refused output costs neither a
        // scratch folder nor a read of standard input.
        if (!MayWrite(o->out, o->files, o->force, &error) || !target.Resolve(o->out, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        // The copy takes the resolved paths, while *o keeps the typed ones for the closing line,
        // which then says "-" and not a scratch path.
        Outgoing job = *o;
        job.out = target.Path();
        for (std::string &f : job.files) {
            if (IsStdStream(f) && !stdinFile.Resolve(f, "stdin", &error)) {
                *exitCode = FailMessage(error);
                return;
            }
            if (IsStdStream(f)) f = stdinFile.Path();
        }
        // The method receives a single text, such as "a.txt|b.txt" for two files. A path that
        // itself holds "|" would be split into two names, so it is refused here.
        for (const std::string &f : job.files) {
            if (f.find('|') != std::string::npos) {
                *exitCode = FailMessage("a path holding \"|\" cannot be listed: " + f);
                return;
            }
            list += (list.empty() ? "" : "|") + f;
        }
        // The length is worked out before the call because the key wrap check needs to know how
        // many bytes the two layers will cover. With a negative length there is nothing to plan,
        // so the check is skipped and Attach itself gives the failure.
        const int64_t length =
            AttachmentContainerLength(job.files, job.to, job.compress, job.keys, job.user);
        // A job the size limit refuses (-53) spends no key byte: no warning.
        const bool refused = length + 2 * velmarix::kKeyHeaderSize >=
                             static_cast<int64_t>(velmarix::kAttachmentSourceLimit);
        if (length >= 0 && !refused &&
            !CheckKeyWrap(job.keys, TwoLayerPlan(job.user, length), *noWrap, std::cerr)) {
            *exitCode = 1;
            return;
        }
        // job.files and list hold the same resolved paths here, which lets FailAttach inspect
        // exactly what the method was given.
        const StatusCode status = Attach(ctx, job, list);
        if (status != velmarix::kOk) {
            *exitCode = FailAttach(status, job);
            return;
        }
        // Measured on the file the method wrote, which for "-" is the scratch copy, so the closing
        // line gives a size for either kind of output.
        std::error_code ec;
        const auto size = fs::file_size(job.out, ec);
        if (!target.Deliver(&error)) {
            *exitCode = FailMessage(error);
            return;
        }
        // When the attachment itself went to standard output, this line goes to standard error so
        // that it does not mix with the data.
        Info(target.ToStandardOutput())
            << o->out << ": " << size << " bytes, " << o->files.size() << " file(s)"
            << (o->compress ? ", compressed" : "") << "\n";
    });
}

// Extract has no --force and makes no MayWrite check: its output is a folder, and the files in it
// take their names from the container.
void SetUpExtract(CLI::App *extract, Context &ctx, int *exitCode) {
    auto in = std::make_shared<Incoming>();
    AddKeyFolderOption(extract, &in->keys);
    extract->add_option("-o,--output", in->dest, "the destination folder (made if missing)")
        ->required();
    extract->add_option("FILE", in->file, "the attachment file (\"-\": standard input)")
        ->required();
    // `file` must outlive ExtractAndList, which may read the path up to three times: for the
    // extraction, then for the listing or for the failure's cause.
    extract->callback([&ctx, exitCode, in] {
        InputPath file;
        std::string error;
        if (!file.Resolve(in->file, "attachment", &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        // The failure line is already printed when this answers false, so only the exit code is
        // left to set. Info() has no buffer under -q, which is how ExtractAndList knows to skip
        // the listing.
        if (!ExtractAndList(ctx, file.Path(), in->dest, in->keys, Info(), SourceName(in->file))) {
            *exitCode = 1;
        }
    });
}

// The options live in shared_ptrs held by the callback, as for attach. The input is handed to
// MayWrite as well, so translating a file onto itself needs --force.
void SetUpTranslate(CLI::App *translate, Context &ctx, int *exitCode) {
    auto tr = std::make_shared<Incoming>();
    AddKeyFolderOption(translate, &tr->keys);
    translate->add_option("--user", tr->user, "the new recipient's key name")->required();
    AddAttachmentOutput(translate, "an existing file or the input", &tr->out, &tr->force);
    translate->add_option("FILE", tr->file, "the attachment file (\"-\": standard input)")
        ->required();
    auto translateNoWrap = std::make_shared<bool>(false);
    AddNoWrapFlag(translate, translateNoWrap.get());
    translate->callback([&ctx, exitCode, tr, translateNoWrap] {
        InputPath file;
        OutputPath target;
        std::string error;
        // The order matters: the || chain stops at the first refusal, so standard input is not
        // read when the output may not be written, and `error` holds the message of the step that
        // failed.
        if (!MayWrite(tr->out, {tr->file}, tr->force, &error) ||
            !file.Resolve(tr->file, "attachment", &error) || !target.Resolve(tr->out, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        std::error_code ec;  // the container passes unchanged: the source less its two headers
        const auto size = fs::file_size(file.Path(), ec);
        // 448 is two headers of 224 bytes. A source of 10448 bytes is planned as 10000 container
        // bytes; one shorter than 448 would give a negative length, so the check is left out and
        // Translate reports on it.
        if (!ec && size >= 448 &&
            !CheckKeyWrap(tr->keys, TwoLayerPlan(tr->user, static_cast<int64_t>(size) - 448),
                          *translateNoWrap, std::cerr)) {
            *exitCode = 1;
            return;
        }
        const StatusCode status = Translate(ctx, file.Path(), target.Path(), tr->keys, tr->user);
        // Three explanations are tried in turn: a problem with the new recipient's key file, then
        // size or output trouble, then the layers of the source.
        if (status != velmarix::kOk) {
            std::string bytes;
            if (!ReadInput(file.Path(), &bytes, &error)) bytes.clear();
            const std::string problem = status == velmarix::kGeneralFailure
                                            ? KeyFileProblem(tr->keys, tr->user)
                                            : std::string();
            // The name covers two cases: a refused size and an output that cannot be created.
            // FailTranslate tells them apart by the status.
            const bool tooLarge =
                status == velmarix::kNoMemory || status == velmarix::kCannotCreateOutput;
            *exitCode = !problem.empty() ? Fail(status, problem)
                        : tooLarge       ? FailTranslate(status, file.Path(), tr->out)
                                   : FailDeciphering(status, bytes, tr->keys, SourceName(tr->file));
            return;
        }
        // Reached only after a successful translation, so a failed one sends nothing to standard
        // output.
        if (!target.Deliver(&error)) {
            *exitCode = FailMessage(error);
            return;
        }
        Info(target.ToStandardOutput()) << tr->out << ": enciphered for " << tr->user << "\n";
    });
}

// The context goes unnamed because list calls no script method: it reads the bytes into memory and
// uses the engine's index directly, so it needs no scratch file for standard input.
void SetUpList(CLI::App *list, Context &, int *exitCode) {
    auto ls = std::make_shared<Incoming>();
    AddKeyFolderOption(list, &ls->keys);
    list->add_option("FILE", ls->file, "the attachment file (\"-\": standard input)")->required();
    list->callback([exitCode, ls] {
        std::string bytes;
        if (!ReadAttachment(ls->file, &bytes, exitCode)) return;
        Contents c;
        const StatusCode status = ReadContents(bytes, WithSeparator(ls->keys), &c);
        if (status != velmarix::kOk) {
            *exitCode = FailDeciphering(status, bytes, ls->keys, SourceName(ls->file));
            return;
        }
        // Written to std::cout and not through Info, because the contents are the result of this
        // command and must still appear under -q.
        PrintContents(c, std::cout);
    });
}

// ---------------------------------------------------------------------------
// Demo.

namespace {

// Near-identical lines, so that the compressed format has something to shrink. Each is 85 bytes
// long and the loop stops once 24000 is reached: 282 lines make 23970, so a 283rd is added and the
// text ends at 24055 bytes.
std::string SampleReport() {
    std::string text;
    for (int i = 1; text.size() < 24000; ++i) {
        text += "Patient " + std::to_string(1000 + i) +
                " - NFS : hematies 4,52 T/l ; hemoglobine 13,8 g/dl ; leucocytes 6,1 G/l\r\n";
    }
    return text;
}

// Bytes with little repetition, the counterpart to the report for the compressor. The seed is
// fixed, so every run gives the same 6000 bytes.
std::string SampleImage() {
    std::string bytes(6000, '\0');
    uint32_t state = 2026;
    for (char &b : bytes) {
        // The unsigned arithmetic wraps at 32 bits by design. The top byte is taken because the
        // low bits of such a generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool WriteSample(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Compares against the contents held in memory, not the sample files on disk. It looks under the
// original names, so extraction must have kept them; a missing or unreadable file counts as a
// difference.
bool SameFiles(const std::string &dest,
               const std::vector<std::pair<std::string, std::string>> &files) {
    for (const auto &f : files) {
        std::string bytes, error;
        if (!ReadInput(WithSeparator(dest) + f.first, &bytes, &error) || bytes != f.second)
            return false;
    }
    return true;
}

}  // namespace

// Runs the whole round trip in the demo workspace: attach, list, inspect, extract, translate for
// martin, extract again. Each step reads what an earlier one wrote, so the first failure prints
// its line and ends the tour with false.
bool AttachmentDemo(Context &ctx) {
    const std::string root = ctx.DemoRoot();
    const std::string keys = ctx.DemoKeys();
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"compte-rendu.txt", SampleReport()}, {"radio.bin", SampleImage()}};
    // Filled by hand and given straight to Attach, without the command's overwrite and key wrap
    // checks.
    Outgoing o;
    o.keys = keys;
    o.user = "dupont";
    o.to = "martin@cabinet.example";
    o.compress = true;
    o.out = root + "examens.vmz";
    std::string list;
    for (const auto &s : samples) {
        const std::string path = root + s.first;
        if (!WriteSample(path, s.second)) {
            FailMessage("cannot write " + path);
            return false;
        }
        o.files.push_back(path);
        list += (list.empty() ? "" : "|") + path;
        std::cout << "sample " << s.first << ": " << s.second.size() << " bytes\n";
    }

    std::cout << "\nRBVelmarixerPJ (format 2, compressed) from dupont -> " << o.out << "\n";
    StatusCode status = Attach(ctx, o, list);
    if (status != velmarix::kOk) {
        FailAttach(status, o);
        return false;
    }
    // Kept until the end: list and inspect read these bytes, and the translated file is later
    // compared with them.
    std::string bytes, error;
    if (!ReadInput(o.out, &bytes, &error)) {
        FailMessage(error);
        return false;
    }
    std::cout << "attachment file: " << bytes.size()
              << " bytes (two 224-byte layer headers around the container)\n";

    std::cout << "\nlist --keys " << keys << ":\n";
    Contents c;
    status = ReadContents(bytes, keys, &c);
    if (status != velmarix::kOk) {
        Fail(status);
        return false;
    }
    PrintContents(c, std::cout);
    std::cout << "\ninspect --keys " << keys << ":\n";
    PrintLayers(ReadLayers(bytes, keys), std::cout);

    // The two extractions go to separate folders, so the second cannot pass the final comparison
    // on files left by the first.
    const std::string first = root + "recu-dupont";
    std::cout << "\nRBVelDecrypterPJ -> " << WithSeparator(first) << "\n";
    if (!ExtractAndList(ctx, o.out, first, keys, std::cout)) return false;

    const std::string translated = root + "examens-martin.vmz";
    std::cout << "\nRBTranslationPJ to martin -> " << translated << "\n";
    status = Translate(ctx, o.out, translated, keys, "martin");
    if (status != velmarix::kOk) {
        Fail(status);
        return false;
    }
    std::string again;
    if (!ReadInput(translated, &again, &error)) {
        FailMessage(error);
        return false;
    }
    // The first 448 bytes are the two layer headers, so a change in either gives "yes". This is
    // only shown; it does not affect the result of the demo.
    std::cout << "translated file: " << again.size() << " bytes (the same length, new headers: "
              << (again.substr(0, 448) != bytes.substr(0, 448) ? "yes" : "NO") << ")\n";

    const std::string second = root + "recu-martin";
    std::cout << "\nRBVelDecrypterPJ -> " << WithSeparator(second) << "\n";
    if (!ExtractAndList(ctx, translated, second, keys, std::cout)) return false;

    const bool same = SameFiles(first, samples) && SameFiles(second, samples);
    std::cout << (same ? "\nboth extractions give back the sample files byte for byte\n"
                       : "\nthe extracted files DIFFER from the samples\n");
    // Translation replaces the headers and passes the container unchanged, so an equal length is
    // required along with the matching files.
    return same && again.size() == bytes.size();
}

}  // namespace cli
}  // namespace velmarix
