/*
 * Checks SHA-1 against known digests, against itself with the input cut in different ways, and one
 * block function against the other. The streaming tests run once for each block function, chosen
 * through ForceBlocks. That choice is shared by the whole process, so whoever forces one must set
 * it back to null before other tests run. Digests are compared as upper-case hex text.
 */
#include "digest/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "digest/hex_text.h"
#include "digest/sha1_internal.h"

namespace velmarix {
namespace {

using sha1_internal::BlockFunction;

// Finishes a copy, so the caller's context is left as it was and could still take more data.
std::string DigestHex(const Sha1Context &done) {
    Sha1Context context = done;
    uint8_t digest[kSha1DigestSize];
    Sha1Final(&context, digest);
    char hex[2 * kSha1DigestSize];
    HexText(digest, sizeof digest, hex);
    return std::string(hex, sizeof hex);
}

std::string Sha1Hex(const std::string &bytes) {
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestHex(context);
}

// Runs each streaming test once per block function: the portable one and,
// where the processor has them, the one on the SHA instructions.
struct BlockPath {
    const char *name;
    // A function that returns the block function, so that the processor is asked when the test
    // runs; null means the function cannot be used here.
    BlockFunction (*get)();
};

// The test framework finds this overload by its name and prints the path's name in failures
// instead of raw bytes.
void PrintTo(const BlockPath &path, std::ostream *out) { *out << path.name; }

BlockFunction Portable() { return sha1_internal::PortableBlocks; }

const BlockPath kPaths[] = {{"Portable", Portable},
                            {"ShaInstructions", sha1_internal::ShaInstructionBlocks}};

class Sha1Test : public ::testing::TestWithParam<BlockPath> {
protected:
    void SetUp() override {
        BlockFunction blocks = GetParam().get();
        // Skipping here also skips the test body. TearDown still runs, and setting null again does
        // no harm.
        if (blocks == nullptr) GTEST_SKIP() << "no SHA instructions on this processor or build";
        sha1_internal::ForceBlocks(blocks);
    }
    void TearDown() override { sha1_internal::ForceBlocks(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(BlockFunctions, Sha1Test, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<BlockPath> &info) {
                             // The framework accepts only letters, digits and underscores in these
                             // names, which both paths keep to.
                             return info.param.name;
                         });

TEST_P(Sha1Test, KnownAnswers) {
    // Four rounds of 256 values make 1024 bytes, exactly 16 blocks, so the padding takes a block
    // of its own.
    std::string allBytes;
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    const struct {
        const char *name;
        std::string input;
        const char *digest;
    } cases[] = {
        {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"fox", "The quick brown fox jumps over the lazy dog",
         "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        {"a million a", std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"every byte value", allBytes, "5B00669C480D5CFFBDFA8BDBA99561160F2D1B77"},
        // Padding boundaries: the length fits after the 0x80 byte up to 55
        // bytes in a block; from 56 on it needs a block of its own.
        {"55", std::string(55, 'a'), "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
        {"56", std::string(56, 'a'), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
        {"63", std::string(63, 'a'), "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5"},
        {"64", std::string(64, 'a'), "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
        {"65", std::string(65, 'a'), "11655326C708D70319BE2610E8A57D9A5B959D3B"},
        {"119", std::string(119, 'a'), "EE971065AAA017E0632A8CA6C77BB3BF8B1DFC56"},
        {"120", std::string(120, 'a'), "F34C1488385346A55709BA056DDD08280DD4C6D6"},
        {"128", std::string(128, 'a'), "AD5B3FDBCB526778C2839D2F151EA753995E26A0"},
    };
    for (const auto &c : cases) EXPECT_EQ(Sha1Hex(c.input), c.digest) << c.name;
}

TEST_P(Sha1Test, SplitUpdatesEqualOneWholeUpdate) {
    // The fixed seed gives the same data in every run, so a failure can be repeated.
    std::mt19937 random(20070101);
    std::string data(1000, '\0');
    for (char &c : data) c = static_cast<char>(random() & 0xFF);
    const std::string whole = Sha1Hex(data);

    // Sizes just below, at and above the 64-byte block, so that pieces end inside a block, fill it
    // exactly or run over into the next. With 999 the last piece is a single byte.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{55}, size_t{63}, size_t{64}, size_t{65},
                         size_t{127}, size_t{999}}) {
        Sha1Context context;
        Sha1Init(&context);
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            Sha1Update(&context, data.data() + at, static_cast<uint32_t>(n));
        }
        EXPECT_EQ(DigestHex(context), whole) << "pieces of " << piece;
    }

    // Uneven pieces, empty updates between them.
    Sha1Context context;
    Sha1Init(&context);
    size_t at = 0;
    while (at < data.size()) {
        // The length may be 0, which adds one more empty update and leaves the position where it
        // was.
        const size_t n = std::min<size_t>(random() % 150, data.size() - at);
        Sha1Update(&context, data.data() + at, static_cast<uint32_t>(n));
        // A null pointer must be accepted when the length is 0, and must not disturb bytes already
        // buffered.
        Sha1Update(&context, nullptr, 0);
        at += n;
    }
    EXPECT_EQ(DigestHex(context), whole);
}

TEST(Sha1CountTest, ByteCountCarriesIntoTheHighWord) {
    Sha1Context context;
    Sha1Init(&context);
    // 0xFFFFFFC0 is 64 below 2^32, so one more block brings the low word to 0 and carries 1 into
    // the high word. This reaches the carry without hashing 4 GiB.
    context.countLow = 0xFFFFFFC0u;  // a whole number of blocks: nothing buffered
    const std::string block(64, 'x');
    Sha1Update(&context, block.data(), 64);
    EXPECT_EQ(context.countLow, 0u);
    EXPECT_EQ(context.countHigh, 1u);

    // The length in the padding includes the high word: a count that
    // differs only there gives another digest.
    Sha1Context low;
    Sha1Init(&low);
    Sha1Update(&low, block.data(), 64);
    Sha1Context high = low;
    // Set after the block was taken in, so both contexts hold the same chaining value and only the
    // length in the padding differs.
    high.countHigh = 1;
    EXPECT_NE(DigestHex(low), DigestHex(high));
}

TEST(Sha1BlocksTest, RunTimeChoicePrefersTheShaInstructions) {
    const BlockFunction fast = sha1_internal::ShaInstructionBlocks();
    EXPECT_EQ(sha1_internal::ActiveBlocks(),
              fast != nullptr ? fast : sha1_internal::PortableBlocks);
    // Forcing the portable function and then passing null shows that null brings back the
    // automatic choice, which the other tests rely on for their clean-up.
    sha1_internal::ForceBlocks(sha1_internal::PortableBlocks);
    EXPECT_EQ(sha1_internal::ActiveBlocks(), sha1_internal::PortableBlocks);
    sha1_internal::ForceBlocks(nullptr);
    EXPECT_EQ(sha1_internal::ActiveBlocks(),
              fast != nullptr ? fast : sha1_internal::PortableBlocks);
}

// The two block functions on arbitrary chaining values, block counts and
// input alignments, and the two streaming paths on random lengths.
TEST(Sha1BlocksTest, ShaInstructionsMatchPortableOnRandomInput) {
    const BlockFunction fast = sha1_internal::ShaInstructionBlocks();
    if (fast == nullptr) GTEST_SKIP() << "no SHA instructions on this processor or build";
    std::mt19937 random(19950417);
    // The largest offset, 15, plus 40 blocks of 64 bytes reaches 2575, within the 2576 bytes made
    // here.
    std::vector<uint8_t> data(16 + 64 * 40);
    for (uint8_t &b : data) b = static_cast<uint8_t>(random());

    for (int trial = 0; trial < 300; ++trial) {
        uint32_t portable[5], vector[5];
        for (uint32_t &word : portable) word = static_cast<uint32_t>(random());
        // Both functions update the chaining value in place, so each needs its own copy of the
        // same start.
        std::copy(portable, portable + 5, vector);
        // Offsets 0 to 15 cover every alignment to 16 bytes, and a count of 0 must leave the
        // chaining value unchanged.
        const size_t offset = random() % 16, count = random() % 41;
        sha1_internal::PortableBlocks(portable, data.data() + offset, count);
        fast(vector, data.data() + offset, count);
        ASSERT_TRUE(std::equal(portable, portable + 5, vector))
            << "trial " << trial << ": " << count << " blocks at offset " << offset;
    }

    for (int trial = 0; trial < 200; ++trial) {
        // Lengths run from 0 to 2560, so with an offset of at most 15 the input stays inside the
        // data.
        const size_t length = random() % (data.size() - 15), offset = random() % 16;
        const std::string input(reinterpret_cast<const char *>(data.data()) + offset, length);
        sha1_internal::ForceBlocks(sha1_internal::PortableBlocks);
        const std::string portable = Sha1Hex(input);
        sha1_internal::ForceBlocks(fast);
        const std::string vector = Sha1Hex(input);
        // Set back before the assertion, which leaves the test when it fails and would otherwise
        // keep the forced function for later tests.
        sha1_internal::ForceBlocks(nullptr);
        ASSERT_EQ(portable, vector) << "length " << length;
    }
}

}  // namespace
}  // namespace velmarix
