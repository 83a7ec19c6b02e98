// A key file of the right name that is not the sender's deciphers without
// an error (the scheme has no check value). The tool reads the signs it
// leaves, exits 1 and names the key file that is probably not the sender's.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

class WrongKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        sender_.WritePair("dupont", year_, 1 << 16);
        // The receiver's key folder: the same names, other key bytes for one.
        wrongMaster_.WritePair("dupont", year_, 1 << 16);
        wrongMaster_.WriteOtherKey("Master", year_, 1 << 16);
        wrongUser_.WritePair("dupont", year_, 1 << 16);
        wrongUser_.WriteOtherKey("dupont", year_, 1 << 16);
    }
    static std::string Keys(const test::KeyFolder &folder) {
        return "--keys '" + folder.Path() + "' ";
    }
    test::Outcome Run(const std::string &arguments, const std::string &input = {}) {
        return test::RunVelmarix(work_.path(), arguments, input);
    }
    void ExpectBlamed(const test::Outcome &r, const test::KeyFolder &folder,
                      const std::string &name, const std::string &sign) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(sign), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the key file " + folder.KeyPath(name, year_) +
                             " is probably not the sender's"),
                  std::string::npos)
            << r.err;
    }

    const int32_t year_ = test::CurrentYear();
    test::KeyFolder sender_, wrongMaster_, wrongUser_;
    test::TempFolder work_{"work"};
};

TEST_F(WrongKeyTest, MessagesAndLayers) {
    const test::Outcome sent = Run("encrypt " + Keys(sender_) + "--user dupont", "Kaliemie 4,1");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;

    // The master layer deciphered with another master key: no recipients block.
    test::Outcome r = Run("decrypt " + Keys(wrongMaster_), sent.out);
    ExpectBlamed(r, wrongMaster_, "Master", "holds no recipients block");
    EXPECT_EQ(r.out, "") << "nothing deciphered is shown";

    // The user layer deciphered with another user key: the inner header is
    // no layer header (version not 1).
    r = Run("decrypt " + Keys(wrongUser_), sent.out);
    EXPECT_EQ(r.err.rfind("error -6: ", 0), 0u) << r.err;
    ExpectBlamed(r, wrongUser_, "dupont", "deciphers into no layer");
    r = Run("inspect " + Keys(wrongUser_), sent.out);
    ExpectBlamed(r, wrongUser_, "dupont", "deciphers into no layer");

    // Bytes that are no layer at all.
    r = Run("inspect " + Keys(sender_), std::string(300, 'z'));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no layer of this scheme (header version 2054847098, not 1)"),
              std::string::npos)
        << r.err;

    // The right keys: none of it.
    r = Run("decrypt " + Keys(sender_), sent.out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Run("inspect " + Keys(sender_), sent.out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(WrongKeyTest, AttachmentWithoutContainerMagic) {
    test::WriteFileBytes(work_ / "a.txt", test::Bytes(500, 'a'));
    test::Outcome r = Run("attach " + Keys(sender_) + "--user dupont -o out.vmz a.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char *command : {"list ", "extract -o dest "}) {
        SCOPED_TRACE(command);
        r = Run(std::string(command) + Keys(wrongMaster_) + "out.vmz");
        EXPECT_EQ(r.err.rfind("error -73: ", 0), 0u) << r.err;
        ExpectBlamed(r, wrongMaster_, "Master", "magic \"VELM-200\" is not found");
    }
}

}  // namespace
}  // namespace velmarix
