/*
 * Checks the container codec from both ends: what Save writes, byte for byte, and what Load and
 * Index make of whole, cut, damaged or out-of-range containers. Bytes go round in a loop: Add
 * hands blocks to a writing codec, Saved turns it into a string, and LoadText or Index gives that
 * string to a second codec whose files are then compared. Where a fault of the writer could hide
 * one of the reader, the expected bytes come from ContainerBytes instead. The services under each
 * codec count and refuse allocations, so the tests also bound memory use and follow ownership. A
 * writing codec needs Initialize with its format before files are added; a reading one takes the
 * format from the container.
 */
#include "engine/attachment/container_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/system_services.h"
#include "tests/attachment/container_bytes.h"
#include "tests/support/key_fixture.h"
#include "tests/support/failing_services.h"

namespace velmarix {
namespace {

using test::CompressibleText;
using test::ContainerBytes;
using test::RandomBytes;
using test::StoredFile;

// A codec with its services, freed and deleted as the protocol says.
struct Codec {
    // Refusing the allocation of number refuse (tests/support).
    explicit Codec(int refuse = test::FailingServices::kRefuseNone) : services(refuse) {
        // Reset ties the codec to these services, which is enough for Load and Index. Tests that
        // write call Initialize afterwards, with the same services and the format wanted.
        services.Initialize(0);
        codec->Reset(&services);
    }
    test::FailingServices services;
    ContainerCodec *codec = new ContainerCodec;
    // This body runs before the members are destroyed, so services still exists while FreeFiles
    // gives the blocks back to it. FreeFiles also has to come before the delete, while the codec
    // still holds its files.
    ~Codec() {
        codec->FreeFiles();
        delete codec;
    }
    ContainerCodec *operator->() { return codec; }
};

// Gives the container as a string, so that callers need not free the block Save hands over. The
// bytes are copied before the block goes back, and Free gets the same length that Save reported.
// The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::string Saved(ContainerCodec *codec) {
    uint8_t *out = nullptr;
    int32_t length = 0;
    EXPECT_EQ(codec->Save(&out, &length), kOk);
    std::string bytes(reinterpret_cast<char *>(out), static_cast<size_t>(length));
    WinSystemServices services;
    void *block = out;
    services.Free(&block, length);
    return bytes;
}

// Adds a copy of bytes as a file, the way the attachment encryption does.
StatusCode Add(ContainerCodec *codec, SystemServices *services, const std::string &name,
               const std::string &bytes) {
    // AddFile takes over the block it is given, so the bytes must first be copied into an
    // allocated block; the string's own storage could not be handed over. An empty string copies
    // nothing.
    uint8_t *block = static_cast<uint8_t *>(services->Allocate(static_cast<int32_t>(bytes.size())));
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    FileInfo info;
    // 0x3F is '?', so both codes together are the eight '?' bytes that ContainerBytes::Info
    // writes. Containers from either source can then be compared whole.
    info.code1 = info.code2 = 0x3F3F3F3Fu;
    info.storedLength = static_cast<uint32_t>(bytes.size());
    // On success the block belongs to the codec and must not be touched here again. On a refusal
    // it is still the caller's, and the branch below gives it back with the length it was
    // allocated with.
    const StatusCode status =
        codec->AddFile(&info, block, static_cast<int32_t>(bytes.size()), name.c_str());
    if (status != kOk) {
        void *raw = block;
        services->Free(&raw, static_cast<int32_t>(bytes.size()));
    }
    return status;
}

// Several tests pass a temporary string and read the files after it is gone, so Load has to keep
// its own copies. Index does not, and its callers keep the bytes in a named string.
StatusCode LoadText(Codec &c, const std::string &bytes) {
    return c->Load(reinterpret_cast<const uint8_t *>(bytes.data()),
                   static_cast<int32_t>(bytes.size()));
}

// Call it only with an index below GetFileCount. A refused index leaves data null and length at
// -1, from which no string can be built.
std::string FileText(ContainerCodec *codec, int32_t index) {
    uint8_t *data = nullptr;
    int32_t length = -1;
    EXPECT_EQ(codec->GetFile(index, &data, &length), kOk);
    return std::string(reinterpret_cast<char *>(data), static_cast<size_t>(length));
}
std::string FileText(Codec &c, int32_t index) { return FileText(c.codec, index); }

// The fixed parts add up to 88: magic 8, format 4, user name 64, recipients length 4, file count 4
// and end marker 4. The last three are zero here, which gives the 12 zero bytes at the end.
TEST(ContainerCodecSave, EmptyCodecIsExactly88Bytes) {
    Codec c;
    c->Initialize(&c.services, 1);
    c->SetRecipients("");
    c->SetUserName("u");
    std::string expected = std::string("VELM-200") + std::string("\0\0\0\1", 4) + "u" +
                           std::string(63, '\0') + std::string(12, '\0');
    EXPECT_EQ(Saved(c.codec), expected);
}

// With one byte of recipients the FileInfo starts at 84 + 1 = 85. It takes 48 bytes, the name
// length 4, "a.txt" 5, the data 3 and the end marker 4, so 85 + 64 = 149.
TEST(ContainerCodecSave, OneSmallFileIs149BytesLaidOutByField) {
    Codec c;
    c->Initialize(&c.services, 1);
    c->SetRecipients("r");
    c->SetUserName("u");
    ASSERT_EQ(Add(c.codec, &c.services, "a.txt", "xyz"), kOk);
    const std::string bytes = Saved(c.codec);
    const std::string expected =
        ContainerBytes::Make(1, "u", "r", {StoredFile{"a.txt", "xyz"}}).Text();
    ASSERT_EQ(bytes.size(), 149u);
    EXPECT_EQ(bytes, expected);
    const size_t info = 85;
    EXPECT_EQ(bytes.substr(info + 40, 4), std::string("\0\0\0\3", 4));
    EXPECT_EQ(bytes.substr(info + 24, 8), "????????");
}

// Every field gets a value of its own, so two fields swapped or written in the wrong byte order
// would show. The record is filled by hand because Add sets only the codes and the stored length.
TEST(ContainerCodecSave, FileInfoFieldsLandAtTheirOffsetsBigEndian) {
    Codec c;
    c->Initialize(&c.services, 1);
    uint8_t *block = static_cast<uint8_t *>(c.services.Allocate(1));
    block[0] = 'z';
    FileInfo info;
    info.reserved1 = 0x0102;
    info.reserved2 = 0x0304;
    info.reserved3 = 0x0506;
    info.reserved4 = 0x0708090A;
    info.reserved5 = 0x0B0C;
    info.reserved6 = 0x0D0E;
    info.reserved7 = 0x0F10;
    info.reserved8 = 0x11121314;
    info.code1 = 0x41424344;
    info.code2 = 0x45464748;
    info.reserved9 = 0x191A1B1C;
    info.reserved10 = 0x1D1E1F20;
    info.storedLength = 1;
    info.reserved11 = 0x25262728;
    ASSERT_EQ(c->AddFile(&info, block, 1, "n"), kOk);
    // Without recipients the first FileInfo starts at 84, after the 80 bytes up to the recipients
    // length and the 4 of the file count.
    const std::string packed = Saved(c.codec).substr(84, 48);
    // The zero pairs at offsets 6 and 18 are gaps that follow a 16-bit field and belong to no
    // field. The length 48 is given because the literal holds zero bytes, where a plain C string
    // would end. "ABCDEFGH" is a literal apart, since its letters A to F would otherwise be read
    // as more digits of \x14.
    const std::string expected(
        "\x01\x02\x03\x04\x05\x06\0\0\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"
        "\x0F\x10\0\0\x11\x12\x13\x14"
        "ABCDEFGH"
        "\x19\x1A\x1B\x1C\x1D\x1E\x1F\x20\0\0\0\x01\x25\x26\x27\x28",
        48);
    EXPECT_EQ(packed, expected);

    // Loading carries every field back unchanged.
    Codec back;
    ASSERT_EQ(LoadText(back, Saved(c.codec)), kOk);
    EXPECT_EQ(Saved(back.codec), Saved(c.codec));
}

TEST(ContainerCodecRoundTrip, BothFormatsGiveBackTheFilesInOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"report.txt", CompressibleText(50000)},
        {"image.bin", RandomBytes(7, 3000)},
        {"one", "1"},
        {"report.txt", CompressibleText(10)}};
    // Only format 2 compresses. The other numbers store the files as they are, and the number
    // itself must come back unchanged, 5 included. Two files share the name "report.txt": repeated
    // names are kept as separate entries, told apart by their index.
    for (int32_t format : {0, 1, 2, 5}) {
        SCOPED_TRACE(format);
        Codec writer;
        writer->Initialize(&writer.services, format);
        writer->SetRecipients("to@example.test");
        writer->SetUserName("dupont");
        for (const auto &f : files)
            ASSERT_EQ(Add(writer.codec, &writer.services, f.first, f.second), kOk);
        const std::string bytes = Saved(writer.codec);

        Codec reader;
        ASSERT_EQ(LoadText(reader, bytes), kOk);
        EXPECT_EQ(reader->Format(), format);
        EXPECT_STREQ(reader->Recipients(), "to@example.test");
        char user[64];
        reader->GetUserName(user);
        EXPECT_STREQ(user, "dupont");
        ASSERT_EQ(reader->GetFileCount(), static_cast<int32_t>(files.size()));
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_STREQ(reader->GetFileName(static_cast<int32_t>(i)), files[i].first.c_str());
            EXPECT_EQ(FileText(reader, static_cast<int32_t>(i)), files[i].second);
        }
        if (format == 2) {
            // The files hold 53011 bytes together, so a container under 30000 is only possible if
            // the 50000 bytes of text were compressed; random bytes do not shrink.
            EXPECT_LT(bytes.size(), 30000u) << "the compressible file is stored compressed";
        } else {
            // The first file's data starts after the 84 fixed bytes, 15 of recipients, 52 for the
            // FileInfo and name length, and 10 for "report.txt", which is offset 161.
            EXPECT_EQ(bytes.substr(84 + 15 + 52 + 10, 50000), files[0].second);
        }
    }
}

// AddFile writes back into the record passed to it: 20000 goes in as the plain size and the
// compressed size comes out. A caller must not take storedLength for the plain length after the
// call.
TEST(ContainerCodecAddFile, CompressedStoredLengthIsTheCompressedSizeInTheCallersRecord) {
    Codec c;
    c->Initialize(&c.services, 2);
    const std::string text = CompressibleText(20000);
    uint8_t *block = static_cast<uint8_t *>(c.services.Allocate(20000));
    std::memcpy(block, text.data(), text.size());
    FileInfo info;
    info.storedLength = 20000;
    ASSERT_EQ(c->AddFile(&info, block, 20000, "t"), kOk);
    EXPECT_LT(info.storedLength, 20000u);
    uint8_t *data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(c->GetFile(0, &data, &length), kOk);
    EXPECT_EQ(static_cast<uint32_t>(length), info.storedLength);
}

// The magic is 8 bytes long, so 64 is the last offset at which it lies wholly within the first 72
// bytes; at 65 it would end at byte 73. Bytes without a magic are not an error: the load answers
// kOk with no files.
TEST(ContainerCodecLoad, MagicIsLookedForInTheFirst72BytesOnly) {
    const std::string container = ContainerBytes::Make(1, "u", "", {StoredFile{"a", "abc"}}).Text();
    struct Case {
        size_t offset;
        int32_t files;
    } cases[] = {{0, 1}, {1, 1}, {64, 1}, {65, 0}, {100, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.offset);
        Codec c;
        EXPECT_EQ(LoadText(c, std::string(k.offset, 'x') + container), kOk);
        EXPECT_EQ(c->GetFileCount(), k.files);
    }
    // 72 bytes or fewer are not searched, whatever they hold.
    Codec c;
    EXPECT_EQ(LoadText(c, container.substr(0, 72)), kOk);
    EXPECT_EQ(c->GetFileCount(), 0);
}

// The container is complete in both rounds and differs only in the recipients length. At 10000 the
// load still answers kOk, so a caller can tell only from the file count that nothing was taken.
// SetRecipients draws the same line, between 9999 and 10000.
TEST(ContainerCodecLoad, RecipientsOf10000OrMoreLoadNoFiles) {
    for (size_t length : {9999u, 10000u}) {
        SCOPED_TRACE(length);
        Codec c;
        const std::string bytes =
            ContainerBytes::Make(1, "u", std::string(length, 'r'), {StoredFile{"a", "abc"}}).Text();
        EXPECT_EQ(LoadText(c, bytes), kOk);
        EXPECT_EQ(c->GetFileCount(), length < 10000 ? 1 : 0);
        if (length < 10000) {
            EXPECT_EQ(std::strlen(c->Recipients()), length);
        }
    }
}

TEST(ContainerCodecLoad, DamagedStreamFailsTheLoadButLaterFilesStillExpand) {
    Codec writer;
    writer->Initialize(&writer.services, 2);
    ASSERT_EQ(Add(writer.codec, &writer.services, "bad", CompressibleText(5000)), kOk);
    ASSERT_EQ(Add(writer.codec, &writer.services, "good", CompressibleText(7000)), kOk);
    std::string bytes = Saved(writer.codec);
    // Cut the first stream's end marker and tail: the decompressor refuses it.
    const size_t dataStart = 84 + 52 + 3;
    // The writer still holds the compressed stream, so GetFile on it gives the stored length.
    // Without that length the end of the first stream could not be found in the saved bytes.
    uint8_t *stored = nullptr;
    int32_t storedLength = 0;
    ASSERT_EQ(writer->GetFile(0, &stored, &storedLength), kOk);
    for (int32_t i = storedLength - 8; i < storedLength; ++i)
        bytes[dataStart + static_cast<size_t>(i)] = '\xFF';

    Codec reader;
    EXPECT_EQ(LoadText(reader, bytes), kCompressFailed);
    ASSERT_EQ(reader->GetFileCount(), 2);
    // The file that failed keeps its place and its stored bytes, still compressed, so the indexes
    // of later files do not move. After kCompressFailed a caller cannot tell from the count which
    // file is unexpanded.
    EXPECT_EQ(FileText(reader, 0), bytes.substr(dataStart, static_cast<size_t>(storedLength)));
    EXPECT_EQ(FileText(reader, 1), CompressibleText(7000));
}

// The two sizes lie on either side of the limit, which applies to the expanded size of a file; the
// stored stream of zeros is tiny in both rounds. Past the limit the file stays listed but holds
// its compressed bytes, hence the small length.
TEST(ContainerCodecLoad, DecompressedLimitIs32000000Bytes) {
    for (int32_t size : {kDecompressedLimit, kDecompressedLimit + 1}) {
        SCOPED_TRACE(size);
        Codec writer;
        writer->Initialize(&writer.services, 2);
        ASSERT_EQ(Add(writer.codec, &writer.services, "zeros",
                      std::string(static_cast<size_t>(size), '\0')),
                  kOk);
        Codec reader;
        const StatusCode status = LoadText(reader, Saved(writer.codec));
        ASSERT_EQ(reader->GetFileCount(), 1);
        uint8_t *data = nullptr;
        int32_t length = 0;
        reader->GetFile(0, &data, &length);
        if (size == kDecompressedLimit) {
            EXPECT_EQ(status, kOk);
            EXPECT_EQ(length, size);
        } else {
            EXPECT_EQ(status, kCompressFailed);
            EXPECT_LT(length, 1000000) << "the file stays as stored";
        }
    }
}

// Index reads the same containers as Load, file by file through
// ExpandFile, without a copy of any file: the bytes of a stored file are
// read where they lie, those of a compressed one from one scratch block.
TEST(ContainerCodecIndex, GivesTheFilesLoadGivesOneAtATime) {
    std::string damaged;
    {
        Codec writer;
        writer->Initialize(&writer.services, 2);
        ASSERT_EQ(Add(writer.codec, &writer.services, "bad", CompressibleText(5000)), kOk);
        ASSERT_EQ(Add(writer.codec, &writer.services, "good", CompressibleText(7000)), kOk);
        damaged = Saved(writer.codec);
        // Offset 84 + 52 + 3 is where the data of "bad" starts, so this breaks its stream from the
        // eleventh byte on and leaves the headers whole. Index must accept such a container and
        // let ExpandFile report the damage.
        damaged[84 + 52 + 3 + 10] = '\xFF';
        damaged[84 + 52 + 3 + 11] = '\xFF';
    }
    const std::vector<StoredFile> files = {
        {"one.txt", CompressibleText(3000)}, {"empty", ""}, {"two.bin", RandomBytes(5, 900)}};
    std::string compressed;
    {
        Codec writer;
        writer->Initialize(&writer.services, 2);
        for (const StoredFile &f : files)
            ASSERT_EQ(Add(writer.codec, &writer.services, f.name, f.data), kOk);
        compressed = Saved(writer.codec);
    }
    // The last case is cut at 150. The data of "one.txt" starts at 84 + 52 + 7 = 143, so only 7 of
    // its 3000 bytes are present and both ways of reading must answer kShortSourceRead.
    const std::string cases[] = {ContainerBytes::Make(1, "u", "to", files).Text(), compressed,
                                 damaged, ContainerBytes::Make(1, "u", "", {}).Text(),
                                 ContainerBytes::Make(1, "u", "", files).Text().substr(0, 150)};
    for (const std::string &bytes : cases) {
        Codec loaded, indexed;
        const StatusCode loadStatus = LoadText(loaded, bytes);
        const StatusCode indexStatus = indexed->Index(
            reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(indexed->GetFileCount(),
                  loadStatus == kShortSourceRead ? 0 : loaded->GetFileCount());
        if (loadStatus == kShortSourceRead) {
            EXPECT_EQ(indexStatus, kShortSourceRead);
            continue;
        }
        EXPECT_EQ(indexStatus, kOk) << "Index expands nothing";
        // Taken after Index and before the first ExpandFile, so that growth by the end of the loop
        // can come only from expanding files.
        const int64_t allocatedByIndex = indexed.services.Total();
        StatusCode first = kOk;
        for (int32_t i = 0; i < indexed->GetFileCount(); ++i) {
            SCOPED_TRACE(indexed->GetFileName(i));
            EXPECT_STREQ(indexed->GetFileName(i), loaded->GetFileName(i));
            const uint8_t *data = nullptr;
            int32_t length = -1;
            const StatusCode status = indexed->ExpandFile(i, &data, &length);
            if (status != kOk) {
                // Load gives one status for the whole container where ExpandFile gives one per
                // file. The first failure is kept to be compared with Load's answer, and the loop
                // goes on, since files after a damaged one must still expand.
                if (first == kOk) first = status;
                continue;
            }
            // The comparison has to happen before the next ExpandFile call, because compressed
            // files are expanded into a shared scratch block and data may not outlive that call.
            EXPECT_EQ(
                std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length)),
                FileText(loaded, i));
            // A stored file's data must point into the container itself. Empty files are left out,
            // as they have no byte there to point to.
            if (indexed->Format() != kContainerFormatCompressed && length > 0) {
                EXPECT_GE(data, reinterpret_cast<const uint8_t *>(bytes.data()));
                EXPECT_LT(data, reinterpret_cast<const uint8_t *>(bytes.data() + bytes.size()));
            }
        }
        EXPECT_EQ(first, loadStatus);
        if (indexed->Format() != kContainerFormatCompressed) {
            EXPECT_EQ(indexed.services.Total(), allocatedByIndex) << "no file is copied";
        }
    }
    // A codec that has read nothing has no file 0, and ExpandFile must refuse the index instead of
    // reading an empty slot.
    Codec none;
    const uint8_t *data = nullptr;
    int32_t length = 0;
    EXPECT_EQ(none->ExpandFile(0, &data, &length), kGeneralFailure);
}

// The 1000 texts run from 200 to 1199 bytes, 699500 in total. A scratch block of 1 MiB for each
// would bring the total to 1000 MiB, so the 8 MiB bound holds only if the block is shared between
// files.
TEST(ContainerCodecLoad, ManySmallCompressedFilesNeedNoLargeScratchPerFile) {
    Codec writer;
    writer->Initialize(&writer.services, 2);
    for (int i = 0; i < kContainerMaxFiles; ++i) {
        ASSERT_EQ(
            Add(writer.codec, &writer.services, "f" + std::to_string(i), CompressibleText(200 + i)),
            kOk);
    }
    const std::string bytes = Saved(writer.codec);
    Codec reader;
    ASSERT_EQ(LoadText(reader, bytes), kOk);
    ASSERT_EQ(reader->GetFileCount(), kContainerMaxFiles);
    EXPECT_EQ(FileText(reader, 999), CompressibleText(1199));
    EXPECT_LE(reader.services.Largest(), 1 << 20);
    EXPECT_LT(reader.services.Total(), 8 << 20);
}

TEST(ContainerCodecLoad, FilesThatFillTheScratchBlockAndFilesAfterThemExpandWhole) {
    // A file that fills most of the scratch block takes the block over; the
    // files after it need a new one. Every file must still come back whole.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"zeros", std::string(1000000, '\0')},      {"small", CompressibleText(300)},
        {"text", CompressibleText(700000)},         {"noise", RandomBytes(3, 300000)},
        {"zeros again", std::string(2100000, 'z')}, {"last", "1"}};
    Codec writer;
    writer->Initialize(&writer.services, 2);
    for (const auto &f : files)
        ASSERT_EQ(Add(writer.codec, &writer.services, f.first, f.second), kOk);
    Codec reader;
    ASSERT_EQ(LoadText(reader, Saved(writer.codec)), kOk);
    ASSERT_EQ(reader->GetFileCount(), static_cast<int32_t>(files.size()));
    // The files are compared only once the whole load is over. If a block already taken over by
    // one file were used again as scratch, the earlier file would show the later one's bytes here.
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(FileText(reader, static_cast<int32_t>(i)), files[i].second) << files[i].first;
    }
}

// A long stream is measured before it is expanded, so that its scratch
// block is near the file's size, whatever the stream's rate: text, noise,
// runs. A stream whose start expands less than the rest (noise, then a
// run) is measured short and must still come back whole.
TEST(ContainerCodecIndex, ScratchBlockOfALongStreamIsNearTheFileSize) {
    struct Case {
        const char *what;
        std::string bytes;
        bool uniform;  // the whole stream expands at its start's rate
    };
    const Case cases[] = {
        {"text", CompressibleText(3000000), true},
        {"noise", RandomBytes(9, 1000000), true},
        {"a run", std::string(5000000, 'r'), true},
        {"noise, then a run", RandomBytes(4, 300000) + std::string(2000000, '\0'), false},
        {"a run, then noise", std::string(2000000, 'x') + RandomBytes(6, 700000), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Codec writer;
        writer->Initialize(&writer.services, 2);
        ASSERT_EQ(Add(writer.codec, &writer.services, "f", c.bytes), kOk);
        // Index reads the container where it lies, so it needs a named string that lives until the
        // last ExpandFile; a temporary would be gone by then.
        const std::string container = Saved(writer.codec);
        Codec indexed;
        ASSERT_EQ(indexed->Index(reinterpret_cast<const uint8_t *>(container.data()),
                                 static_cast<int32_t>(container.size())),
                  kOk);
        const uint8_t *data = nullptr;
        int32_t length = 0;
        ASSERT_EQ(indexed->ExpandFile(0, &data, &length), kOk);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(data),
                                static_cast<size_t>(length)) == c.bytes);
        // The bound allows a quarter more than the file plus 256 KiB: 4012144 bytes for the
        // 3000000 of text. Mixed streams are exempt, since their start misjudges the rest in one
        // direction or the other; only their content is checked.
        if (c.uniform) {
            EXPECT_LE(indexed.services.Largest(),
                      static_cast<int64_t>(c.bytes.size() + c.bytes.size() / 4 + (256 << 10)));
        }
    }
}

// With one file, 1 is the first index past the end. The outputs start at recognisable values, an
// address of the test's own and 77, to show that a refusal writes to neither.
TEST(ContainerCodecLoad, GetFileRefusesIndexesOutsideTheFiles) {
    Codec c;
    ASSERT_EQ(LoadText(c, ContainerBytes::Make(1, "u", "", {StoredFile{"a", "abc"}}).Text()), kOk);
    uint8_t *data = reinterpret_cast<uint8_t *>(&c);
    int32_t length = 77;
    EXPECT_EQ(c->GetFile(1, &data, &length), kGeneralFailure);
    EXPECT_EQ(c->GetFile(-1, &data, &length), kGeneralFailure);
    EXPECT_EQ(data, reinterpret_cast<uint8_t *>(&c));
    EXPECT_EQ(length, 77);
}

// An empty file keeps its place in the count and the order, and GetFile answers kOk with a null
// pointer and length 0. Callers must go by the length before they use the pointer. The outputs
// start at other values so that the test sees them written.
TEST(ContainerCodecLoad, EmptyFilesAmongOthersLoadWithoutData) {
    Codec c;
    ASSERT_EQ(LoadText(c, ContainerBytes::Make(
                              1, "u", "",
                              {StoredFile{"a", "abc"}, StoredFile{"e", ""}, StoredFile{"c", "xy"}})
                              .Text()),
              kOk);
    ASSERT_EQ(c->GetFileCount(), 3);
    uint8_t *data = reinterpret_cast<uint8_t *>(&c);
    int32_t length = -1;
    ASSERT_EQ(c->GetFile(1, &data, &length), kOk);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(FileText(c, 2), "xy");
}

// A container cut anywhere before its end marker is malformed: -23 and no
// files, never files padded with spaces. Cutting only the end marker is
// harmless: it is not read.
TEST(ContainerCodecLoad, ContainerCutAtEveryFieldIsRefused) {
    for (int32_t format : {1, 2}) {
        Codec writer;
        writer->Initialize(&writer.services, format);
        writer->SetRecipients("to");
        ASSERT_EQ(Add(writer.codec, &writer.services, "first.txt", CompressibleText(300)), kOk);
        ASSERT_EQ(Add(writer.codec, &writer.services, "second.txt", RandomBytes(3, 100)), kOk);
        const std::string bytes = Saved(writer.codec);
        // The cuts start at 73 because up to 72 bytes are not searched for the magic and would
        // answer kOk with no files. From there every length is tried, so cuts within a field are
        // covered as well as those between fields.
        for (size_t cut = 73; cut < bytes.size(); ++cut) {
            Codec reader;
            const StatusCode status = LoadText(reader, bytes.substr(0, cut));
            // The last four bytes are the end marker. Once a cut spares what comes before them,
            // both files are complete.
            if (cut >= bytes.size() - 4) {
                EXPECT_EQ(status, kOk) << cut;
                EXPECT_EQ(reader->GetFileCount(), 2) << cut;
            } else {
                ASSERT_EQ(status, kShortSourceRead) << "format " << format << " cut at " << cut;
                ASSERT_EQ(reader->GetFileCount(), 0) << cut;
            }
        }
    }
}

TEST(ContainerCodecLoad, OutOfRangeCountsAndLengthsAreMalformed) {
    // One file is present whatever count is announced. With 2, the reader finds only the 4 bytes
    // of the end marker where a 48-byte FileInfo should start.
    auto withCount = [](uint32_t count) {
        ContainerBytes c;
        c.Raw("VELM-200")
            .Word(1)
            .UserName("u")
            .Word(0)
            .Word(count)
            .File(StoredFile{"a", "abc"})
            .Word(0);
        return c.Text();
    };
    // "aabc" is the name "a" followed by the data "abc", so 1 would be the right name length. The
    // value 2^31 - 1 still fits a signed 32-bit number but overflows one as soon as a position is
    // added to it.
    auto withNameLength = [](uint32_t nameLength) {
        ContainerBytes c;
        c.Raw("VELM-200")
            .Word(1)
            .UserName("u")
            .Word(0)
            .Word(1)
            .Info(3)
            .Word(nameLength)
            .Raw("aabc")
            .Word(0);
        return c.Text();
    };
    // The value passes through a 64-bit storedLength, so 0xFFFFFFFF stays positive and is written
    // as given, not replaced by the size of the data. A length of 9 is too long because only 7
    // bytes follow the name: 3 of data and the end marker.
    auto withStored = [](uint32_t stored) {
        return ContainerBytes::Make(1, "u", "", {StoredFile{"a", "abc", stored}}).Text();
    };
    const struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"count 1001", withCount(1001)},
        {"count -1", withCount(0xFFFFFFFFu)},
        {"count 2^31", withCount(0x80000000u)},
        {"count 2, one present", withCount(2)},
        {"name length past the end", withNameLength(1000)},
        {"name length 2^31 - 1", withNameLength(0x7FFFFFFFu)},
        {"name length -1", withNameLength(0xFFFFFFFFu)},
        {"stored length past the end", withStored(9)},
        {"stored length 2^31", withStored(0x80000000u)},
        {"stored length -1", withStored(0xFFFFFFFFu)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Codec c;
        EXPECT_EQ(LoadText(c, k.bytes), kShortSourceRead);
        EXPECT_EQ(c->GetFileCount(), 0);
        // A bad length must be refused before a block of that size is asked for. The bound shows
        // that no allocation followed the announced number.
        EXPECT_LT(c.services.Largest(), 1000);
    }
    Codec c;
    EXPECT_EQ(LoadText(c, withCount(1000)), kShortSourceRead) << "1000 announced, one present";
}

// In format 1 a stored length of 0 is a valid empty file. In format 2 even an empty file needs a
// stream, so no bytes at all count as damage, and the file stays listed as it does for other
// damaged streams.
TEST(ContainerCodecLoad, EmptyCompressedStreamIsDamaged) {
    Codec c;
    EXPECT_EQ(LoadText(c, ContainerBytes::Make(2, "u", "", {StoredFile{"e", ""}}).Text()),
              kCompressFailed);
    EXPECT_EQ(c->GetFileCount(), 1);
}

// Fails each allocation of a load in turn: the outcome is either the whole
// load or -7 with no files held, and nothing leaks.
TEST(ContainerCodecLoad, EveryAllocationFailureAnswersMinus7WithNoFiles) {
    for (int32_t format : {1, 2}) {
        Codec writer;
        writer->Initialize(&writer.services, format);
        ASSERT_EQ(Add(writer.codec, &writer.services, "a", CompressibleText(400)), kOk);
        ASSERT_EQ(Add(writer.codec, &writer.services, "b", RandomBytes(5, 50)), kOk);
        ASSERT_EQ(Add(writer.codec, &writer.services, "c", "c"), kOk);
        const std::string bytes = Saved(writer.codec);
        // The codec is made and deleted inside the callback, so its blocks are back with the
        // services when a round ends. The checks are EXPECTs because an ASSERT would return early
        // and skip FreeFiles and the delete.
        test::EachAllocationRefused([&](test::FailingServices &services) {
            auto *reader = new ContainerCodec;
            reader->Reset(&services);
            const StatusCode status = reader->Load(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                   static_cast<int32_t>(bytes.size()));
            // A round in which nothing was refused must load completely, which keeps a load that
            // fails for some other reason from passing.
            if (!services.Refused()) {
                EXPECT_EQ(status, kOk);
                EXPECT_EQ(reader->GetFileCount(), 3);
                EXPECT_EQ(FileText(reader, 0), CompressibleText(400));
            } else {
                EXPECT_EQ(status, kNoMemory) << "format " << format;
                EXPECT_EQ(reader->GetFileCount(), 0);
            }
            reader->FreeFiles();
            delete reader;
        });
    }
}

// Fails each allocation of adding a file in turn (the compressed copy, the
// name block): -7, the caller keeps its block, and nothing leaks.
TEST(ContainerCodecAdd, EveryAllocationFailureAnswersMinus7AndKeepsNothing) {
    for (int32_t format : {1, 2}) {
        test::EachAllocationRefused([&](test::FailingServices &services) {
            auto *writer = new ContainerCodec;
            writer->Initialize(&services, format);
            // The caller's block comes from services that refuse nothing.
            WinSystemServices caller;
            // When AddFile fails, Add gives the block back to caller, the services it came from.
            // Had the codec freed it too, the block would be freed twice.
            const StatusCode status = Add(writer, &caller, "a.txt", CompressibleText(400));
            EXPECT_EQ(status, services.Refused() ? kNoMemory : kOk) << "format " << format;
            EXPECT_EQ(writer->GetFileCount(), services.Refused() ? 0 : 1);
            writer->FreeFiles();
            delete writer;
        });
    }
}

// A refused value leaves the previous one in place, which is why the 63 'u' and the 9999 'r' are
// read back after the longer strings. Both limits leave one byte for the terminating zero, in 64
// and 10000.
TEST(ContainerCodecLimits, FieldsAndSlotsRefuseWhatDoesNotFit) {
    Codec c;
    c->Initialize(&c.services, 1);
    EXPECT_EQ(c->SetUserName(std::string(63, 'u').c_str()), kOk);
    EXPECT_EQ(c->SetUserName(std::string(64, 'v').c_str()), kGeneralFailure);
    char user[64];
    c->GetUserName(user);
    EXPECT_EQ(std::string(user), std::string(63, 'u'));
    EXPECT_EQ(c->SetRecipients(std::string(9999, 'r').c_str()), kOk);
    EXPECT_EQ(c->SetRecipients(std::string(10000, 's').c_str()), kGeneralFailure);
    EXPECT_EQ(std::strlen(c->Recipients()), 9999u);

    for (int i = 0; i < kContainerMaxFiles; ++i)
        ASSERT_EQ(Add(c.codec, &c.services, "f", "x"), kOk);
    EXPECT_EQ(Add(c.codec, &c.services, "f", "x"), kGeneralFailure);
    EXPECT_EQ(c->GetFileCount(), kContainerMaxFiles);
}

// Sizes are added in 64 bits: a compression bound or a container total
// beyond 32 bits answers -7 and touches no data.
TEST(ContainerCodecLimits, SizesBeyond32BitsAnswerMinus7) {
    // One byte is passed off as 1 GiB. The sizes must be judged from the length alone, as reading
    // the data would run past the array.
    static uint8_t unread[1];
    {
        Codec c;
        c->Initialize(&c.services, 2);
        FileInfo info;
        EXPECT_EQ(c->AddFile(&info, unread, 0x40000000, "big"), kNoMemory);
        EXPECT_EQ(c->GetFileCount(), 0);
    }
    Codec c;
    c->Initialize(&c.services, 1);
    // The array was never allocated by these services, so they are told of it before the codec,
    // which will hold it as a file's block, can give it back.
    c.services.Borrow(unread);
    FileInfo info;
    info.storedLength = 0x40000000;
    // Each file fits alone, since format 1 stores it as it is and needs no compression bound. Two
    // make 0x80000000 bytes, one more than a signed 32-bit length can hold, so the failure comes
    // only in Save.
    ASSERT_EQ(c->AddFile(&info, unread, 0x40000000, "big"), kOk);
    ASSERT_EQ(c->AddFile(&info, unread, 0x40000000, "big"), kOk);
    // Both outputs start at other values to show that a failed Save clears them: null and 0, never
    // a stale pointer that a caller might free.
    uint8_t *out = reinterpret_cast<uint8_t *>(&c);
    int32_t length = 5;
    EXPECT_EQ(c->Save(&out, &length), kNoMemory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
}

TEST(ContainerCodecSave, OutputBlockThatCannotBeHadAnswersMinus7) {
    // No file is added first, because AddFile allocates as well and would meet the refusal in
    // place of Save.
    Codec c(1);  // the first allocation is Save's block
    c->Initialize(&c.services, 1);
    uint8_t *out = nullptr;
    int32_t length = 0;
    EXPECT_EQ(c->Save(&out, &length), kNoMemory);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace velmarix
