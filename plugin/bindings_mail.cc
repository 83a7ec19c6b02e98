// The mail methods: the base64 round trip, splitting a received mail into
// files, and decoding encoded words. Each passes its texts to the mail
// functions and hands their result back; nothing of the mail is kept.
#include <string>

#include "mail/encoded_words.h"
#include "mail/mime_primitives.h"
#include "mail/mime_splitter.h"
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

int32_t RBTest(HostString donnees, HostString *resultat) {
    return Guard(kGeneralFailure, [&]() -> int32_t {
        std::string decoded;
        const int32_t status = mail::Base64RoundTrip(ArgText(donnees), &decoded);
        SetResult(resultat, decoded.data(), static_cast<int32_t>(decoded.size()));
        return status;
    });
}

int32_t RBDEMIMER(HostString medonnees, HostString mailfolder, HostString htmlfolder,
                  HostString pjfolder, int32_t foldersarefiles) {
    return Guard(kCheckMismatch, [&]() -> int32_t {
        const mail::Destinations destinations{ArgText(mailfolder), ArgText(htmlfolder),
                                              ArgText(pjfolder), foldersarefiles != 0};
        return mail::SplitMail(ArgText(medonnees), destinations);
    });
}

void RBDeISOChaine(HostString source, HostString *resultat) {
    GuardVoid([&] {
        std::string decoded;
        mail::DecodeEncodedWords(ArgText(source), &decoded);
        SetResultText(resultat, decoded.c_str());
    });
}

}  // namespace plugin
}  // namespace velmarix
