/*
 * Decodes the encoded words of a mail text and, separately, folds UTF-8 French letters to single
 * bytes. DecodeEncodedWords walks the text word by word, copies the literal text between, passes
 * each payload to the base64 or quoted-printable decoder, and stops at the first word it cannot
 * complete. It reports the charset but converts nothing; FoldUtf8 does not consult that result.
 */
#include "mail/encoded_words.h"

#include <cstdint>

#include "mail/mime_primitives.h"

namespace velmarix {
namespace mail {

namespace {

// Only the first bytes of a charset name are looked at.
constexpr size_t kCharsetNameLimit = 100;

int64_t FindByte(std::string_view text, char c, int64_t start) {
    if (start < 0 || start >= static_cast<int64_t>(text.size())) return -1;
    const size_t at = text.find(c, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

std::string_view Slice(std::string_view text, int64_t from, int64_t to) {
    // Needs 0 <= from <= to <= text.size(): substr throws when from is past the end.
    return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

}  // namespace

CharsetKind DecodeEncodedWords(std::string_view text, std::string *out, EncodedWordRules rules) {
    const bool header = rules == EncodedWordRules::kHeader;
    out->clear();
    CharsetKind kind = kCharsetNone;
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t search = 0;
    int64_t copied = 0;
    std::string decoded;
    std::string spaced;
    bool afterWord = false;
    while (search < length) {
        const int64_t word = FindNoCase("=?", text, search);
        if (word < 0) break;
        const int64_t q1 = FindByte(text, '?', word + 2);
        if (q1 < 0) break;
        const int64_t q2 = FindByte(text, '?', q1 + 1);
        // Without a second "?" the token counts as empty; the search for "?=" below then fails too
        // and ends the loop.
        const int64_t tokenLength = q2 >= 0 ? q2 - q1 - 1 : 0;
        const bool base64 = tokenLength == 1 && (text[q1 + 1] == 'B' || text[q1 + 1] == 'b');

        std::string_view charset = Slice(text, word + 2, q1);
        if (charset.size() > kCharsetNameLimit) charset = charset.substr(0, kCharsetNameLimit);
        if (FindNoCase("iso-8859-1", charset, 0) >= 0) {
            kind = kCharsetLatin1;
        } else if (FindNoCase("utf-8", charset, 0) >= 0) {
            kind = kCharsetUtf8;
        }

        // In "=?utf-8?B?QQ==?=" q1 is 7 and the payload starts at 10. Starting past the second "?"
        // keeps a payload beginning with "=", as in "?Q?=41", from being taken for the closing
        // "?=".
        const int64_t payloadStart = q1 + tokenLength + 2;
        const int64_t end = FindNoCase("?=", text, payloadStart);
        if (end < 0) break;
        const std::string_view between = Slice(text, copied, word);
        if (!(header && afterWord &&
              between.find_first_not_of(" \t\r\n") == std::string_view::npos)) {
            out->append(between);
        }
        std::string_view payload = Slice(text, payloadStart, end);
        if (base64) {
            Base64DecodeBody(payload, &decoded);
        } else {
            if (header) {
                // Underscores are replaced before decoding, so an escaped one ("=5F") still comes
                // out as an underscore. payload then views spaced, which must outlive the decoder
                // call.
                spaced.assign(payload);
                for (char &c : spaced) {
                    if (c == '_') c = ' ';
                }
                payload = spaced;
            }
            QuotedPrintableDecode(payload, &decoded);
        }
        afterWord = true;
        out->append(decoded);
        copied = search = end + 2;
    }
    // An incomplete word is copied whole here, since copied moves only past finished words.
    out->append(Slice(text, copied, length));
    const size_t zero = out->find('\0');
    if (zero != std::string::npos) out->resize(zero);
    return kind;
}

std::string FoldUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        if (lead != 0xC2 && lead != 0xC3 && lead != 0xC5) {
            out.push_back(static_cast<char>(lead));
            continue;
        }
        if (i + 1 >= text.size()) break;  // a lead byte standing last is dropped
        const uint8_t next = static_cast<uint8_t>(text[i + 1]);
        int folded = -1;
        if (lead == 0xC3 && next >= 0x80 && next <= 0xBF) {
            // C3 A9 gives A9 + 40 = E9 (hex).
            folded = next == 0xA6 ? 0x9C : next + 0x40;
        } else if (lead == 0xC2 && next >= 0xA0 && next <= 0xBF) {
            folded = next;
        } else if (lead == 0xC5 && next == 0x92) {
            folded = 0x8C;
        } else if (lead == 0xC5 && next == 0x93) {
            folded = 0x9C;
        }
        // C3 C3 A9 thus loses only its first byte and still folds to E9.
        if (folded < 0) continue;  // lead dropped; the next byte is handled on its own
        out.push_back(static_cast<char>(folded));
        ++i;
    }
    return out;
}

}  // namespace mail
}  // namespace velmarix
