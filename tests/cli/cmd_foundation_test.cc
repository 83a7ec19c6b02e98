// The foundation commands of the tool, run as a client in a scratch folder:
// output, exit codes and the one error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Checks the basic commands by their output, exit codes and the single error line, and reads the
// key files they write straight from disk. Numbers in a key file header are 32-bit and big-endian;
// one helper reads them at a byte offset, and another overwrites them to make used-up or broken
// keys that the keys command must then report. Each test has its own scratch folder, and the key
// files lie under keys/Clefs in it.
uint32_t BigEndian32(const std::string &bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes.at(offset + i));
    return v;
}

// Opening for both reading and writing keeps the rest of the file, where writing alone would empty
// it; the file must already exist. The value 950 is written as 00 00 03 B6.
void PutBigEndian32(const fs::path &file, size_t offset, uint32_t value) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    f.write(bytes, 4);
}

// tm_year counts from 1900. Local time is used, not UTC.
int ThisYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

using velmarix::test::Outcome;
using velmarix::test::ReadFile;

class FoundationCommands : public ::testing::Test {
protected:
    Outcome Velmarix(const std::string &arguments, const std::string &input = {}) {
        return velmarix::test::RunVelmarix(dir_, arguments, input);
    }

    // A failure: exit code 1 and exactly one line on stderr starting so.
    void ExpectFailure(const Outcome &r, const std::string &start) {
        EXPECT_EQ(r.exitCode, 1);
        // Compares only the start. Error text shorter than the start counts as different, so an
        // empty standard error fails here too.
        EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // The file's suffix is the year less 1900: 2031 gives dupont.131 and 1989 would give x.89.
    fs::path KeyFile(const std::string &name, int year) {
        return dir_ / "keys" / "Clefs" / (name + "." + std::to_string(year - 1900));
    }

    // Declared before dir_, which is initialised from it.
    velmarix::test::TempFolder scratch_{"cli"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(FoundationCommands, MethodsListsVersionAndDeclarations) {
    const Outcome r = Velmarix("methods");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("interface version 6\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("1   RBSignInit as integer\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RBSha1 (donnees As string,ByRef resultat As string) as integer\n"),
              std::string::npos);
}

TEST_F(FoundationCommands, Sha1AndHexFromArgumentOrStdin) {
    // Standard input is read only when no argument is given. An argument that is empty still
    // counts as given, so "hex ''" prints an empty line and ignores its input. The line break read
    // from standard input is part of the data: E9 followed by LF gives E90A.
    struct Case {
        const char *arguments, *input, *out;
    } const cases[] = {
        {"sha1 abc", "", "A9993E364706816ABA3E25717850C26C9CD0D89D\n"},
        {"sha1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D\n"},
        {"sha1", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709\n"},
        {"hex abc", "", "616263\n"},
        {"hex", "\xE9\n", "E90A\n"},
        {"hex ''", "ignored", "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = Velmarix(c.arguments, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(FoundationCommands, KeygenWritesAFreshKeyFile) {
    const Outcome r =
        Velmarix("keygen --keys keys --name dupont --year 2031 --size 1000 --label essai");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(KeyFile("dupont", 2031));
    // A header of 224 bytes comes before the key bytes.
    ASSERT_EQ(bytes.size(), 224u + 1000u);
    EXPECT_EQ(BigEndian32(bytes, 0), 1u);     // version
    EXPECT_EQ(BigEndian32(bytes, 4), 2031u);  // year
    // The label has the 32 bytes from 12 to 43 after its length, and the name the 40 bytes from 48
    // to 87 after its own. These widths are the limits that the test of bad fields exceeds by one.
    EXPECT_EQ(BigEndian32(bytes, 8), 5u);     // label length
    EXPECT_EQ(bytes.substr(12, 5), "essai");
    EXPECT_EQ(BigEndian32(bytes, 44), 6u);  // name length
    EXPECT_EQ(bytes.substr(48, 6), "dupont");
    EXPECT_EQ(BigEndian32(bytes, 88), 1000u);  // key length
    EXPECT_EQ(BigEndian32(bytes, 92), 0u);     // position
    EXPECT_EQ(BigEndian32(bytes, 96), 0u);     // message count
    // Offsets 100 to 223, the rest of the header, are zero in a fresh key.
    EXPECT_EQ(bytes.substr(100, 124), std::string(124, '\0'));
    EXPECT_NE(bytes.substr(224, 32), std::string(32, '\0')) << "key bytes are random";

    // The second run asks for another size, so a replaced file would differ in length as well as
    // in its bytes.
    const Outcome again = Velmarix("keygen --keys keys --name dupont --year 2031 --size 50");
    ExpectFailure(again, "error -13: ");
    EXPECT_NE(again.err.find("never overwritten"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFile(KeyFile("dupont", 2031)), bytes);
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir_ / "keys" / "Clefs"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(FoundationCommands, KeygenDefaultsToThisYear) {
    // The trailing slash on the folder must lead to the same place as "keys" without it.
    ASSERT_EQ(Velmarix("keygen --keys keys/ --name Master --size 64").exitCode, 0);
    EXPECT_TRUE(fs::exists(KeyFile("Master", ThisYear())));
}

TEST_F(FoundationCommands, KeygenRefusesBadFields) {
    // The label here has 33 characters and the name at the end 41, one more than their header
    // fields hold. The other cases are an empty name, a path separator, a leading dot, a size of
    // zero and a year that is too early.
    for (const char *arguments :
         {"keygen --keys keys --name ''", "keygen --keys keys --name a/b",
          "keygen --keys keys --name .hidden", "keygen --keys keys --name x --size 0",
          "keygen --keys keys --name x --year 1989",
          "keygen --keys keys --name x --label 123456789012345678901234567890123",
          "keygen --keys keys --name 12345678901234567890123456789012345678901"}) {
        SCOPED_TRACE(arguments);
        ExpectFailure(Velmarix(arguments), "error: ");
    }
    // The refusal of the year must come before any file is made.
    EXPECT_FALSE(fs::exists(dir_ / "keys" / "Clefs" / "x.89"));
    ExpectFailure(Velmarix("keygen --name x"), "error: ");
}

TEST_F(FoundationCommands, KeysTableWarnsAndFlagsBadHeaders) {
    for (const char *name : {"Master", "dupont", "martin", "short"}) {
        ASSERT_EQ(Velmarix(std::string("keygen --keys keys --year 2030 --size 1000 --name ") + name)
                      .exitCode,
                  0);
    }
    // Offset 92 holds the position in the key: 1000 - 950 leaves 50 bytes, or 5.0%, which is below
    // the 10% where the warning starts.
    PutBigEndian32(KeyFile("dupont", 2030), 92, 950);   // 5% left
    PutBigEndian32(KeyFile("martin", 2030), 92, 1001);  // past the end
    // Cut to 100 bytes, the file is shorter than its own 224-byte header.
    fs::resize_file(KeyFile("short", 2030), 100);
    const Outcome r = Velmarix("keys --keys keys");
    // Bad key files are reported in their rows and do not fail the command.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Gives the text from the file name to the end of its line, or an empty string when the file
    // is not listed. An empty string would satisfy the check that Master has no warning, so the
    // check before it must find the row first.
    auto line = [&r](const std::string &file) {
        const size_t at = r.out.find(file);
        return at == std::string::npos ? std::string()
                                       : r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_NE(line("Master.130").find("1000  100.0%"), std::string::npos) << r.out;
    EXPECT_EQ(line("Master.130").find("warning"), std::string::npos) << r.out;
    EXPECT_NE(line("dupont.130").find("50    5.0%  warning: under 10%"), std::string::npos)
        << r.out;
    EXPECT_NE(line("martin.130").find("error -8"), std::string::npos) << r.out;
    EXPECT_NE(line("short.130").find("not a key file"), std::string::npos) << r.out;
}

TEST_F(FoundationCommands, KeysWithoutClefsFolderFails) {
    ExpectFailure(Velmarix("keys --keys nowhere"), "error -43: ");
}

TEST_F(FoundationCommands, UsageErrorsAndHelp) {
    ExpectFailure(Velmarix(""), "error: ");
    ExpectFailure(Velmarix("frobnicate"), "error: ");
    ExpectFailure(Velmarix("sha1 a b"), "error: ");
    for (const char *help : {"--help", "keygen --help", "keys --help", "sha1 --help"}) {
        SCOPED_TRACE(help);
        const Outcome r = Velmarix(help);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
    }
}

}  // namespace
