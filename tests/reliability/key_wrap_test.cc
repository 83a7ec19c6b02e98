// A key file near the end of its key: `velmarix keys` warns, and a message
// whose key stream runs past the end still enciphers (the stream goes on
// from key byte 0) and deciphers.
#include <gtest/gtest.h>

#include <string>

#include "tests/cipher/key_fixture.h"
#include "tests/cli/cli_runner.h"

namespace velmarix {
namespace {

TEST(KeyWrap, StreamThatWrapsEnciphersAndTheKeysCommandWarns) {
    testing::KeyFolder keys;
    const int32_t year = testing::CurrentYear();
    for (const char *name : {"Master", "dupont"}) {
        testing::KeyFileFields fields;
        fields.name = name;
        fields.year = year;
        fields.keyLength = 1000;
        fields.position = 990;
        fields.messageCount = 7;
        keys.WriteKey(fields);
    }
    vtest::ScratchFolder work;
    const std::string folder = " --keys '" + keys.Path() + "'";
    const std::string suffix = "." + std::to_string(year - 1900);
    auto line = [](const std::string &table, const std::string &file) {
        const size_t at = table.find(file);
        return at == std::string::npos ? std::string() : table.substr(at, table.find('\n', at) - at);
    };

    const vtest::Outcome before = vtest::RunVelmarix(work.path(), "keys" + folder);
    ASSERT_EQ(before.exitCode, 0) << before.err;
    for (const char *name : {"Master", "dupont"}) {
        EXPECT_NE(line(before.out, name + suffix).find("warning: under 10%"), std::string::npos)
            << before.out;
    }

    const std::string message = "Glycemie a jeun: 0,95 g/l";
    const vtest::Outcome sealed =
        vtest::RunVelmarix(work.path(), "encrypt --user dupont" + folder, message);
    ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
    const vtest::Outcome opened = vtest::RunVelmarix(work.path(), "decrypt" + folder, sealed.out);
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_NE(opened.out.find(message), std::string::npos) << opened.out;

    // The plaintext is the message, "#DESTBEGIN#", ",,", "#DESTEND#"; the
    // user layer covers the master layer, header included.
    const int64_t plain = static_cast<int64_t>(message.size()) + 22;
    EXPECT_EQ(keys.Header("Master", year).position, (990 + plain) % 1000);
    EXPECT_EQ(keys.Header("dupont", year).position, (990 + plain + 224) % 1000);
    EXPECT_EQ(keys.Header("dupont", year).messageCount, 8);
}

}  // namespace
}  // namespace velmarix
