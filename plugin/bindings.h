// The script method bindings, one plain function per registered method,
// grouped by the part of the library they call. The registration table
// (registration.cc) lists them in the host's order.
#ifndef VELMARIX_BINDINGS_H
#define VELMARIX_BINDINGS_H

#include <cstdint>

#include "plugin/host_interface.h"

namespace velmarix {
namespace plugin {

// Placeholders with fixed results (bindings_placeholder.cc).
int32_t RBSignInit();
int32_t RBSignKill();
int32_t RBSignMem(HostString donnees, HostString *resultat, HostString idmessage, int32_t mode,
                  HostString codeporteur);
int32_t RBGetX509Auth(HostString *resultat);
int32_t RBAuth(HostString x509AuthHex, HostString codePorteur);
void RBMacToWin(HostString donnees, HostString *resultat);
int32_t RBAppendToFile(void *fichier, HostString chaine);
void RBWinToMac(HostString donnees, HostString *resultat);
int32_t RBGetEIMSFromDest(void *fichier, HostString *from, HostString *dest);
int32_t RBWriteCryptedFile(HostString donnees, HostString from, HostString dest);
int32_t RBWriteCryptedFile2(HostString uniqueidname, HostString rootfolder, HostString donnees,
                            HostString from, HostString dest);

// Digest (bindings_digest.cc).
int32_t RBSha1(HostString donnees, HostString *resultat);
// Two digits come out per byte, so 1073741823 bytes (INT32_MAX / 2) is the longest text taken;
// with no status to return, an empty result stands for empty input, a longer text and a failed
// allocation alike.
void RBHexadecimal(HostString donnees, HostString *resultat);

// Messages (bindings_message.cc).
int32_t RBVelmarixer(HostString donnees, HostString *resultat, HostString username,
                     HostString keypath, HostString fieldto, HostString fieldcc,
                     HostString fieldBCC);
// The result is set by the length the engine reports, not by a search for its end; any status but
// kOk empties it.
int32_t RBVelmarixerPerso(HostString donnees, HostString *resultat, HostString username,
                          HostString keypath, HostString fieldto, HostString fieldcc,
                          HostString fieldBCC, HostString param);
// No length comes back here, so the result ends at the text's first zero byte.
int32_t RBVelDecrypter(HostString donnees, HostString *resultat, HostString keypath);
// The recipients block goes to param before the text goes to resultat, both under the one status:
// a failure empties both.
int32_t RBVelDecrypterParam(HostString donnees, HostString *resultat, HostString keypath,
                            HostString *param);

// Attachments (bindings_attachment.cc).
int32_t RBVelmarixerPJ(HostString filesToCrypt, HostString targetfilename, HostString username,
                       HostString keypath, HostString fieldto, int32_t format);
int32_t RBVelDecrypterPJ(HostString sourceFile, HostString pathDestFiles, HostString path);
int32_t RBTranslationPJ(HostString sourceFile, HostString pathDestFile, HostString path,
                        HostString username);

// Mail (bindings_mail.cc; RBDHPRIM in bindings_hprim.cc).
int32_t RBTest(HostString donnees, HostString *resultat);
// A null donnees is refused only when len is above 0. The three outputs are set only on kOk, so
// after a failure they must not be read as results.
int32_t RBDHPRIM(HostString donnees, int32_t len, HostString *resultat, HostString key,
                 HostString *labo, HostString *destinataire);
// Any non-zero foldersarefiles makes the three folders complete file paths. No report is
// requested, so the caller learns only the first failed part's status, though later parts are
// still written.
int32_t RBDEMIMER(HostString medonnees, HostString mailfolder, HostString htmlfolder,
                  HostString pjfolder, int32_t foldersarefiles);
// The decoded text is handed over up to its first zero byte.
void RBDeISOChaine(HostString source, HostString *resultat);

}  // namespace plugin
}  // namespace velmarix

#endif
