// RBDHPRIM: opens a laboratory report record passed as a string argument.
#include <cstring>

#include "mail/lab_report.h"
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

int32_t RBDHPRIM(HostString donnees, int32_t len, HostString *resultat, HostString key,
                 HostString *labo, HostString *destinataire) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        const char *record = ArgText(donnees);
        // The record is read by len, but the host vouches only for the text
        // up to its terminating NUL. A len that runs past that terminator (a
        // null text, a string shorter than stated, or one holding a zero
        // byte before its end) would read outside the argument: -1, and the
        // outputs stay as they are.
        if (len > 0 && strnlen(record, static_cast<size_t>(len)) + 1 < static_cast<size_t>(len)) {
            return kGeneralFailure;
        }
        LabReport report;
        const StatusCode status = ExtractLabReport(reinterpret_cast<const uint8_t *>(record), len,
                                                   ArgText(key), &report);
        if (status != kOk) return status;
        // The report text goes out up to its first NUL; the head fields hold none.
        SetResultText(resultat, report.text.c_str());
        SetResult(labo, report.sender.data(), static_cast<int32_t>(report.sender.size()));
        SetResult(destinataire, report.physician.data(),
                  static_cast<int32_t>(report.physician.size()));
        return kOk;
    });
}

}  // namespace plugin
}  // namespace velmarix
