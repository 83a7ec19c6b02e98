// velmarix encrypt, decrypt and inspect as a client runs them: round trip
// through files and standard input, the layers shown, and failures that
// name the missing key file.
#include <gtest/gtest.h>

#include <string>

#include "tests/cipher/key_fixture.h"
#include "tests/cipher/message_fixture.h"
#include "tests/cli/cli_runner.h"

namespace velmarix {
namespace {

class MessageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.WritePair("dupont", year_, 1 << 16); }

    std::string Keys() const { return "--keys '" + keys_.Path() + "'"; }
    std::string Suffix() const { return std::to_string(year_ - 1900); }

    vtest::ScratchFolder work_;
    testing::KeyFolder keys_;
    const int32_t year_ = testing::CurrentYear();
};

TEST_F(MessageCommandsTest, EncryptThenDecryptWithRecipients) {
    const std::string message = "Ch\xE8re coll\xE8gue,\r\nvoici.\r\n";
    vtest::Outcome sent = vtest::RunVelmarix(
        work_.path(), "encrypt " + Keys() + " --user dupont --to a@x --cc b@y --param ref=7",
        message);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out.rfind("$VELMARIX initial, clef v1 Master." + Suffix() + " MID 1\r\n", 0), 0u);

    vtest::Outcome back = vtest::RunVelmarix(work_.path(), "decrypt " + Keys() + " --recipients",
                                             "> quoted\r\n" + sent.out);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, message + "-- recipients\nTo: a@x\nCc: b@y\nBcc: \nParameter: ref=7\n");

    testing::WriteFileBytes((work_.path() / "mail.txt").string(),
                            testing::Bytes(sent.out.begin(), sent.out.end()));
    vtest::Outcome plain = vtest::RunVelmarix(work_.path(), "decrypt " + Keys() + " mail.txt");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, message);
}

TEST_F(MessageCommandsTest, InspectShowsTheLayersFromTheOutsideIn) {
    vtest::Outcome sent =
        vtest::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user dupont", "Bonjour");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // Plaintext "Bonjour#DESTBEGIN#,,#DESTEND#": 29 bytes, 253 in the user layer.
    vtest::Outcome seen = vtest::RunVelmarix(work_.path(), "inspect " + Keys(), sent.out);
    ASSERT_EQ(seen.exitCode, 0) << seen.err;
    const std::string year = std::to_string(year_);
    EXPECT_NE(seen.out.find("layer 1 (outer): key dupont, year " + year +
                            ", version 1, start position 0, length 253 bytes, MID 1, key file "
                            "present"),
              std::string::npos)
        << seen.out;
    EXPECT_NE(seen.out.find("layer 2 (inner): key Master, year " + year +
                            ", version 1, start position 0, length 29 bytes, MID 1, key file "
                            "present"),
              std::string::npos)
        << seen.out;

    vtest::Outcome bare = vtest::RunVelmarix(work_.path(), "inspect", sent.out);
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.out.find("layer 2"), std::string::npos);
    EXPECT_NE(bare.out.find("give --keys"), std::string::npos);

    // An attachment file: the two layers with no armour.
    const testing::Bytes layers = testing::Unarmour(sent.out);
    testing::WriteFileBytes((work_.path() / "file.vel").string(), layers);
    vtest::Outcome file = vtest::RunVelmarix(work_.path(), "inspect " + Keys() + " file.vel");
    EXPECT_EQ(file.exitCode, 0);
    EXPECT_NE(file.out.find("layer 2 (inner): key Master"), std::string::npos) << file.out;
}

TEST_F(MessageCommandsTest, FailuresNameTheMissingKeyFile) {
    const std::string year = std::to_string(year_);
    vtest::Outcome noUser =
        vtest::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user martin", "m");
    EXPECT_EQ(noUser.exitCode, 1);
    EXPECT_EQ(noUser.out, "");
    EXPECT_NE(noUser.err.find("error -43: "), std::string::npos) << noUser.err;
    EXPECT_NE(noUser.err.find("the key file of year " + year + " for user martin is missing"),
              std::string::npos)
        << noUser.err;

    vtest::Outcome sent =
        vtest::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user dupont", "m");
    ASSERT_EQ(sent.exitCode, 0);
    testing::KeyFolder masterOnly;
    masterOnly.WriteKey([&] {
        testing::KeyFileFields s;
        s.year = year_;
        return s;
    }());
    vtest::Outcome noKey = vtest::RunVelmarix(
        work_.path(), "decrypt --keys '" + masterOnly.Path() + "'", sent.out);
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_NE(noKey.err.find("error -5: "), std::string::npos) << noKey.err;
    EXPECT_NE(noKey.err.find("the key file of year " + year + " for user dupont is missing"),
              std::string::npos)
        << noKey.err;

    vtest::Outcome garbage = vtest::RunVelmarix(work_.path(), "decrypt " + Keys(), "Bonjour");
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_EQ(garbage.err.rfind("error -4: ", 0), 0u) << garbage.err;
}

}  // namespace
}  // namespace velmarix
