// KeyHeader: the 224-byte header at the start of every key file and of every
// enciphered layer. On disk and in layers every numeric field is a signed
// 32-bit big-endian integer; engine code converts the seven numeric fields
// in place (MessageCipher::HeaderToHost / HeaderToFile) before reading them.
// Text fields hold bytes with no terminating zero.
#ifndef VELMARIX_KEY_HEADER_H
#define VELMARIX_KEY_HEADER_H

#include <cstddef>
#include <cstdint>

namespace velmarix {

struct KeyHeader {
    int32_t version;        //   0, 4: header version; only 1 is deciphered
    int32_t year;           //   4, 4: calendar year; key file suffix is year - 1900
    int32_t labelLength;    //   8, 4: used bytes of label (0..32)
    char label[32];         //  12,32: not interpreted, copied unchanged
    int32_t nameLength;     //  44, 4: used bytes of name
    char name[40];          //  48,40: key name ("Master" or a user's name)
    int32_t keyLength;      //  88, 4: number of key bytes after the header
    int32_t position;       //  92, 4: next unused key byte / first key byte of a layer
    int32_t messageCount;   //  96, 4: layers made with this key file (a layer's MID)
    uint8_t reserved[124];  // 100,124: copied unchanged
};

constexpr int32_t kKeyHeaderSize = 224;

static_assert(sizeof(KeyHeader) == kKeyHeaderSize, "KeyHeader must be 224 bytes");
static_assert(offsetof(KeyHeader, label) == 12, "label offset");
static_assert(offsetof(KeyHeader, nameLength) == 44, "nameLength offset");
static_assert(offsetof(KeyHeader, name) == 48, "name offset");
static_assert(offsetof(KeyHeader, keyLength) == 88, "keyLength offset");
static_assert(offsetof(KeyHeader, reserved) == 100, "reserved offset");

}  // namespace velmarix

#endif
