// RBDHPRIM: opens a laboratory report record passed as a string argument.
#include "engine/services/platform.h"
#include "lab/lab_report.h"
#include "plugin/bindings.h"
#include "plugin/host_entry.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

int32_t RBDHPRIM(HostString donnees, int32_t len, HostString *resultat, HostString key,
                 HostString *labo, HostString *destinataire) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        // The record is read by len as the caller states it: a script passes
        // the length of its own string, whose bytes (zeros included) the host
        // holds behind the text it hands out. Only a null text is refused, as
        // there are then no bytes at all to read.
        const char *record = StringGetCString(donnees);
        if (record == nullptr && len > 0) return kGeneralFailure;
        if (record == nullptr) record = "";
        LabReport report;
        const StatusCode status = ExtractLabReport(reinterpret_cast<const uint8_t *>(record), len,
                                                   ArgText(key), platform::LocalNow(), &report);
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
