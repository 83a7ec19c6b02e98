// A key file near the end of its key: `velmarix keys` warns, a message
// whose key stream runs past the end still enciphers (the stream goes on
// from key byte 0) and deciphers, and the tool says beforehand how many key
// bytes will be used a second time; with --no-wrap it refuses instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "status/status_codes.h"

#include "tests/cli/cli_runner.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

TEST(KeyWrap, StreamThatWrapsEnciphersAndTheKeysCommandWarns) {
    test::KeyFolder keys;
    const int32_t year = test::CurrentYear();
    for (const char *name : {"Master", "dupont"}) {
        test::KeyFileFields fields;
        fields.name = name;
        fields.year = year;
        fields.keyLength = 1000;
        fields.position = 990;
        fields.messageCount = 7;
        keys.WriteKey(fields);
    }
    test::TempFolder work("work");
    const std::string folder = " --keys '" + keys.Path() + "'";
    const std::string suffix = "." + std::to_string(year - 1900);
    auto line = [](const std::string &table, const std::string &file) {
        const size_t at = table.find(file);
        return at == std::string::npos ? std::string()
                                       : table.substr(at, table.find('\n', at) - at);
    };

    const test::Outcome before = test::RunVelmarix(work.path(), "keys" + folder);
    ASSERT_EQ(before.exitCode, 0) << before.err;
    for (const char *name : {"Master", "dupont"}) {
        EXPECT_NE(line(before.out, name + suffix).find("warning: under 10%"), std::string::npos)
            << before.out;
    }

    const std::string message = "Glycemie a jeun: 0,95 g/l";
    const test::Outcome sealed =
        test::RunVelmarix(work.path(), "encrypt --user dupont" + folder, message);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    // 47 plaintext bytes from 990 of 1000; the user layer is 224 longer.
    EXPECT_NE(sealed.err.find("warning: the key stream of " + keys.KeyPath("Master", year) +
                              " runs past the end of its 1000 key bytes: 37 key byte(s) will "
                              "be used a second time"),
              std::string::npos)
        << sealed.err;
    EXPECT_NE(sealed.err.find(keys.KeyPath("dupont", year) +
                              " runs past the end of its 1000 key bytes: 261 key byte(s)"),
              std::string::npos)
        << sealed.err;
    const test::Outcome opened = test::RunVelmarix(work.path(), "decrypt" + folder, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_NE(opened.out.find(message), std::string::npos) << opened.out;

    // The plaintext is the message, "#DESTBEGIN#", ",,", "#DESTEND#"; the
    // user layer covers the master layer, header included.
    const int64_t plain = static_cast<int64_t>(message.size()) + 22;
    EXPECT_EQ(keys.Header("Master", year).position, (990 + plain) % 1000);
    EXPECT_EQ(keys.Header("dupont", year).position, (990 + plain + 224) % 1000);
    EXPECT_EQ(keys.Header("dupont", year).messageCount, 8);
}

class NoWrap : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"Master", "dupont", "martin"}) {
            test::KeyFileFields fields;
            fields.name = name;
            fields.year = year;
            fields.keyLength = 4000;
            keys.WriteKey(fields);
        }
        test::WriteFileBytes(work / "a.bin", test::SeededBytes(4, 1500));
    }
    test::Outcome Run(const std::string &command, const std::string &input = {}) {
        return test::RunVelmarix(work.path(), command + " --keys '" + keys.Path() + "'", input);
    }
    // The command is refused with exit 1 and no key file changes; without
    // --no-wrap it runs, with the warning.
    void ExpectRefusedThenWarned(const std::string &command, const std::string &input = {}) {
        SCOPED_TRACE(command);
        const auto before = keys.Snapshot();
        test::Outcome r = Run(command + " --no-wrap", input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("would be used a second time; refused (--no-wrap), no key file "
                             "advanced"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(keys.Snapshot() == before) << "a key file changed";
        r = Run(command, input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("will be used a second time"), std::string::npos) << r.err;
    }

    const int32_t year = test::CurrentYear();
    test::KeyFolder keys;
    test::TempFolder work{"work"};
};

// Layers within the key run with --no-wrap as without it, and say nothing.
TEST_F(NoWrap, RefusesEveryJobWhoseLayerWouldWrap) {
    test::Outcome r = Run("attach --no-wrap --user dupont -o a.vmz a.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = Run("encrypt --no-wrap --user dupont", std::string(1500, 'm'));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Master and dupont are now past 3000 of 4000 bytes: every job wraps.
    // The stored container is 88 + 52 + 5 + 1500 bytes; martin's key is
    // fresh, the master key's is not.
    ExpectRefusedThenWarned("translate --user martin -o t.vmz a.vmz");
    ExpectRefusedThenWarned("attach --user dupont -o b.vmz a.bin");
    ExpectRefusedThenWarned("attach --compress --user dupont -o c.vmz a.bin");
    ExpectRefusedThenWarned("encrypt --user dupont", std::string(900, 'm'));
}

// A compressed attachment whose compression bound could reach a key's end
// but whose exact container may not: the warning gives the exact count of
// key bytes used again (none when the container stays within the key), as
// the container's length, its file's less the 448 layer header bytes, makes
// it.
TEST(KeyWrap, CompressedAttachmentIsWarnedWithItsExactLength) {
    const int32_t year = test::CurrentYear();
    const test::Bytes text(3000, 'x');
    const struct {
        int32_t position;
        bool wraps;
    } cases[] = {{3000, false}, {3950, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        test::KeyFolder keys;
        for (const char *name : {"Master", "dupont"}) {
            test::KeyFileFields fields;
            fields.name = name;
            fields.year = year;
            fields.keyLength = 4000;
            fields.position = c.position;
            keys.WriteKey(fields);
        }
        test::TempFolder work("work");
        test::WriteFileBytes(work / "report.txt", text);
        const test::Outcome r = test::RunVelmarix(
            work.path(),
            "attach --compress --user dupont -o c.vmz report.txt --keys '" + keys.Path() + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const int64_t container =
            static_cast<int64_t>(std::filesystem::file_size(work / "c.vmz")) - 448;
        ASSERT_LT(container, 1000) << "the bound, not the container, reaches the end";
        if (!c.wraps) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.err, "warning: the key stream of " + keys.KeyPath("Master", year) +
                             " runs past the end of its 4000 key bytes: " +
                             std::to_string(c.position + container - 4000) +
                             " key byte(s) will be used a second time\n"
                             "warning: the key stream of " +
                             keys.KeyPath("dupont", year) +
                             " runs past the end of its 4000 key bytes: " +
                             std::to_string(c.position + container + 224 - 4000) +
                             " key byte(s) will be used a second time\n");
    }
}

// keys flags a header whose key length is not what the file holds, and a
// job refused for a key file it cannot use names that file.
TEST(KeyFileReports, LengthThatLiesAndAKeyFileThatIsAFolder) {
    test::KeyFolder keys;
    const int32_t year = test::CurrentYear();
    test::KeyFileFields fields;
    fields.year = year;
    fields.keyLength = 16;
    fields.writtenKeyBytes = 1000;
    keys.WriteKey(fields);
    test::TempFolder work("work");
    const std::string folder = " --keys '" + keys.Path() + "'";
    test::Outcome r = test::RunVelmarix(work.path(), "keys" + folder);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("header says 16 key bytes, the file holds 1000"), std::string::npos)
        << r.out;

    std::filesystem::create_directory(keys.KeyPath("dupont", year));
    r = test::RunVelmarix(work.path(), "encrypt --user dupont" + folder, "x");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error -1: " + std::string(StatusText(-1)) + ": " +
                         keys.KeyPath("dupont", year) + " is a folder, not a key file\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace velmarix
