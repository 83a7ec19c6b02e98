// RBSha1 and RBHexadecimal: the digest and the hexadecimal text of a
// string argument's bytes, up to its first zero byte.
#include <cstring>
#include <memory>
#include <new>

#include "digest/hex_text.h"
#include "digest/sha1.h"
#include "plugin/bindings.h"
#include "plugin/host_strings.h"
#include "status/status_codes.h"

namespace velmarix {
namespace plugin {

int32_t RBSha1(HostString donnees, HostString *resultat) {
    const char *text = ArgText(donnees);
    size_t left = std::strlen(text);
    Sha1Context context;
    Sha1Init(&context);
    // Sha1Update counts in 32 bits; feed longer texts in pieces.
    for (const char *p = text; left > 0;) {
        const uint32_t piece = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        Sha1Update(&context, p, piece);
        p += piece;
        left -= piece;
    }
    uint8_t digest[kSha1DigestSize];
    Sha1Final(&context, digest);
    char hex[2 * kSha1DigestSize];
    HexText(digest, sizeof digest, hex);
    SetResult(resultat, hex, static_cast<int32_t>(sizeof hex));
    return kOk;
}

void RBHexadecimal(HostString donnees, HostString *resultat) {
    const char *text = ArgText(donnees);
    const size_t length = std::strlen(text);
    // The result's count is 32-bit; a text whose hexadecimal form would not
    // fit, or whose buffer cannot be had, gives the empty string.
    if (length == 0 || length > static_cast<size_t>(INT32_MAX / 2)) {
        SetEmpty(resultat);
        return;
    }
    std::unique_ptr<char[]> hex(new (std::nothrow) char[2 * length]);
    if (!hex) {
        SetEmpty(resultat);
        return;
    }
    HexText(reinterpret_cast<const uint8_t *>(text), length, hex.get());
    SetResult(resultat, hex.get(), static_cast<int32_t>(2 * length));
}

}  // namespace plugin
}  // namespace velmarix
