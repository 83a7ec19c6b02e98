// RBSha1 and RBHexadecimal through the stand-in host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

using velmarix::host::Arg;

// Calls the plugin's two methods the way a host would, with a string going in and a ByRef string
// coming back. Loading must succeed before a test body runs, and after each test the host must
// have recorded no faults.
class DigestBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }
    void TearDown() override { EXPECT_TRUE(host.Faults().empty()); }

    // The ByRef string starts as "previous", so a method that leaves it alone can't pass for one
    // that wrote an empty text. A null string is turned into a visible marker for the same reason.
    std::string Sha1(const std::string &bytes) {
        const velmarix::host::CallResult r =
            host.Call("RBSha1", {Arg::Str(bytes), Arg::Ref("previous")});
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.hasResult);
        EXPECT_EQ(r.result, 0);
        return r.refs.at(0).value_or("<null handle>");
    }
    std::string Hex(const std::string &bytes) {
        const velmarix::host::CallResult r =
            host.Call("RBHexadecimal", {Arg::Str(bytes), Arg::Ref("previous")});
        EXPECT_TRUE(r.ok) << r.error;
        // Unlike RBSha1, this method returns no value; its answer is only in the ByRef string.
        EXPECT_FALSE(r.hasResult);
        return r.refs.at(0).value_or("<null handle>");
    }

    velmarix::host::StandInHost host;
};

// The text is a std::string so that it can hold zero bytes; the hexadecimal test uses the second
// field for its expected text.
struct DigestCase {
    std::string text;
    const char *digest;
};

TEST_F(DigestBindingTest, Sha1KnownAnswers) {
    // Padding takes one byte and the length eight, so 55 bytes just fill a block and 56 need a
    // second. 119 and 120 repeat this one block later. The last row expects the digest of "ab"
    // alone.
    const std::vector<DigestCase> cases = {
        // The standard's vectors.
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        // Around the padding boundaries: the length no longer fits the
        // last block from 56 bytes on, and a block fills at 64.
        {std::string(55, 'a'), "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
        {std::string(56, 'a'), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
        {std::string(57, 'a'), "F08F24908D682555111BE7FF6F004E78283D989A"},
        {std::string(63, 'a'), "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5"},
        {std::string(64, 'a'), "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
        {std::string(65, 'a'), "11655326C708D70319BE2610E8A57D9A5B959D3B"},
        {std::string(119, 'a'), "EE971065AAA017E0632A8CA6C77BB3BF8B1DFC56"},
        {std::string(120, 'a'), "F34C1488385346A55709BA056DDD08280DD4C6D6"},
        {std::string(128, 'a'), "AD5B3FDBCB526778C2839D2F151EA753995E26A0"},
        // Bytes above 127 are hashed as they are.
        {"\xE9\x80\xFF\x7F", "23E8796700B153EB2BC537B50562B9485269E267"},
        // The text ends at its first zero byte.
        {std::string("ab\0cd", 5), "DA23614E02469A0D7C7BD1BDAB5C9C474B1904DC"},
    };
    for (const DigestCase &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.text.size()));
        EXPECT_EQ(Sha1(c.text), c.digest);
    }
}

TEST_F(DigestBindingTest, Sha1EndsAtTheFirstZeroByteAroundItsReadingPieces) {
    // The text is searched for its zero in 64 KiB pieces.
    for (size_t zeroAt : {65535u, 65536u, 65537u, 131072u, 200000u}) {
        SCOPED_TRACE(zeroAt);
        const std::string before(zeroAt, 'q');
        EXPECT_EQ(Sha1(before + std::string("\0tail", 5)), Sha1(before));
        // The counterpart: without the zero the tail must change the digest, so the equality above
        // can't come from text cut off too early.
        EXPECT_NE(Sha1(before + "tail"), Sha1(before));
    }
}

// Every byte gives two upper-case digits with its leading zero kept, so 0F stays "0F". A text that
// begins with a zero byte gives an empty result.
TEST_F(DigestBindingTest, HexadecimalText) {
    const std::vector<DigestCase> cases = {
        {"", ""},
        {"A", "41"},
        {"abc", "616263"},
        {"\x01\x0F\x10\x7F", "010F107F"},
        {"\x80\xE9\xFF", "80E9FF"},
        {std::string("ab\0cd", 5), "6162"},
        {std::string("\0cd", 3), ""},
    };
    for (const DigestCase &c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(Hex(c.text), c.digest);
    }
    const std::string all = [] {
        std::string s;
        // Starts at 1 because a zero byte would end the text.
        for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    const std::string hex = Hex(all);
    // Must hold before the substr calls below: with fewer than six characters the start position
    // would wrap around and substr would throw. 255 bytes give 510 digits.
    ASSERT_EQ(hex.size(), 2 * all.size());
    EXPECT_EQ(hex.substr(0, 6), "010203");
    EXPECT_EQ(hex.substr(hex.size() - 6), "FDFEFF");
}

}  // namespace
