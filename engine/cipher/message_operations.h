// The message operations behind the script methods RBVelmarixer,
// RBVelmarixerPerso, RBVelDecrypter and RBVelDecrypterParam.
//
// Enciphering: message + "#DESTBEGIN#" + To + "," + Cc + "," + Bcc +
// "#DESTEND#" + parameter, turned into the Mac convention (WinToMac),
// enciphered with the master key and then the user key of the current year,
// armoured, and preceded by the two key comment lines and an empty line.
// Deciphering undoes it: the armoured block is found anywhere in the text,
// both layers are removed (each key file found from its layer header in the
// key folder), the text is turned into the Windows convention (MacToWin)
// and cut at the first "#DESTBEGIN#".
//
// Every operation makes its own services and engine objects and deletes
// them before it returns. Result texts are NUL-terminated blocks from the
// services' Allocate, owned by the caller and given back with ReleaseText;
// on a failure they are null. Key files are written only when enciphering.
#ifndef VELMARIX_MESSAGE_OPERATIONS_H
#define VELMARIX_MESSAGE_OPERATIONS_H

#include <cstdint>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

// -1: services or cipher not made or attached, or a key folder + key file
// name that does not fit the path buffer (no key file is touched then);
// -7: no memory; -43: a key file is missing; -8 and others from
// MessageCipher::CheckKeyFile and Encrypt. Both key files are checked
// before the first layer, so none of these leaves either key file changed
// (only a failure that can only show later, such as a full disk while the
// header is written back, may leave the master key file advanced).
// Null texts count as empty. The output's length (its bytes before the
// NUL, none of them a NUL) goes to *outputLength when it is not null: 0 on
// a failure.
StatusCode EncryptMessagePerso(const char *message, char **output, const char *userName,
                               const char *keyFolder, const char *to, const char *cc,
                               const char *bcc, const char *param, int32_t *outputLength = nullptr);
// EncryptMessagePerso with the empty parameter.
StatusCode EncryptMessage(const char *message, char **output, const char *userName,
                          const char *keyFolder, const char *to, const char *cc, const char *bcc,
                          int32_t *outputLength = nullptr);

// A new block of text followed by "#DESTBEGIN#" To "," Cc "," Bcc
// "#DESTEND#". -7: no memory. The input stays its owner's.
StatusCode AppendRecipients(SystemServices *services, const uint8_t *text, int32_t length,
                            uint8_t **newText, int32_t *newLength, const char *to, const char *cc,
                            const char *bcc);
// A new block of text followed by param. -7: no memory.
StatusCode AppendParam(SystemServices *services, const uint8_t *text, int32_t length,
                       uint8_t **newText, int32_t *newLength, const char *param);

// -1: services or cipher not made or attached, or the key folder refused
// (longer than 254 characters); -3, -4 from the armour; -4, -5, -6, -8 and
// others from MessageCipher::Decrypt; -7: no memory. On 0 both parts are
// set; the block part is the empty text when there is no "#DESTBEGIN#".
StatusCode DecryptMessageParam(const char *message, char **messagePart, const char *keyFolder,
                               char **blockPart);
// DecryptMessageParam without the block part.
StatusCode DecryptMessage(const char *message, char **messagePart, const char *keyFolder);

// The bytes before the first "#DESTBEGIN#" (all of them when there is
// none), and the bytes from it to the end, in new blocks. An empty part is
// a null block of length 0 with status 0; -7: the block cannot be had.
StatusCode MessagePart(SystemServices *services, const uint8_t *text, int32_t length,
                       uint8_t **part, int32_t *partLength);
StatusCode RecipientsPart(SystemServices *services, const uint8_t *text, int32_t length,
                          uint8_t **part, int32_t *partLength);

// Gives back a result text of the operations above; null is nothing.
void ReleaseText(char *text);
// Gives back the output of EncryptMessage or EncryptMessagePerso: the text
// to mail holds the key comment lines and the armour of the layers and no
// plaintext or key byte, so it is freed without the wipe. Null is nothing.
void ReleaseMailText(char *text);

}  // namespace velmarix

#endif
