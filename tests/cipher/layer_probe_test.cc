// The layer probe: both headers of a two-layer block read without
// deciphering its data, what it says when a key file is missing or
// unreadable, and that it writes nothing.
#include "engine/cipher/layer_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/cipher/crypt_cores.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"
#include "tests/cipher/message_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::KeyFolder;

// The name is cut by the header's own nameLength, so the result does not depend on a terminating
// zero after it.
std::string NameOf(const ProbedLayer &layer) {
    return std::string(layer.header.name, static_cast<size_t>(layer.header.nameLength));
}

// Each test starts from one sealed block made in SetUp: the data under a layer of the Master key,
// and that layer under one of dupont's key. The tests then probe the block, or a changed copy,
// while the key folder is whole, damaged or left out.
class LayerProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_.WritePair("dupont", kYear);
        // Both headers are read before enciphering, because enciphering moves the key files on. A
        // layer carries the position it started at and a count already raised by one, so the tests
        // compare with the saved position and with messageCount + 1.
        master_ = keys_.Header("Master", kYear);
        user_ = keys_.Header("dupont", kYear);
        const Bytes data = test::SeededBytes(5, kDataLength);
        uint8_t *block = nullptr;
        int32_t length = 0;
        // A fatal failure here makes gtest skip the test body, so no test probes an empty sealed_.
        ASSERT_EQ(crypterbinaireMem2(data.data(), kDataLength, &block, &length, "dupont",
                                     keys_.Path().c_str(), 0),
                  kOk);
        // The block is copied before it goes back to the services, so the tests own plain bytes
        // they can cut and change.
        sealed_.assign(block, block + length);
        WinSystemServices services;
        void *raw = block;
        services.Free(&raw, length);
    }

    // The folder is passed on as given, null included, so that a test can probe without a key
    // folder.
    LayerProbe Probe(const Bytes &bytes, const char *folder) const {
        LayerProbe probe;
        ProbeLayers(bytes.data(), static_cast<int64_t>(bytes.size()), folder, &probe);
        return probe;
    }
    LayerProbe Probe(const Bytes &bytes) const { return Probe(bytes, keys_.Path().c_str()); }

    static constexpr int32_t kYear = 2026;
    static constexpr int32_t kDataLength = 1000;
    // Members are built in the order declared, so clock_ is in place before keys_ and before SetUp
    // enciphers. crypterbinaireMem2 is given no year, yet the layers must come out with kYear.
    test::FixedYear clock_{kYear};
    KeyFolder keys_;
    KeyHeader master_{}, user_{};
    Bytes sealed_;
};

TEST_F(LayerProbeTest, BothHeadersOutsideInAndNothingWritten) {
    const auto before = keys_.Snapshot();
    const Bytes given = sealed_;
    const LayerProbe probe = Probe(sealed_);
    ASSERT_EQ(probe.end, ProbeEnd::kBothLayers);
    ASSERT_EQ(probe.count, 2);
    const ProbedLayer &outer = probe.layers[0], &inner = probe.layers[1];
    EXPECT_EQ(NameOf(outer), "dupont");
    EXPECT_EQ(outer.header.year, kYear);
    EXPECT_EQ(outer.header.version, 1);
    EXPECT_EQ(outer.header.position, user_.position);
    EXPECT_EQ(outer.header.messageCount, user_.messageCount + 1);
    // The outer layer's data is the whole inner layer, its header included.
    EXPECT_EQ(outer.dataLength, kDataLength + kKeyHeaderSize);
    EXPECT_EQ(outer.keyPresent, 1);
    // The inner header is the master key file's, as the layer was made.
    EXPECT_EQ(NameOf(inner), "Master");
    EXPECT_EQ(inner.header.year, kYear);
    EXPECT_EQ(inner.header.position, master_.position);
    EXPECT_EQ(inner.header.messageCount, master_.messageCount + 1);
    EXPECT_EQ(inner.header.keyLength, master_.keyLength);
    EXPECT_EQ(inner.dataLength, kDataLength);
    EXPECT_EQ(inner.keyPresent, 1);
    EXPECT_EQ(keys_.Snapshot(), before);
    EXPECT_EQ(sealed_, given);
}

TEST_F(LayerProbeTest, WithoutKeyFolderOnlyTheOuterHeader) {
    // A null folder and an empty one must give the same answer. keyPresent is then -1, which keeps
    // "not looked for" apart from the 0 of a key file that was looked for and not found.
    for (const char *folder : {static_cast<const char *>(nullptr), ""}) {
        const LayerProbe probe = Probe(sealed_, folder);
        EXPECT_EQ(probe.end, ProbeEnd::kNoKeyFolder);
        ASSERT_EQ(probe.count, 1);
        EXPECT_EQ(NameOf(probe.layers[0]), "dupont");
        EXPECT_EQ(probe.layers[0].keyPresent, -1);
    }
}

TEST_F(LayerProbeTest, WhereTheWalkStops) {
    // Fewer bytes than a header: no layer at all.
    EXPECT_EQ(Probe(Bytes(sealed_.begin(), sealed_.begin() + kKeyHeaderSize - 1)).count, 0);
    EXPECT_EQ(Probe(Bytes(sealed_.begin(), sealed_.begin() + kKeyHeaderSize - 1)).end,
              ProbeEnd::kShort);
    // A key folder the services cannot hold.
    const std::string longFolder(kKeyFolderBufferSize + 10, 'k');
    EXPECT_EQ(Probe(sealed_, longFolder.c_str()).end, ProbeEnd::kFolderTooLong);
    // The block holds a whole header, yet no layer is reported: a folder that is too long ends the
    // probe before anything is counted.
    EXPECT_EQ(Probe(sealed_, longFolder.c_str()).count, 0);
    // An outer layer that holds no whole inner header.
    const LayerProbe cut = Probe(Bytes(sealed_.begin(), sealed_.begin() + 2 * kKeyHeaderSize - 1));
    EXPECT_EQ(cut.end, ProbeEnd::kNoInnerHeader);
    EXPECT_EQ(cut.count, 1);
    // The outer key file is still reported present, although the data is one byte too short for an
    // inner header.
    EXPECT_EQ(cut.layers[0].keyPresent, 1);
    EXPECT_EQ(cut.layers[0].dataLength, kKeyHeaderSize - 1);
}

TEST_F(LayerProbeTest, MissingKeyFiles) {
    // Only the outer key is needed to read the inner header, so the probe still reaches both
    // layers without the Master file and just marks it absent.
    ASSERT_EQ(std::remove(keys_.KeyPath("Master", kYear).c_str()), 0);
    const LayerProbe innerMissing = Probe(sealed_);
    EXPECT_EQ(innerMissing.end, ProbeEnd::kBothLayers);
    ASSERT_EQ(innerMissing.count, 2);
    EXPECT_EQ(innerMissing.layers[0].keyPresent, 1);
    EXPECT_EQ(innerMissing.layers[1].keyPresent, 0);

    // Without the user key the inner header cannot be deciphered, so the probe stops after one
    // layer. The Master file is gone too by now, but the end reported is the outer key's.
    ASSERT_EQ(std::remove(keys_.KeyPath("dupont", kYear).c_str()), 0);
    const LayerProbe outerMissing = Probe(sealed_);
    EXPECT_EQ(outerMissing.end, ProbeEnd::kOuterKeyMissing);
    ASSERT_EQ(outerMissing.count, 1);
    EXPECT_EQ(outerMissing.layers[0].keyPresent, 0);
}

TEST_F(LayerProbeTest, UnreadableOuterKeyStreamGivesItsStatus) {
    // The user's key file now ends before the key bytes the layer names.
    test::KeyFileFields cut;
    cut.name = "dupont";
    cut.year = kYear;
    // The file keeps a whole header but no key bytes after it. It is therefore found, and
    // keyPresent is 1, while reading its key stream fails.
    cut.writtenKeyBytes = 0;
    ASSERT_EQ(std::remove(keys_.KeyPath("dupont", kYear).c_str()), 0);
    keys_.WriteKey(cut);
    const LayerProbe probe = Probe(sealed_);
    EXPECT_EQ(probe.end, ProbeEnd::kStreamFailed);
    EXPECT_NE(probe.streamStatus, kOk);
    ASSERT_EQ(probe.count, 1);
    EXPECT_EQ(probe.layers[0].keyPresent, 1);
}

TEST_F(LayerProbeTest, VersionIsReportedNotRefused) {
    // A layer header of version 2 (which Decrypt refuses) is still read, so
    // that the caller can say the bytes are no layer of this scheme; the
    // services find no key file for it, as Decrypt would not.
    Bytes changed = sealed_;
    // Byte 3 belongs to the outer header's version, as the value 2 read back below shows.
    changed[3] = 2;
    const LayerProbe probe = Probe(changed);
    ASSERT_EQ(probe.count, 1);
    EXPECT_EQ(probe.layers[0].header.version, 2);
    EXPECT_EQ(probe.layers[0].keyPresent, 0);
    EXPECT_EQ(probe.end, ProbeEnd::kOuterKeyMissing);
}

TEST_F(LayerProbeTest, ArmouredLayerBytesAreTheBlockDecoded) {
    const std::string armoured = "$VELMARIX comment\r\n\r\n" + test::Armour(sealed_) + "-- \n";
    const struct {
        const char *what;
        std::string text;
        StatusCode status;
        Bytes bytes;
    } cases[] = {
        {"a mailed block with text around it", armoured, kOk, sealed_},
        {"a changed symbol", test::DamagedBlock(armoured), kCheckMismatch, {}},
        {"no armoured block", "Bonjour", kBadArmour, {}},
    };
    for (const auto &c : cases) {
        // The string starts out filled, so the failing cases, which expect no bytes, also prove
        // that old content is cleared.
        std::string bytes = "left over";
        EXPECT_EQ(ArmouredLayerBytes(c.text.data(), static_cast<int32_t>(c.text.size()), &bytes),
                  c.status)
            << c.what;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.bytes) << c.what;
    }
}

}  // namespace
}  // namespace velmarix
