// RBSha1 and RBHexadecimal: the digest and the hexadecimal text of a
// string argument's bytes, up to its first zero byte. Like every binding,
// neither lets a C++ exception reach the host.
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
    return Guard(kGeneralFailure, [&]() -> int32_t {
        const char *text = ArgText(donnees);
        Sha1Context context;
        Sha1Init(&context);
        // Piece by piece up to the first zero byte: each piece is hashed while
        // the search for the zero has just brought it into the cache, so a
        // large text is read from memory once.
        constexpr size_t kPiece = 64 * 1024;
        for (const char *p = text;;) {
            const size_t piece = strnlen(p, kPiece);
            Sha1Update(&context, p, static_cast<uint32_t>(piece));
            if (piece < kPiece) break;
            p += piece;
        }
        uint8_t digest[kSha1DigestSize];
        Sha1Final(&context, digest);
        char hex[2 * kSha1DigestSize];
        HexText(digest, sizeof digest, hex);
        SetResult(resultat, hex, static_cast<int32_t>(sizeof hex));
        return kOk;
    });
}

void RBHexadecimal(HostString donnees, HostString *resultat) {
    GuardVoid([&] {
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
    });
}

}  // namespace plugin
}  // namespace velmarix
