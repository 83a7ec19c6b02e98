// A workspace for the attachment tests: a key folder with master and user
// keys of the current year (from the cipher tests' fixture), a folder for
// source files and targets, and an empty destination folder, all removed
// afterwards; plus readers that open an attachment file with the engine's
// own decrypt core and codec, to look at the container inside.
#ifndef VELMARIX_TESTS_ATTACHMENT_FIXTURE_H
#define VELMARIX_TESTS_ATTACHMENT_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/attachment/container_codec.h"
#include "engine/cipher/crypt_cores.h"
#include "engine/services/platform.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text_files.h"

namespace velmarix {
namespace test {

// A test's temporary folder (tests/support: removed also when the test
// fails or is stopped), with the trailing separator the operations' folder
// arguments take.
class AttachFolder : public TempFolder {
public:
    AttachFolder() : TempFolder("velmarix-attach") {}
    std::string Path() const { return path() + platform::kSeparator; }

    // Whether path is a folder with nothing in it.
    static bool IsEmptyFolder(const std::string &path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec) && std::filesystem::is_empty(path, ec);
    }
};

// The file's bytes; throws when it cannot be read.
inline std::string ReadText(const std::string &path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// The plain container inside an attachment file; empty when the file does
// not decipher.
inline std::string ContainerOf(const std::string &attachment, const std::string &keyFolder) {
    const Bytes file = ReadFileBytes(attachment);
    uint8_t *block = nullptr;
    int32_t length = 0;
    const StatusCode status = decrypterbinaireMem2(file.data(), static_cast<int32_t>(file.size()),
                                                   &block, &length, keyFolder.c_str(), 0);
    std::string container;
    if (status == kOk)
        container.assign(reinterpret_cast<char *>(block), static_cast<size_t>(length));
    WinSystemServices services;
    void *raw = block;
    services.Free(&raw, length);
    return container;
}

// Enciphers bytes as an attachment file would be, with user's key.
inline void WriteAttachment(const std::string &path, const std::string &container,
                            const std::string &user, const std::string &keyFolder) {
    uint8_t *block = nullptr;
    int32_t length = 0;
    const StatusCode status = crypterbinaireMem2(
        reinterpret_cast<const uint8_t *>(container.data()), static_cast<int32_t>(container.size()),
        &block, &length, user.c_str(), keyFolder.c_str(), 0);
    if (status != kOk) throw std::runtime_error("cannot encipher a test container");
    WriteFileBytes(path, Bytes(block, block + length));
    WinSystemServices services;
    void *raw = block;
    services.Free(&raw, length);
}

struct LoadedFile {
    std::string name;
    std::string bytes;
    bool operator==(const LoadedFile &o) const { return name == o.name && bytes == o.bytes; }
};

struct LoadedContainer {
    StatusCode status = kOk;
    int32_t format = 0;
    std::string userName;
    std::string recipients;
    std::vector<LoadedFile> files;
};

inline LoadedContainer LoadContainer(const std::string &container) {
    WinSystemServices services;
    ContainerCodec *codec = new ContainerCodec;
    codec->Reset(&services);
    LoadedContainer out;
    out.status = codec->Load(reinterpret_cast<const uint8_t *>(container.data()),
                             static_cast<int32_t>(container.size()));
    out.format = codec->Format();
    char user[kUserNameFieldSize];
    codec->GetUserName(user);
    out.userName = user;
    out.recipients = codec->Recipients();
    for (int32_t i = 0; i < codec->GetFileCount(); ++i) {
        uint8_t *data = nullptr;
        int32_t length = 0;
        codec->GetFile(i, &data, &length);
        out.files.push_back({codec->GetFileName(i), std::string(reinterpret_cast<char *>(data),
                                                                static_cast<size_t>(length))});
    }
    codec->FreeFiles();
    delete codec;
    return out;
}

// Keys of the current year for "Master", "dupont" and "martin", sources and
// targets in `work`, extracted files in `out`.
struct AttachmentWorkspace {
    KeyFolder keys;
    AttachFolder work;
    AttachFolder out;
    int32_t year = CurrentYear();

    AttachmentWorkspace() {
        keys.WritePair("dupont", year, 1 << 20);
        KeyFileFields martin;
        martin.name = "martin";
        martin.year = year;
        martin.keyLength = 1 << 20;
        martin.seed = 77;
        keys.WriteKey(martin);
    }

    std::string Source(const std::string &name, const std::string &bytes) const {
        WriteText(work / name, bytes);
        return work / name;
    }
    int32_t Count(const std::string &key) const { return keys.Header(key, year).messageCount; }
};

}  // namespace test
}  // namespace velmarix

#endif
