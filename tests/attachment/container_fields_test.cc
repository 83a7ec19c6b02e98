// A container sent in pieces (its fields from WriteFields between the files'
// bytes, files added with AddPlacedFile and no bytes) against the container
// Save makes of the same files added with their bytes: the same bytes, for
// no files, one, several with an empty name and recipients, and in place.
#include "engine/attachment/container_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/services/system_services.h"

namespace velmarix {
namespace {

struct File {
    std::string name, bytes;
};

// A codec of format 1 with the recipients and files; placed: the files
// added with AddPlacedFile and no bytes, else with AddFile and a copy.
class Filled {
public:
    Filled(const std::string &recipients, const std::vector<File> &files, bool placed) {
        services_.Initialize(0);
        codec_->Initialize(&services_, 1);
        EXPECT_EQ(codec_->SetRecipients(recipients.c_str()), kOk);
        EXPECT_EQ(codec_->SetUserName("dupont"), kOk);
        for (const File &f : files) {
            FileInfo info;
            info.code1 = info.code2 = 0x3F3F3F3Fu;
            info.storedLength = static_cast<uint32_t>(f.bytes.size());
            const int32_t length = static_cast<int32_t>(f.bytes.size());
            if (placed) {
                EXPECT_EQ(codec_->AddPlacedFile(&info, nullptr, length, f.name.c_str()), kOk);
                continue;
            }
            uint8_t *block = static_cast<uint8_t *>(services_.Allocate(length));
            if (length > 0) std::memcpy(block, f.bytes.data(), f.bytes.size());
            EXPECT_EQ(codec_->AddFile(&info, block, length, f.name.c_str()), kOk);
        }
    }
    ~Filled() {
        codec_->FreeFiles();
        delete codec_;
    }
    ContainerCodec *operator->() const { return codec_; }

private:
    WinSystemServices services_;
    ContainerCodec *codec_ = new ContainerCodec;
};

struct Case {
    const char *what;
    std::string recipients;
    std::vector<File> files;
};

const Case kCases[] = {
    {"no files", "", {}},
    {"one file", "a@b", {{"a.txt", "abc"}}},
    {"several, one empty name",
     "x@y; z@w",
     {{"a.bin", std::string(70000, 'q')}, {"", "zz"}, {"c", std::string(1, '\0')}}},
};

TEST(ContainerFields, FieldsBetweenTheFilesBytesMakeWhatSaveMakes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const Filled whole(c.recipients, c.files, false);
        uint8_t *saved = nullptr;
        int32_t savedLength = 0;
        ASSERT_EQ(whole->Save(&saved, &savedLength), kOk);
        const std::string expected(reinterpret_cast<char *>(saved),
                                   static_cast<size_t>(savedLength));
        WinSystemServices services;
        void *raw = saved;
        services.Free(&raw, savedLength);
        EXPECT_EQ(whole->SavedLength(), savedLength);

        const Filled placed(c.recipients, c.files, true);
        EXPECT_EQ(placed->SavedLength(), savedLength);
        std::string sent;
        const int32_t count = placed->GetFileCount();
        for (int32_t i = 0; i <= count; ++i) {
            std::vector<uint8_t> fields(static_cast<size_t>(placed->FieldsLength(i)) + 1);
            const int32_t written = placed->WriteFields(i, fields.data());
            EXPECT_EQ(written, placed->FieldsLength(i));
            sent.append(reinterpret_cast<char *>(fields.data()), static_cast<size_t>(written));
            if (i < count) sent += c.files[static_cast<size_t>(i)].bytes;
        }
        EXPECT_TRUE(sent == expected) << "the pieces differ from the saved container";

        // Saved into a block that holds the files' bytes at their places
        // already (and nothing else): the fields are written around them.
        std::vector<uint8_t> block(sent.size(), 0);
        const Filled inBlock(c.recipients, {}, true);
        int64_t offset = 0;
        for (int32_t i = 0; i < count; ++i) {
            offset += whole->FieldsLength(i);
            const File &f = c.files[static_cast<size_t>(i)];
            std::memcpy(block.data() + offset, f.bytes.data(), f.bytes.size());
            FileInfo info;
            info.code1 = info.code2 = 0x3F3F3F3Fu;
            info.storedLength = static_cast<uint32_t>(f.bytes.size());
            ASSERT_EQ(inBlock->AddPlacedFile(&info, block.data() + offset,
                                             static_cast<int32_t>(f.bytes.size()), f.name.c_str()),
                      kOk);
            offset += static_cast<int64_t>(f.bytes.size());
        }
        int32_t length = 0;
        EXPECT_EQ(inBlock->SaveInto(block.data(), static_cast<int64_t>(block.size()) - 1, &length),
                  kNoMemory)
            << "a block too short is refused";
        ASSERT_EQ(inBlock->SaveInto(block.data(), static_cast<int64_t>(block.size()), &length),
                  kOk);
        EXPECT_EQ(length, savedLength);
        EXPECT_TRUE(std::string(block.begin(), block.end()) == expected);
    }
}

TEST(ContainerFields, PlacedFilesAreRefusedInFormat2) {
    WinSystemServices services;
    services.Initialize(0);
    ContainerCodec *codec = new ContainerCodec;
    codec->Initialize(&services, kContainerFormatCompressed);
    FileInfo info;
    EXPECT_EQ(codec->AddPlacedFile(&info, nullptr, 3, "a"), kGeneralFailure);
    EXPECT_EQ(codec->GetFileCount(), 0);
    codec->FreeFiles();
    delete codec;
}

}  // namespace
}  // namespace velmarix
