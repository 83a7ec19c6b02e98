#include "engine/cipher/message_operations.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/cipher/armour_codec.h"
#include "engine/services/attached_object.h"
#include "engine/services/key_header.h"
#include "engine/services/owned_block.h"
#include "engine/services/platform.h"
#include "engine/services/session_services.h"
#include "engine/cipher/two_layers.h"
#include "engine/services/system_services.h"
#include "engine/services/text_conventions.h"

namespace velmarix {

namespace {

constexpr char kRecipientsBegin[] = "#DESTBEGIN#";
constexpr char kRecipientsEnd[] = "#DESTEND#";
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr size_t kCommentSize = 256;
// The two layers' headers in front of the enciphered bytes.
constexpr int32_t kTwoLayerHeaders = 2 * kKeyHeaderSize;

const char *OrEmpty(const char *text) { return text != nullptr ? text : ""; }

int64_t TextLength(const char *text) { return static_cast<int64_t>(std::strlen(text)); }

// A new block holding the given pieces one after the other; -7 when it
// cannot be had or is longer than 32-bit lengths allow.
StatusCode JoinPieces(SystemServices *services, const void *const *pieces, const int64_t *lengths,
                      size_t count, uint8_t **out, int32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += lengths[i];
    if (total > kInt32Max) return kNoMemory;
    // Every byte is one of a piece's.
    uint8_t *block =
        static_cast<uint8_t *>(services->AllocateForOverwrite(static_cast<int32_t>(total)));
    if (block == nullptr && total > 0) return kNoMemory;
    int64_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        services->Copy(pieces[i], block + used, static_cast<int32_t>(lengths[i]));
        used += lengths[i];
    }
    *out = block;
    *outLength = static_cast<int32_t>(total);
    return kOk;
}

// A NUL-terminated copy of length bytes, for a result text.
StatusCode TextCopy(SystemServices *services, const uint8_t *bytes, int32_t length, char **out) {
    const int64_t size = static_cast<int64_t>(length) + 1;
    *out = nullptr;
    if (size > kInt32Max) return kNoMemory;
    char *text = static_cast<char *>(services->AllocateForOverwrite(static_cast<int32_t>(size)));
    if (text == nullptr) return kNoMemory;
    services->Copy(bytes, text, length);
    text[length] = '\0';
    *out = text;
    return kOk;
}

// Where the recipients block starts: the first "#DESTBEGIN#", or the end.
int32_t RecipientsStart(SystemServices *services, const uint8_t *text, int32_t length) {
    const int32_t at = services->FindFirst(text, length, kRecipientsBegin);
    return at < 0 ? length : at;
}

StatusCode CopyRange(SystemServices *services, const uint8_t *text, int32_t from, int32_t count,
                     uint8_t **part, int32_t *partLength) {
    *part = nullptr;
    *partLength = count;
    if (count == 0) return kOk;  // an empty part needs no block
    *part = static_cast<uint8_t *>(services->AllocateForOverwrite(count));
    if (*part == nullptr) {
        *partLength = 0;
        return kNoMemory;
    }
    services->Copy(text + from, *part, count);
    return kOk;
}

// The plaintext's pieces: text, then "#DESTBEGIN#" To "," Cc "," Bcc
// "#DESTEND#", then param unless it is null.
struct PlainPieces {
    const void *pieces[9];
    int64_t lengths[9];
    size_t count;
};

PlainPieces Plaintext(const uint8_t *text, int32_t length, const char *to, const char *cc,
                      const char *bcc, const char *param) {
    to = OrEmpty(to);
    cc = OrEmpty(cc);
    bcc = OrEmpty(bcc);
    PlainPieces p = {
        {text, kRecipientsBegin, to, ",", cc, ",", bcc, kRecipientsEnd, param},
        {length < 0 ? 0 : length, TextLength(kRecipientsBegin), TextLength(to), 1, TextLength(cc),
         1, TextLength(bcc), TextLength(kRecipientsEnd), param != nullptr ? TextLength(param) : 0},
        param != nullptr ? 9u : 8u};
    return p;
}

}  // namespace

StatusCode AppendRecipients(SystemServices *services, const uint8_t *text, int32_t length,
                            uint8_t **newText, int32_t *newLength, const char *to, const char *cc,
                            const char *bcc) {
    const PlainPieces p = Plaintext(text, length, to, cc, bcc, nullptr);
    return JoinPieces(services, p.pieces, p.lengths, p.count, newText, newLength);
}

StatusCode AppendParam(SystemServices *services, const uint8_t *text, int32_t length,
                       uint8_t **newText, int32_t *newLength, const char *param) {
    param = OrEmpty(param);
    const void *pieces[] = {text, param};
    const int64_t lengths[] = {length < 0 ? 0 : length, TextLength(param)};
    return JoinPieces(services, pieces, lengths, 2, newText, newLength);
}

StatusCode MessagePart(SystemServices *services, const uint8_t *text, int32_t length,
                       uint8_t **part, int32_t *partLength) {
    return CopyRange(services, text, 0, RecipientsStart(services, text, length), part, partLength);
}

StatusCode RecipientsPart(SystemServices *services, const uint8_t *text, int32_t length,
                          uint8_t **part, int32_t *partLength) {
    const int32_t start = RecipientsStart(services, text, length);
    return CopyRange(services, text, start, length - start, part, partLength);
}

StatusCode EncryptMessagePerso(const char *message, char **output, const char *userName,
                               const char *keyFolder, const char *to, const char *cc,
                               const char *bcc, const char *param, int32_t *outputLength) {
    if (outputLength != nullptr) *outputLength = 0;
    if (output == nullptr) return kGeneralFailure;
    *output = nullptr;
    message = OrEmpty(message);
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;

    const int64_t messageLength = TextLength(message);
    if (messageLength > kInt32Max) return kNoMemory;
    // The message and its recipients block and parameter, in one block in
    // the Mac convention, converted as they are gathered behind room for the
    // layers' headers: both layers are then made in that block.
    OwnedBlock<uint8_t> layers(services);
    int32_t plainLength = 0;
    const PlainPieces pieces =
        Plaintext(reinterpret_cast<const uint8_t *>(message), static_cast<int32_t>(messageLength),
                  to, cc, bcc, OrEmpty(param));
    StatusCode status = WinToMacJoined(*services, pieces.pieces, pieces.lengths, pieces.count,
                                       &layers.data, &plainLength, kTwoLayerHeaders);
    if (status != kOk) return status;
    layers.length = kTwoLayerHeaders + plainLength;

    char comments[kCommentSize] = {0};
    char userComment[kCommentSize] = {0};
    status =
        EncipherTwoLayersInPlace(services, OrEmpty(keyFolder), OrEmpty(userName), layers.data,
                                 static_cast<uint32_t>(plainLength), comments, userComment, false);
    if (status != kOk) return status;

    // Each comment line is at most 108 bytes, so both and the empty line fit.
    const size_t used = std::strlen(comments);
    std::snprintf(comments + used, kCommentSize - used, "%s%s", userComment, services->LineEnd());
    AttachedObject<ArmourCodec> armour(services, kNoMemory);
    if (armour.status() != kOk) return armour.status();
    return armour->EncodeText(comments, layers.data, static_cast<uint32_t>(layers.length), output,
                              outputLength);
}

StatusCode EncryptMessage(const char *message, char **output, const char *userName,
                          const char *keyFolder, const char *to, const char *cc, const char *bcc,
                          int32_t *outputLength) {
    return EncryptMessagePerso(message, output, userName, keyFolder, to, cc, bcc, "", outputLength);
}

StatusCode DecryptMessageParam(const char *message, char **messagePart, const char *keyFolder,
                               char **blockPart) {
    if (messagePart == nullptr || blockPart == nullptr) return kGeneralFailure;
    *messagePart = nullptr;
    *blockPart = nullptr;
    message = OrEmpty(message);
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;
    if (services->SetKeyFolder(OrEmpty(keyFolder)) != kOk) return kGeneralFailure;

    const int64_t messageLength = TextLength(message);
    if (messageLength > kInt32Max) return kBadArmour;
    OwnedBlock<uint8_t> decoded(services);
    uint32_t decodedLength = 0;
    StatusCode status = kOk;
    {
        AttachedObject<ArmourCodec> armour(services, kNoMemory);
        if (armour.status() != kOk) return armour.status();
        status = armour->Decode(message, static_cast<int32_t>(messageLength), &decoded.data,
                                &decodedLength);
    }
    // A handed-out block holds fewer bytes than the message: its length fits.
    if (decoded.data != nullptr) decoded.length = static_cast<int32_t>(decodedLength);
    if (status != kOk) return status;

    // Both layers come off in the decoded block; the Windows convention
    // then needs a block of its own, and the decoded one goes back.
    uint8_t *deciphered = nullptr;
    int32_t decipheredLength = 0;
    status = DecipherTwoLayersInPlace(services, decoded.data, decodedLength, &deciphered,
                                      &decipheredLength, false);
    if (status != kOk) return status;
    OwnedBlock<uint8_t> plain(services);
    status = MacToWinCopy(*services, deciphered, decipheredLength, &plain.data, &plain.length);
    if (status != kOk) return status;
    decoded.Reset();

    const int32_t start = RecipientsStart(services, plain.data, plain.length);
    OwnedBlock<char> blockText(services);
    if (TextCopy(services, plain.data + start, plain.length - start, &blockText.data) != kOk) {
        return kNoMemory;
    }
    // The message part is the converted text itself, ended where the
    // recipients block starts; without one it needs a copy with room for
    // the NUL.
    char *bodyText = nullptr;
    if (start < plain.length) {
        plain.data[start] = '\0';
        bodyText = reinterpret_cast<char *>(plain.Take());
    } else if (TextCopy(services, plain.data, plain.length, &bodyText) != kOk) {
        return kNoMemory;
    }
    *blockPart = blockText.Take();
    *messagePart = bodyText;
    return kOk;
}

StatusCode DecryptMessage(const char *message, char **messagePart, const char *keyFolder) {
    char *blockPart = nullptr;
    StatusCode status = DecryptMessageParam(message, messagePart, keyFolder, &blockPart);
    ReleaseText(blockPart);
    return status;
}

void ReleaseText(char *text) {
    if (text == nullptr) return;
    // Free needs no state of the services object: a local one serves.
    WinSystemServices services;
    void *block = text;
    services.Free(&block, 0);
}

void ReleaseMailText(char *text) { platform::FreePublicBlock(text); }

}  // namespace velmarix
