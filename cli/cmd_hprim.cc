// The hprim command, which opens a laboratory report record through RBDHPRIM,
// and the lab report section of the demo tour.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "cli/commands.h"
#include "status/status_codes.h"

namespace velmarix {
namespace cli {
namespace {

constexpr char kSampleRecord[] = "examples/sample-lab-record.bin";
constexpr char kSampleKey[] = "QwZ#kfx";  // given in examples/README.md

struct LabResult {
    std::string report;
    std::string sender;
    std::string physician;
};

// RBDHPRIM with the record, the length stated for it and the key; the three
// ByRef outputs hold `before` ahead of the call.
velmarix::host::CallResult CallDhprim(Context &ctx, const std::string &record, int32_t len,
                                      const std::string &key, const std::string &before = {}) {
    using velmarix::host::Arg;
    return ctx.Call("RBDHPRIM", {Arg::Str(record), Arg::Int(len), Arg::Ref(before), Arg::Str(key),
                                 Arg::Ref(before), Arg::Ref(before)});
}

// Whether bytes can be a laboratory report record: a head of texts
// (sender, practice, physician: no control bytes) with a charset code of
// digits and spaces. False with a message saying what the bytes are not.
// A record cut short is left to the method, which refuses it (-1).
bool IsLabRecord(const std::string &record, std::string *problem) {
    constexpr size_t kHead = 256, kLeast = 255, kTexts = 120;
    if (record.size() < kLeast) return true;
    for (size_t i = 0; i < kTexts + 2; ++i) {
        const auto b = static_cast<unsigned char>(record[i]);
        const bool ok =
            i < kTexts ? (b >= 0x20 && b != 0x7F) : (b == ' ' || (b >= '0' && b <= '9'));
        if (!ok) {
            *problem =
                "this is no laboratory report record: its head holds no sender, practice "
                "and physician texts and charset code (byte " +
                std::to_string(i + 1) + " of " + std::to_string(kHead) + ")";
            return false;
        }
    }
    return true;
}

// Calls RBDHPRIM with the record's bytes and their count. On a failure
// prints the status line and answers false.
bool OpenRecord(Context &ctx, const std::string &record, const std::string &key, LabResult *out) {
    if (record.size() > static_cast<size_t>(INT32_MAX)) {
        FailMessage("the record is longer than a script string can be");
        return false;
    }
    std::string problem;
    if (!IsLabRecord(record, &problem)) {
        FailMessage(problem);
        return false;
    }
    const velmarix::host::CallResult r =
        CallDhprim(ctx, record, static_cast<int32_t>(record.size()), key);
    if (r.result != velmarix::kOk) {
        FailWith(r.result, "the record is cut short",
                 std::to_string(record.size()) +
                     " bytes, where a record holds a 256-byte head and then the report");
        return false;
    }
    out->report = r.refs[0].value_or("");
    out->sender = r.refs[1].value_or("");
    out->physician = r.refs[2].value_or("");
    return true;
}

// The upper half of Mac Roman, the code of the report, in UTF-8.
const char *const kMacRomanHigh[128] = {
    "Ä",      "Å", "Ç", "É", "Ñ", "Ö", "Ü", "á", "à", "â", "ä",      "ã", "å", "ç", "é", "è",
    "ê",      "ë", "í", "ì", "î", "ï", "ñ", "ó", "ò", "ô", "ö",      "õ", "ú", "ù", "û", "ü",
    "†",      "°", "¢", "£", "§", "•", "¶", "ß", "®", "©", "™",      "´", "¨", "≠", "Æ", "Ø",
    "∞",      "±", "≤", "≥", "¥", "µ", "∂", "∑", "∏", "π", "∫",      "ª", "º", "Ω", "æ", "ø",
    "¿",      "¡", "¬", "√", "ƒ", "≈", "∆", "«", "»", "…", "\u00A0", "À", "Ã", "Õ", "Œ", "œ",
    "–",      "—", "“", "”", "‘", "’", "÷", "◊", "ÿ", "Ÿ", "⁄",      "€", "‹", "›", "ﬁ", "ﬂ",
    "‡",      "·", "‚", "„", "‰", "Â", "Ê", "Á", "Ë", "È", "Í",      "Î", "Ï", "Ì", "Ó", "Ô",
    "\uF8FF", "Ò", "Ú", "Û", "Ù", "ı", "ˆ", "˜", "¯", "˘", "˙",      "˚", "¸", "˝", "˛", "ˇ",
};

// For a terminal: Mac Roman letters in UTF-8, and CR (the report text's
// line end; the header lines end with LF) as a line end.
std::string ForTerminal(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            out += kMacRomanHigh[b - 0x80];
        } else {
            out += c == '\r' ? '\n' : c;
        }
    }
    return out;
}

// The report, then the sender and the physician; raw: the bytes exactly as
// the method gave them.
void PrintResult(const LabResult &result, bool raw, std::ostream &out) {
    const auto show = [raw](const std::string &s) {
        return raw ? s : EscapeControls(ForTerminal(s), true);
    };
    const std::string report = show(result.report);
    out << report;
    if (!report.empty() && report.back() != '\n') out << "\n";
    out << "\nsender: " << show(result.sender) << "\nphysician: " << show(result.physician) << "\n";
}

}  // namespace

void SetUpHprim(CLI::App *sub, Context &ctx, int *exitCode) {
    struct Options {
        std::string key;
        std::string file;
        bool raw = false;
    };
    auto options = std::make_shared<Options>();
    sub->add_option("--key", options->key, "the laboratory's key (its first 99 bytes are used)")
        ->required();
    sub->add_option("FILE", options->file, "the record file (\"-\": standard input)")->required();
    sub->add_flag("--raw", options->raw,
                  "write the bytes exactly as the method gives them (Mac Roman, CR line ends "
                  "in the text); by default they are shown in UTF-8 with LF line ends");
    sub->callback([&ctx, exitCode, options] {
        std::string record, error;
        if (!ReadInput(options->file, &record, &error)) {
            *exitCode = FailMessage(error);
            return;
        }
        LabResult result;
        if (!OpenRecord(ctx, record, options->key, &result)) {
            *exitCode = 1;
            return;
        }
        PrintResult(result, options->raw, std::cout);
    });
}

bool LabReportDemo(Context &ctx) {
    const std::string path = ExamplePath(kSampleRecord);
    std::string record, error;
    if (!ReadInput(path, &record, &error)) {
        FailMessage(error);
        return false;
    }
    std::cout << "RBDHPRIM opens " << kSampleRecord << " (" << record.size()
              << " bytes: a 256-byte head, then the report run-length coded and enciphered)"
              << " with the key \"" << kSampleKey << "\":\n\n";
    LabResult result;
    if (!OpenRecord(ctx, record, kSampleKey, &result)) return false;
    PrintResult(result, false, std::cout);

    std::cout << "\nthe same record with a record length of 254 is refused:\n";
    const velmarix::host::CallResult refused =
        CallDhprim(ctx, record, 254, kSampleKey, "unchanged");
    std::cout << "RBDHPRIM -> " << refused.result << " (" << velmarix::StatusText(refused.result)
              << "), resultat still \"" << refused.refs[0].value_or("") << "\"\n";
    return refused.result == velmarix::kGeneralFailure &&
           refused.refs[0] == std::string("unchanged");
}

}  // namespace cli
}  // namespace velmarix
