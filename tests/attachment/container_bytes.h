// Container bytes written by hand, independent of ContainerCodec::Save, so
// that tests can build what another installation might send: empty files,
// odd fields, cut or damaged containers. Integers are big-endian.
#ifndef VELMARIX_TESTS_CONTAINER_BYTES_H
#define VELMARIX_TESTS_CONTAINER_BYTES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmarix {
namespace test {

struct StoredFile {
    std::string name;
    std::string data;  // the stored bytes (compressed ones in format 2)
    // storedLength as written; < 0: the size of data.
    int64_t storedLength = -1;
};

// File contents for the tests: text that compresses well, and seeded
// pseudo-random bytes that do not.
inline std::string CompressibleText(size_t size) {
    std::string text;
    while (text.size() < size)
        text += "Glycemie a jeun 0,92 g/l - valeurs de reference 0,70 a 1,10\r\n";
    text.resize(size);
    return text;
}

inline std::string RandomBytes(uint32_t seed, size_t size) {
    uint32_t state = seed * 2654435761u + 1;
    std::string bytes(size, '\0');
    for (char &b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

class ContainerBytes {
public:
    std::vector<uint8_t> bytes;
    // Offsets at which each field starts, in order, for cutting tests.
    std::vector<size_t> fieldStarts;

    ContainerBytes &Word(uint32_t v) {
        Mark();
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    ContainerBytes &Raw(const std::string &text) {
        Mark();
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    ContainerBytes &UserName(const std::string &name) {
        std::string field = name;
        field.resize(64, '\0');
        return Raw(field);
    }
    // A 48-byte FileInfo with "????" codes and the given storedLength.
    ContainerBytes &Info(uint32_t storedLength) {
        Mark();
        std::vector<uint8_t> info(48, 0);
        std::memset(info.data() + 24, '?', 8);
        for (int i = 0; i < 4; ++i)
            info[40 + i] = static_cast<uint8_t>(storedLength >> (24 - 8 * i));
        bytes.insert(bytes.end(), info.begin(), info.end());
        return *this;
    }
    ContainerBytes &File(const StoredFile &f) {
        const uint32_t stored = f.storedLength < 0 ? static_cast<uint32_t>(f.data.size())
                                                   : static_cast<uint32_t>(f.storedLength);
        Info(stored).Word(static_cast<uint32_t>(f.name.size()));
        if (!f.name.empty()) Raw(f.name);
        if (!f.data.empty()) Raw(f.data);
        return *this;
    }

    // A whole container: magic, format, user, recipients, files, end marker.
    static ContainerBytes Make(int32_t format, const std::string &user,
                               const std::string &recipients,
                               const std::vector<StoredFile> &files) {
        ContainerBytes c;
        c.Raw("VELM-200").Word(static_cast<uint32_t>(format)).UserName(user);
        c.Word(static_cast<uint32_t>(recipients.size()));
        if (!recipients.empty()) c.Raw(recipients);
        c.Word(static_cast<uint32_t>(files.size()));
        for (const StoredFile &f : files) c.File(f);
        c.Word(0);
        return c;
    }

    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }

private:
    void Mark() { fieldStarts.push_back(bytes.size()); }
};

}  // namespace test
}  // namespace velmarix

#endif
