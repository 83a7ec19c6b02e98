// The hprim command as a client: run in a scratch folder on the example
// record and on a record too short to open, checking output and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using velmarix::test::Outcome;

class HprimCommand : public ::testing::Test {
protected:
    void SetUp() override {
        sample_ = velmarix::test::ReadFile(fs::path(VELMARIX_SOURCE_DIR) / "examples" /
                                           "sample-lab-record.bin");
        // The head takes 256 of these bytes and the enciphered text the other 345. A changed
        // example file stops the tests here, before the text checks fail less clearly.
        ASSERT_EQ(sample_.size(), 601u);
    }

    // Binary mode keeps newline bytes in the record from being translated on Windows. The stream
    // is a temporary, so the file is closed before the command runs.
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(scratch_ / name, std::ios::binary) << bytes;
    }

    Outcome Velmarix(const std::string &arguments) {
        return velmarix::test::RunVelmarix(scratch_.path(), arguments);
    }

    velmarix::test::TempFolder scratch_{"cli"};
    std::string sample_;
};

TEST_F(HprimCommand, ShowsTheReportThenSenderAndPhysician) {
    Write("record.bin", sample_);
    const Outcome r = Velmarix("hprim --key 'QwZ#kfx' record.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(r.out.rfind("[En-tête]\nEmetteur = LABORATOIRE DU CENTRE\n", 0), 0u) << r.out;
    // The search ends at "Date = " because the value after it is not fixed by the test.
    EXPECT_NE(r.out.find("\nMédecin = DR MARTIN\nASCII = 1\nDate = "), std::string::npos);
    EXPECT_NE(r.out.find("\n[Texte]\nLABORATOIRE DU CENTRE - Compte rendu d'analyses\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("RES|GLY|Glycémie à jeun|1.02|g/l|0.70-1.10|N\n"), std::string::npos);
    EXPECT_NE(r.out.find("conservé à 4°C\n"), std::string::npos);
    const std::string tail = "\nsender: LABORATOIRE DU CENTRE\nphysician: DR MARTIN\n";
    // Guards the subtraction below, which would wrap around for an output shorter than the tail.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Raw output keeps one byte per accented letter and ends lines with a carriage return, where the
// plain command shows UTF-8 and newlines.
TEST_F(HprimCommand, RawWritesTheMethodsBytes) {
    Write("record.bin", sample_);
    const Outcome r = Velmarix("hprim --raw --key 'QwZ#kfx' record.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("[En-t\x90te]\n", 0), 0u);
    EXPECT_NE(r.out.find("RES|GLY|Glyc\x8Emie \x88 jeun|1.02|g/l|0.70-1.10|N\r"),
              std::string::npos);
}

TEST_F(HprimCommand, FailuresExitOneWithTheStatus) {
    // One byte below the shortest record that opens, which is 255 bytes.
    Write("short.bin", sample_.substr(0, 254));
    Outcome r = Velmarix("hprim --key 'QwZ#kfx' short.bin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error -1: ", 0), 0u) << r.err;

    r = Velmarix("hprim --key k missing.bin");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos);
}

}  // namespace
