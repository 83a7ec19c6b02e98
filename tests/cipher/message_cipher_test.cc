// One layer with one key file: the exact bytes of a layer, how the key file
// moves on, and that failures and deciphering leave key files alone.
#include "engine/cipher/message_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/services/engine_file.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::KeyFileFields;
using test::KeyFolder;

// Key file names end in the year less 1900, so the files of this year end in ".126".
constexpr int32_t kYear = 2026;

// A key file that records the size of every read, to see how the key
// stream is fetched.
class CountingFile : public StdioFile {
public:
    StatusCode Read(void *buffer, int32_t count) override {
        // The size is noted before the read is tried, so a read that fails is listed too.
        reads.push_back(count);
        return StdioFile::Read(buffer, count);
    }
    std::vector<int32_t> reads;
};

// The cipher works through services_, which must be initialised and given the key folder before a
// layer is made or read. The Encrypt and Decrypt helpers turn the blocks the cipher allocates into
// Bytes and free them, so that tests can compare whole layers, plain data and key files without
// handling ownership.
class MessageCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_.Initialize(0);
        ASSERT_EQ(services_.SetKeyFolder(keys_.Path().c_str()), kOk);
        cipher_.SetServices(&services_);
    }

    // Enciphers data with the named key file of kYear; the layer's bytes.
    StatusCode Encrypt(const Bytes &data, Bytes *layer, const std::string &name = "Master",
                       CountingFile *file = nullptr) {
        // A caller that wants the list of reads passes its own file; otherwise this local one
        // serves and is dropped.
        CountingFile own;
        CountingFile *f = file != nullptr ? file : &own;
        f->SetServices(&services_);
        // Setting the path succeeds even for a key file that does not exist; the failure then
        // comes from Encrypt, as the "absent" case relies on.
        EXPECT_TRUE(f->SetPath(keys_.KeyPath(name, kYear).c_str()));
        uint8_t *block = nullptr;
        int32_t length = 0;
        StatusCode status =
            cipher_.Encrypt(data.data(), static_cast<uint32_t>(data.size()), &block, &length, f);
        // Without a block the caller's layer keeps what it held, so tests look at the status
        // first.
        if (block != nullptr) layer->assign(block, block + length);
        // Free takes the address of a void pointer, and a uint8_t ** does not convert to void **,
        // hence the extra variable. The block is freed whatever the status.
        void *raw = block;
        services_.Free(&raw, length);
        return status;
    }

    StatusCode Decrypt(const Bytes &layer, Bytes *plain) {
        uint8_t *block = nullptr;
        int32_t length = 0;
        StatusCode status =
            cipher_.Decrypt(layer.data(), static_cast<uint32_t>(layer.size()), &block, &length);
        // The result is replaced even when no block comes back, in which case the range is empty.
        // A failed Decrypt may still hand back a block, and its bytes are kept so that tests can
        // check them.
        plain->assign(block, block + (block != nullptr ? length : 0));
        void *raw = block;
        services_.Free(&raw, length);
        return status;
    }

    KeyFolder keys_;
    WinSystemServices services_;
    MessageCipher cipher_;
};

// Works out the expected layer data apart from the cipher, one byte at a time, going back to key
// byte 0 after the last. With a key of 100 bytes, start 90 and 30 bytes of data, the first 10
// bytes take key bytes 90 to 99 and the other 20 take 0 to 19. The start must lie inside the key.
Bytes XorWith(const Bytes &data, const Bytes &key, int64_t start) {
    Bytes out(data.size());
    int64_t p = start;
    for (size_t i = 0; i < data.size(); ++i) {
        out[i] = data[i] ^ key[static_cast<size_t>(p)];
        p = (p + 1) % static_cast<int64_t>(key.size());
    }
    return out;
}

// Where a layer starts in the key stream and where the key file stands after.
struct LayerCase {
    const char *what;
    int32_t keyLength;
    int32_t position;
    size_t dataLength;
    // Equals (position + dataLength) % keyLength. For 50 and 260 with a key of 100 that is 310 %
    // 100 = 10, the stream being taken in stretches of 50, 100, 100 and 10 bytes. For 70 and 30 it
    // is 0, never 100, since a position equal to the key length is refused.
    int32_t positionAfter;
};

TEST_F(MessageCipherTest, LayerBytesAndKeyFileAdvance) {
    const LayerCase cases[] = {
        {"inside the key", 100, 10, 30, 40},
        {"wrapping past the last key byte", 100, 90, 30, 20},
        {"ending exactly at the last key byte", 100, 70, 30, 0},
        {"longer than the key, wrapping twice", 100, 50, 260, 10},
        {"empty data", 100, 42, 0, 42},
    };
    for (const LayerCase &c : cases) {
        SCOPED_TRACE(c.what);
        KeyFileFields fields;
        fields.keyLength = c.keyLength;
        fields.position = c.position;
        fields.messageCount = 5;
        const Bytes key = keys_.WriteKey(fields);
        // Kept to show later that the key bytes behind the header were not touched.
        const Bytes before = keys_.ReadKeyFile("Master", kYear);
        const Bytes data = test::SeededBytes(77, c.dataLength);

        Bytes layer;
        ASSERT_EQ(Encrypt(data, &layer), kOk);
        ASSERT_EQ(layer.size(), c.dataLength + 224);

        // Header: the key file's own, with the start position and the new count.
        KeyFileFields expectedFields = fields;
        // Only the count differs from the key file's old header: the layer keeps the position it
        // starts at, which is what deciphering needs to find the same key bytes again.
        expectedFields.messageCount = 6;
        EXPECT_EQ(Bytes(layer.begin(), layer.begin() + 224), test::HeaderBytes(expectedFields));
        EXPECT_EQ(Bytes(layer.begin() + 224, layer.end()), XorWith(data, key, c.position));

        // Key file: position and count moved on, nothing else written.
        Bytes after = keys_.ReadKeyFile("Master", kYear);
        // The key file gets the same new count as the layer, 6, but the position after the layer,
        // ready for the next one.
        KeyFileFields movedSpec = expectedFields;
        movedSpec.position = c.positionAfter;
        Bytes expectedFile = test::HeaderBytes(movedSpec);
        expectedFile.insert(expectedFile.end(), before.begin() + 224, before.end());
        EXPECT_EQ(after, expectedFile);

        Bytes plain;
        ASSERT_EQ(Decrypt(layer, &plain), kOk);
        // Deciphering takes its start from the layer's header, so it works although the key file
        // has already moved on.
        EXPECT_EQ(plain, data);
        EXPECT_EQ(keys_.ReadKeyFile("Master", kYear), after) << "deciphering wrote the key file";
    }
}

// Data of zeros leaves the key bytes themselves in the layer, so the test can see which ones were
// used. The first layer takes bytes 70 to 99 and brings the position to 0; the second must take 0
// to 4, not follow on at 100.
TEST_F(MessageCipherTest, NextLayerStartsWhereTheLastEnded) {
    KeyFileFields fields;
    fields.keyLength = 100;
    fields.position = 70;
    const Bytes key = keys_.WriteKey(fields);
    Bytes first, second;
    ASSERT_EQ(Encrypt(Bytes(30, 0), &first), kOk);
    ASSERT_EQ(Encrypt(Bytes(5, 0), &second), kOk);
    EXPECT_EQ(test::ParseHeader(second.data()).position, 0);
    EXPECT_EQ(test::ParseHeader(second.data()).messageCount, 2);
    EXPECT_EQ(Bytes(second.begin() + 224, second.end()), Bytes(key.begin(), key.begin() + 5));
}

TEST_F(MessageCipherTest, MessageCountWrapsToZero) {
    KeyFileFields fields;
    // This is the largest int32_t, so adding one would overflow a signed count. The next count
    // must be 0, both in the layer and in the key file.
    fields.messageCount = 2147483647;
    keys_.WriteKey(fields);
    Bytes layer;
    ASSERT_EQ(Encrypt(Bytes(3, 1), &layer), kOk);
    EXPECT_EQ(test::ParseHeader(layer.data()).messageCount, 0);
    EXPECT_EQ(keys_.Header("Master", kYear).messageCount, 0);
}

TEST_F(MessageCipherTest, KeyStreamIsReadOneStretchAtATime) {
    KeyFileFields fields;
    fields.keyLength = 1000;
    // From 900, 300 bytes pass the end of the key at 1000 by 200, so two stretches are needed.
    // Comparing the whole list of reads also rules out fetching the key byte by byte or reading
    // the header a second time.
    fields.position = 900;
    keys_.WriteKey(fields);
    CountingFile file;
    Bytes layer;
    ASSERT_EQ(Encrypt(Bytes(300, 0), &layer, "Master", &file), kOk);
    // The header, then the stretch up to the end of the key and the one from 0.
    EXPECT_EQ(file.reads, (std::vector<int32_t>{224, 100, 200}));
}

// Key bytes and counts must be used up only by a layer that was really made. A failure found late,
// such as a key stream that ends too soon, must therefore leave the header unwritten just like a
// bad position seen at once.
TEST_F(MessageCipherTest, EncipheringFailuresLeaveTheKeyFileAsItWas) {
    struct FailCase {
        const char *what;
        KeyFileFields fields;
        StatusCode status;
    };
    KeyFileFields zeroLength;
    zeroLength.keyLength = 0;
    KeyFileFields atEnd;
    atEnd.keyLength = 100;
    // Valid positions run from 0 to keyLength - 1, so 100 is the first one past the end.
    atEnd.position = 100;
    KeyFileFields negative;
    negative.position = -1;
    KeyFileFields truncated;
    truncated.keyLength = 100;
    truncated.position = 50;
    // The layer needs key bytes 50 to 69, but the file holds only 0 to 59. The header itself is
    // valid, so the failure shows only when the stream is read.
    truncated.writtenKeyBytes = 60;  // the stream runs past the end of the file
    const FailCase cases[] = {
        {"key length 0", zeroLength, kBadKeyPosition},
        {"position equal to the key length", atEnd, kBadKeyPosition},
        {"negative position", negative, kBadKeyPosition},
        {"truncated key file", truncated, kGeneralFailure},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        keys_.WriteKey(c.fields);
        // Taken after WriteKey, so that only what Encrypt does can make a difference.
        const auto before = keys_.Snapshot();
        Bytes layer;
        EXPECT_EQ(Encrypt(Bytes(20, 3), &layer), c.status);
        EXPECT_EQ(keys_.Snapshot(), before);
    }
    const auto before = keys_.Snapshot();
    Bytes layer;
    // Only failure is required here, not a particular status.
    EXPECT_NE(Encrypt(Bytes(20, 3), &layer, "absent"), kOk);
    EXPECT_EQ(keys_.Snapshot(), before);
}

TEST_F(MessageCipherTest, DecipheringFailures) {
    keys_.WriteKey(KeyFileFields{});
    Bytes layer;
    ASSERT_EQ(Encrypt(Bytes(10, 9), &layer), kOk);

    // Puts a freshly built header in front of the real layer's data. The count of 1 is what the
    // first layer of a default key file carries, so each case differs from a good layer only in
    // the field its change sets.
    auto withHeader = [&](auto change) {
        KeyFileFields fields;
        fields.messageCount = 1;
        change(fields);
        Bytes l = test::HeaderBytes(fields);
        l.insert(l.end(), layer.begin() + 224, layer.end());
        return l;
    };
    struct DecryptCase {
        const char *what;
        Bytes layer;
        StatusCode status;
    };
    const DecryptCase cases[] = {
        {"223 bytes", Bytes(layer.begin(), layer.begin() + 223), kBadArmour},
        {"version 2", withHeader([](KeyFileFields &s) { s.version = 2; }), kBadHeaderVersion},
        {"absent key", withHeader([](KeyFileFields &s) { s.name = "nobody"; }), kKeyFileMissing},
        {"key of another year", withHeader([](KeyFileFields &s) { s.year = 2019; }),
         kKeyFileMissing},
        {"position beyond the key", withHeader([](KeyFileFields &s) { s.position = 4096; }),
         kBadKeyPosition},
    };
    const auto before = keys_.Snapshot();
    for (const DecryptCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes plain;
        EXPECT_EQ(Decrypt(c.layer, &plain), c.status);
        // Once the header is read the plain block is handed back, and a
        // failure leaves it as allocated: all spaces.
        const bool handsBack = c.status == kKeyFileMissing || c.status == kBadKeyPosition;
        // The 223-byte layer and the one of version 2 are refused before any block is handed back,
        // so they expect nothing. Testing handsBack first also keeps size() - 224 from being
        // worked out for 223 bytes, where the unsigned result would wrap to a huge length. The
        // other cases have 10 bytes of data and expect 10 spaces.
        EXPECT_EQ(plain, Bytes(handsBack ? c.layer.size() - 224 : 0, ' '));
    }
    EXPECT_EQ(keys_.Snapshot(), before);
}

// A layer header comes from a received message: its key name must not lead
// out of the key folder's "Clefs" sub-folder, even to a real key file.
TEST_F(MessageCipherTest, KeyNamesThatAreNotPlainFileNamesFindNoKey) {
    keys_.WriteKey(KeyFileFields{});
    // The same key file one level up, in the key folder itself.
    test::WriteFileBytes(keys_.Path() + "Master.126",
                         test::ReadFileBytes(keys_.KeyPath("Master", kYear)));
    // The names cover both kinds of slash, a colon, an empty name, the parent folder and a control
    // character: "Mas\ter" holds a tab, not a backslash. From inside "Clefs", "../Master" would
    // reach the copy written above, so finding no key there shows that the name was refused and
    // not merely that no file existed.
    const char *names[] = {"../Master", "", "Clefs/Master", "a\\b", "c:d", "..", "Mas\ter"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        KeyFileFields fields;
        fields.name = name;
        Bytes layer = test::HeaderBytes(fields);
        // Eight data bytes follow the header, so the layer is long enough and only the name can
        // make it fail.
        layer.resize(224 + 8, 0);
        Bytes plain;
        EXPECT_EQ(Decrypt(layer, &plain), kKeyFileMissing);
    }
}

TEST_F(MessageCipherTest, DecryptLeavesItsInputAlone) {
    keys_.WriteKey(KeyFileFields{});
    Bytes layer;
    ASSERT_EQ(Encrypt(Bytes(40, 5), &layer), kOk);
    const Bytes copy = layer;
    Bytes first, second;
    ASSERT_EQ(Decrypt(layer, &first), kOk);
    EXPECT_EQ(layer, copy);
    // Deciphering the same bytes again must give the same result, so nothing left in cipher_ or
    // the key file by the first call may count.
    ASSERT_EQ(Decrypt(layer, &second), kOk);
    EXPECT_EQ(first, second);
}

TEST_F(MessageCipherTest, LayerOfHeaderAloneDecryptsToNothing) {
    keys_.WriteKey(KeyFileFields{});
    Bytes layer, plain;
    ASSERT_EQ(Encrypt(Bytes(), &layer), kOk);
    // A header with no data is the shortest layer accepted; one byte less is refused with
    // kBadArmour.
    ASSERT_EQ(layer.size(), 224u);
    EXPECT_EQ(Decrypt(layer, &plain), kOk);
    EXPECT_TRUE(plain.empty());
}

TEST_F(MessageCipherTest, KeyComment) {
    struct CommentCase {
        const char *what;
        KeyFileFields fields;
        StatusCode status;
        std::string text;
    };
    KeyFileFields master;
    master.messageCount = 42;
    KeyFileFields longName;
    longName.name = std::string(40, 'n');
    // The length claims more than the 40 characters of the name, and the comment must show those
    // 40 and nothing past them.
    longName.nameLength = 50;
    KeyFileFields noName;
    // A name length of 0 gives the error text but still answers kOk, while a missing file gives
    // the same text with a failure. A caller must look at the status to tell the two apart.
    noName.nameLength = 0;
    const CommentCase cases[] = {
        {"master key", master, kOk, "$VELMARIX initial, clef v1 Master.126 MID 42\r\n"},
        {"name length 50", longName, kOk,
         "$VELMARIX initial, clef v1 " + std::string(40, 'n') + ".126 MID 0\r\n"},
        {"no name", noName, kOk, "Erreur Clef\r\n"},
    };
    for (const CommentCase &c : cases) {
        SCOPED_TRACE(c.what);
        keys_.WriteKey(c.fields);
        StdioFile file;
        file.SetServices(&services_);
        file.SetPath(keys_.KeyPath(c.fields.name, kYear).c_str());
        char text[256];
        EXPECT_EQ(cipher_.GetKeyComment(text, &file), c.status);
        EXPECT_EQ(std::string(text), c.text);
    }
    StdioFile missing;
    missing.SetServices(&services_);
    missing.SetPath(keys_.KeyPath("absent", kYear).c_str());
    char text[256];
    EXPECT_NE(cipher_.GetKeyComment(text, &missing), kOk);
    EXPECT_EQ(std::string(text), "Erreur Clef\r\n");
}

TEST_F(MessageCipherTest, TagAndLayerKeyName) {
    uint8_t *block = nullptr;
    int32_t length = 0;
    char tag[16];
    // No input is needed to make a tag. The length answered is 10, while the block holds at least
    // 20 bytes, the 6 letters followed by 14 spaces, which is why 20 is the size used to compare
    // and to free it.
    ASSERT_EQ(cipher_.MakeTag(nullptr, 0, &block, &length, tag), kOk);
    EXPECT_STREQ(tag, "KESTOR");
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 20), "KESTOR              ");
    void *raw = block;
    services_.Free(&raw, 20);

    KeyFileFields fields;
    fields.name = "dupont";
    Bytes layer = test::HeaderBytes(fields);
    // Room for a name of 40 characters and its terminating zero.
    char name[41];
    EXPECT_EQ(cipher_.GetLayerKeyName(layer.data(), 224, name), kOk);
    EXPECT_STREQ(name, "dupont");
    // The length passed decides, not the bytes behind it: the same good header is refused when
    // announced one byte short, as Decrypt does.
    EXPECT_EQ(cipher_.GetLayerKeyName(layer.data(), 223, name), kBadArmour);
}

}  // namespace
}  // namespace velmarix
