// The message methods: encipher a message with its recipients for mailing,
// and decipher a mailed message back into its text and recipients block.
#include "engine/cipher/message_operations.h"
#include "engine/services/scope_exit.h"
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

namespace {

// Sets resultat from the engine's text on success, to empty otherwise, and
// gives the text back to the engine; answers the status unchanged. A text
// to mail comes with its length (mailLength; -1 for a deciphered text): it
// is handed over without a search for its end and given back without the
// wipe, since it holds nothing secret.
int32_t Deliver(StatusCode status, char *text, HostString *resultat, int32_t mailLength = -1) {
    auto release = OnScopeExit([&] {
        if (mailLength >= 0) {
            ReleaseMailText(text);
        } else {
            ReleaseText(text);
        }
    });
    if (status != kOk) {
        SetEmpty(resultat);
    } else if (mailLength >= 0) {
        SetResult(resultat, text, mailLength);
    } else {
        SetResultText(resultat, text);  // a null text becomes the empty string
    }
    return status;
}

}  // namespace

int32_t RBVelmarixer(HostString donnees, HostString *resultat, HostString username,
                     HostString keypath, HostString fieldto, HostString fieldcc,
                     HostString fieldBCC) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        char *text = nullptr;
        int32_t length = 0;
        const StatusCode status =
            EncryptMessage(ArgText(donnees), &text, ArgText(username), ArgText(keypath),
                           ArgText(fieldto), ArgText(fieldcc), ArgText(fieldBCC), &length);
        return Deliver(status, text, resultat, length);
    });
}

int32_t RBVelmarixerPerso(HostString donnees, HostString *resultat, HostString username,
                          HostString keypath, HostString fieldto, HostString fieldcc,
                          HostString fieldBCC, HostString param) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        char *text = nullptr;
        int32_t length = 0;
        const StatusCode status = EncryptMessagePerso(
            ArgText(donnees), &text, ArgText(username), ArgText(keypath), ArgText(fieldto),
            ArgText(fieldcc), ArgText(fieldBCC), ArgText(param), &length);
        return Deliver(status, text, resultat, length);
    });
}

int32_t RBVelDecrypter(HostString donnees, HostString *resultat, HostString keypath) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        char *text = nullptr;
        const StatusCode status = DecryptMessage(ArgText(donnees), &text, ArgText(keypath));
        return Deliver(status, text, resultat);
    });
}

int32_t RBVelDecrypterParam(HostString donnees, HostString *resultat, HostString keypath,
                            HostString *param) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        char *text = nullptr;
        char *block = nullptr;
        const StatusCode status =
            DecryptMessageParam(ArgText(donnees), &text, ArgText(keypath), &block);
        Deliver(status, block, param);
        return Deliver(status, text, resultat);
    });
}

}  // namespace plugin
}  // namespace velmarix
