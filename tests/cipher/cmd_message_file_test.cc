// velmarix decrypt of a named file, which hands the file's text to the host
// whole and reads the file again to explain a failure: the missing key file
// is still named, and a message from a file comes back as from standard input.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_runner.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

TEST(MessageFileCommands, DecryptOfAFileNamesTheMissingKeyFile) {
    const int32_t year = test::CurrentYear();
    test::TempFolder work("work");
    test::KeyFolder keys;
    keys.WritePair("dupont", year, 1 << 16);
    const std::string message = "Ligne un\r\nligne deux \xE9t\xE9\r\n";
    test::Outcome sent = test::RunVelmarix(
        work.path(), "encrypt --keys '" + keys.Path() + "' --user dupont", message);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    test::WriteFileBytes(work / "mail.txt", test::Bytes(sent.out.begin(), sent.out.end()));

    test::Outcome back =
        test::RunVelmarix(work.path(), "decrypt --raw --keys '" + keys.Path() + "' mail.txt");
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, message);

    test::KeyFolder masterOnly;
    test::KeyFileFields master;
    master.year = year;
    masterOnly.WriteKey(master);
    test::Outcome noKey =
        test::RunVelmarix(work.path(), "decrypt --keys '" + masterOnly.Path() + "' mail.txt");
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_NE(noKey.err.find("error -5: "), std::string::npos) << noKey.err;
    EXPECT_NE(noKey.err.find("the key file of year " + std::to_string(year) +
                             " for user dupont is missing"),
              std::string::npos)
        << noKey.err;
}

}  // namespace
}  // namespace velmarix
