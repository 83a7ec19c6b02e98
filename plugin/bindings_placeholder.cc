// Methods this library registers for compatibility but does not provide:
// signing and certificate authentication, the Mac/Windows text conversions
// and four file services. Their fixed results are their whole behaviour.
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

int32_t RBSignInit() { return kNotProvided; }

int32_t RBSignKill() { return kOk; }

// resultat is left as the caller had it.
int32_t RBSignMem(HostString, HostString *, HostString, int32_t, HostString) {
    return kGeneralFailure;
}

int32_t RBGetX509Auth(HostString *resultat) {
    SetEmpty(resultat);
    return kOk;
}

int32_t RBAuth(HostString, HostString) { return kGeneralFailure; }

void RBMacToWin(HostString, HostString *resultat) { SetEmpty(resultat); }

int32_t RBAppendToFile(void *, HostString) { return kGeneralFailure; }

void RBWinToMac(HostString, HostString *resultat) { SetEmpty(resultat); }

// from and dest are left as the caller had them.
int32_t RBGetEIMSFromDest(void *, HostString *, HostString *) { return kGeneralFailure; }

int32_t RBWriteCryptedFile(HostString, HostString, HostString) { return kGeneralFailure; }

int32_t RBWriteCryptedFile2(HostString, HostString, HostString, HostString, HostString) {
    return kGeneralFailure;
}

}  // namespace plugin
}  // namespace velmarix
