// velmarix encrypt, decrypt and inspect as a client runs them: round trip
// through files and standard input, the layers shown, texts converted at
// the terminal, outputs written whole or not at all, and failures that name
// the key file and the cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cipher/message_fixture.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

class MessageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.WritePair("dupont", year_, 1 << 16); }

    test::Outcome Run(const std::string &arguments, const std::string &input = {},
                      const test::RunOptions &options = {"LC_ALL=C.UTF-8", "", -1}) {
        return test::RunVelmarix(work_.path(), arguments, input, options);
    }

    // The tool's files in the work folder (no temporary file left behind).
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(work_.path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Keys() const { return "--keys '" + keys_.Path() + "'"; }
    std::string Suffix() const { return std::to_string(year_ - 1900); }

    test::TempFolder work_{"work"};
    test::KeyFolder keys_;
    const int32_t year_ = test::CurrentYear();
};

TEST_F(MessageCommandsTest, EncryptThenDecryptWithRecipients) {
    const std::string message = "Ch\xE8re coll\xE8gue,\r\nvoici.\r\n";
    test::Outcome sent = test::RunVelmarix(
        work_.path(), "encrypt " + Keys() + " --user dupont --to a@x --cc b@y --param ref=7",
        message);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out.rfind("$VELMARIX initial, clef v1 Master." + Suffix() + " MID 1\r\n", 0),
              0u);

    test::Outcome back = test::RunVelmarix(
        work_.path(), "decrypt --raw " + Keys() + " --recipients", "> quoted\r\n" + sent.out);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, message + "-- recipients\nTo: a@x\nCc: b@y\nBcc: \nParameter: ref=7\n");

    test::WriteFileBytes(work_ / "mail.txt", test::Bytes(sent.out.begin(), sent.out.end()));
    test::Outcome plain = test::RunVelmarix(work_.path(), "decrypt " + Keys() + " mail.txt", "",
                                            {"LC_ALL=C", "", -1});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, message);
}

TEST_F(MessageCommandsTest, InspectShowsTheLayersFromTheOutsideIn) {
    test::Outcome sent =
        test::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user dupont", "Bonjour");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // Plaintext "Bonjour#DESTBEGIN#,,#DESTEND#": 29 bytes, 253 in the user layer.
    test::Outcome seen = test::RunVelmarix(work_.path(), "inspect " + Keys(), sent.out);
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

    test::Outcome bare = test::RunVelmarix(work_.path(), "inspect", sent.out);
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.out.find("layer 2"), std::string::npos);
    EXPECT_NE(bare.out.find("give --keys"), std::string::npos);

    // An attachment file: the two layers with no armour.
    const test::Bytes layers = test::Unarmour(sent.out);
    test::WriteFileBytes(work_ / "file.vel", layers);
    test::Outcome file = test::RunVelmarix(work_.path(), "inspect " + Keys() + " file.vel");
    EXPECT_EQ(file.exitCode, 0);
    EXPECT_NE(file.out.find("layer 2 (inner): key Master"), std::string::npos) << file.out;
}

TEST_F(MessageCommandsTest, FailuresNameTheMissingKeyFile) {
    const std::string year = std::to_string(year_);
    test::Outcome noUser =
        test::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user martin", "m");
    EXPECT_EQ(noUser.exitCode, 1);
    EXPECT_EQ(noUser.out, "");
    EXPECT_NE(noUser.err.find("error -43: "), std::string::npos) << noUser.err;
    EXPECT_NE(noUser.err.find("the key file of year " + year + " for user martin is missing"),
              std::string::npos)
        << noUser.err;

    test::Outcome sent =
        test::RunVelmarix(work_.path(), "encrypt " + Keys() + " --user dupont", "m");
    ASSERT_EQ(sent.exitCode, 0);
    test::KeyFolder masterOnly;
    masterOnly.WriteKey([&] {
        test::KeyFileFields s;
        s.year = year_;
        return s;
    }());
    test::Outcome noKey =
        test::RunVelmarix(work_.path(), "decrypt --keys '" + masterOnly.Path() + "'", sent.out);
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_NE(noKey.err.find("error -5: "), std::string::npos) << noKey.err;
    EXPECT_NE(noKey.err.find("the key file of year " + year + " for user dupont is missing"),
              std::string::npos)
        << noKey.err;

    test::Outcome garbage = test::RunVelmarix(work_.path(), "decrypt " + Keys(), "Bonjour");
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_EQ(garbage.err.rfind("error -4: no enciphered message in standard input", 0), 0u)
        << garbage.err;
}

// Under a UTF-8 locale the texts are UTF-8 at the edge and Windows-1252 in
// the message; --raw and other locales pass the bytes as they are.
TEST_F(MessageCommandsTest, TextsAreUtf8AtTheTerminal) {
    struct Case {
        const char *locale, *encrypt, *input, *raw, *shown;
    } const cases[] = {
        // UTF-8 in, Windows-1252 inside, UTF-8 out.
        {"LC_ALL=C.UTF-8", "", "Ch\xC3\xA8re \xE2\x82\xAC \xC5\x93\r\n", "Ch\xE8re \x80 \x9C\r\n",
         "Ch\xC3\xA8re \xE2\x82\xAC \xC5\x93\r\n"},
        // A text that is no UTF-8 is Windows-1252 already: sent unchanged.
        {"LC_ALL=C.UTF-8", "", "Ch\xE8re\r\n", "Ch\xE8re\r\n", "Ch\xC3\xA8re\r\n"},
        // --raw: the UTF-8 bytes themselves go into the message.
        {"LC_ALL=C.UTF-8", "--raw", "\xC3\xA8", "\xC3\xA8", "\xC3\x83\xC2\xA8"},
        // Not a UTF-8 locale: bytes as they are both ways.
        {"LC_ALL=C", "", "Ch\xC3\xA8re", "Ch\xC3\xA8re", "Ch\xC3\xA8re"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const test::RunOptions locale{c.locale, "", -1};
        const test::Outcome sent = Run(
            "encrypt " + std::string(c.encrypt) + " " + Keys() + " --user dupont", c.input, locale);
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        EXPECT_EQ(Run("decrypt --raw " + Keys(), sent.out, locale).out, c.raw);
        EXPECT_EQ(Run("decrypt " + Keys(), sent.out, locale).out, c.shown);
    }

    const test::Outcome fields =
        Run("encrypt " + Keys() + " --user dupont --to '\xC3\xA9@x' --param '\xC3\xA0'", "m");
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_EQ(Run("decrypt --recipients " + Keys(), fields.out).out,
              "m\n-- recipients\nTo: \xC3\xA9@x\nCc: \nBcc: \nParameter: \xC3\xA0\n");
    EXPECT_EQ(Run("decrypt --raw --recipients " + Keys(), fields.out).out,
              "m\n-- recipients\nTo: \xE9@x\nCc: \nBcc: \nParameter: \xE0\n");
}

// The shown text is the raw one turned into UTF-8 byte by byte, whatever
// runs of ASCII the conversion takes whole: every byte after runs of every
// length around a word of 8, and a long run at the end.
TEST_F(MessageCommandsTest, ShownTextIsTheRawTextInUtf8ForEveryByte) {
    // Windows-1252's 0x80 to 0x9F; its five undefined bytes stand for the
    // control characters of the same number.
    const uint16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    auto utf8 = [&kHigh](const std::string &windows) {
        std::string out;
        for (const char ch : windows) {
            const uint8_t b = static_cast<uint8_t>(ch);
            const uint32_t c = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    std::string message;
    for (size_t run = 0; run <= 17; ++run) {
        for (int b = 1; b < 256; ++b) message += std::string(run, 'q') + static_cast<char>(b);
    }
    message += std::string(100, 'z');
    const test::Outcome sent = Run("encrypt " + Keys() + " --user dupont", message);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const test::Outcome raw = Run("decrypt --raw " + Keys(), sent.out);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_GT(raw.out.size(), message.size() / 2);
    EXPECT_EQ(Run("decrypt " + Keys(), sent.out).out, utf8(raw.out));
}

// The other way: a UTF-8 text becomes the Windows-1252 bytes it spells,
// whatever runs of ASCII come before each character (every length around a
// word of 8), so it is sent as the same bytes given with --raw.
TEST_F(MessageCommandsTest, Utf8TextIsSentAsTheWindows1252BytesItSpells) {
    std::string windows;
    for (size_t run = 0; run <= 17; ++run) {
        for (int b = 0x80; b < 256; ++b) windows += std::string(run, 'q') + static_cast<char>(b);
    }
    windows += std::string(100, 'z');
    // Decrypting --raw and converting to UTF-8 spells each byte as UTF-8.
    const test::Outcome raw = Run("encrypt --raw " + Keys() + " --user dupont", windows);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const std::string spelled = Run("decrypt " + Keys(), raw.out).out;
    ASSERT_GT(spelled.size(), windows.size());
    const test::Outcome converted = Run("encrypt " + Keys() + " --user dupont", spelled);
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(Run("decrypt --raw " + Keys(), converted.out).out,
              Run("decrypt --raw " + Keys(), raw.out).out);
}

// The place named in a refusal counts lines and characters, not bytes, after
// runs of ASCII and characters of several bytes.
TEST_F(MessageCommandsTest, ARefusedCharacterIsPlacedByLineAndCharacter) {
    const struct {
        std::string text;
        const char *place;
    } cases[] = {
        {"\xF0\x9F\x98\x80", "line 1, column 1 (byte 1)"},
        {std::string(17, 'a') + "\xF0\x9F\x98\x80", "line 1, column 18 (byte 18)"},
        {"\xC3\xA9\xC3\xA9" + std::string(9, 'a') + "\xE2\x84\x96", "line 1, column 12 (byte 14)"},
        {std::string(20, 'a') + "\n\xE2\x82\xAC" + std::string(8, 'b') +
             "\n\xC3\xA0\xF0\x9F\x98\x80",
         "line 3, column 2 (byte 36)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place);
        const test::Outcome refused = Run("encrypt " + Keys() + " --user dupont", c.text);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(std::string(" at ") + c.place + "; give --raw"),
                  std::string::npos)
            << refused.err;
    }
}

TEST_F(MessageCommandsTest, ACharacterWindows1252CannotHoldIsRefusedWithItsPlace) {
    const auto before = keys_.Snapshot();
    const test::Outcome emoji =
        Run("encrypt " + Keys() + " --user dupont", "ab\ncd\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.exitCode, 1);
    EXPECT_EQ(emoji.out, "");
    EXPECT_NE(emoji.err.find("U+1F600"), std::string::npos) << emoji.err;
    EXPECT_NE(emoji.err.find("line 2, column 3 (byte 6)"), std::string::npos) << emoji.err;
    EXPECT_NE(emoji.err.find("--raw"), std::string::npos) << emoji.err;

    const test::Outcome field =
        Run("encrypt " + Keys() + " --user dupont --cc '\xE2\x84\x96'", "m");
    EXPECT_EQ(field.exitCode, 1);
    EXPECT_EQ(field.err.rfind("error: --cc holds a character Windows-1252 cannot hold: U+2116", 0),
              0u)
        << field.err;
    EXPECT_EQ(keys_.Snapshot(), before) << "a refused message moves no key file";
}

TEST_F(MessageCommandsTest, OutputFileIsWrittenWholeOrNotAtAll) {
    const test::Outcome first = Run("encrypt -o note.vel " + Keys() + " --user dupont", "un");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "");
    const std::string written = test::ReadFile(work_ / "note.vel");
    EXPECT_NE(written.find("#BINASCII1#"), std::string::npos);

    // An existing file is kept, and the key files do not move for nothing.
    const auto keys = keys_.Snapshot();
    const test::Outcome again = Run("encrypt -o note.vel " + Keys() + " --user dupont", "deux");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "error: note.vel exists; give --force to replace it\n");
    EXPECT_EQ(test::ReadFile(work_ / "note.vel"), written);
    EXPECT_EQ(keys_.Snapshot(), keys);
    // An output that cannot be created is refused before any key byte is
    // spent: a mistyped folder, a folder at the name.
    std::filesystem::create_directory(work_ / "folder");
    for (const char *target : {"no-such-folder/note.vel", "folder"}) {
        SCOPED_TRACE(target);
        const test::Outcome refused =
            Run(std::string("encrypt -o ") + target + " " + Keys() + " --user dupont", "trois");
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err.rfind(std::string("error: cannot create ") + target, 0), 0u)
            << refused.err;
        EXPECT_EQ(refused.err.find("moved on"), std::string::npos) << refused.err;
        EXPECT_EQ(keys_.Snapshot(), keys);
    }
    std::filesystem::remove(work_ / "folder");
    const test::Outcome own =
        Run("encrypt --force -o note.vel " + Keys() + " --user dupont note.vel");
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(Run("decrypt " + Keys() + " -o - note.vel").out.substr(0, 9), "$VELMARIX");

    // Past a file size limit nothing is left: no cut file, no temporary one.
    const test::Outcome cut = Run("encrypt -o big.vel " + Keys() + " --user dupont",
                                  std::string(20000, 'a'), {"LC_ALL=C.UTF-8", "", 4096});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("cannot write big.vel in full"), std::string::npos) << cut.err;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"note.vel"});

    const test::Outcome opened = Run("decrypt -o plain.txt " + Keys() + " note.vel");
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, "");
    EXPECT_EQ(test::ReadFile(work_ / "plain.txt").substr(0, 9), "$VELMARIX");
    EXPECT_EQ(Run("decrypt -o plain.txt " + Keys() + " note.vel").exitCode, 1);
}

// Standard output that cannot take the output (a full disk, a file size
// limit) fails the command with a line that says so.
TEST_F(MessageCommandsTest, StandardOutputFailuresAreReported) {
    const test::Outcome sent = Run("encrypt " + Keys() + " --user dupont", std::string(5000, 'x'));
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_GT(sent.out.size(), 5000u);
    struct Case {
        std::string arguments, input;
    } const cases[] = {
        {"encrypt " + Keys() + " --user dupont", std::string(5000, 'x')},
        {"decrypt " + Keys(), sent.out},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::Outcome full = Run(c.arguments, c.input, {"", "/dev/full", -1});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.err.rfind("error: cannot write standard output: No space left on device "
                                 "(what was written is incomplete)",
                                 0),
                  0u)
            << full.err;

        const std::string cutPath = work_ / "cut.txt";
        // The limit stays above the key files' headers, which are written back.
        const test::Outcome cut = Run(c.arguments, c.input, {"", cutPath, 1000});
        EXPECT_EQ(cut.exitCode, 1);
        EXPECT_EQ(cut.err.rfind("error: cannot write standard output: File too large", 0), 0u)
            << cut.err;
        if (c.arguments.rfind("encrypt", 0) == 0) {
            EXPECT_EQ(Run("decrypt " + Keys() + " cut.txt").exitCode, 1)
                << "a cut message never opens";
        }
        std::filesystem::remove(cutPath);
    }
}

TEST_F(MessageCommandsTest, FailuresSayWhatIsWrongWithTheLayers) {
    const test::Outcome sent = Run("encrypt " + Keys() + " --user dupont", "Bonjour");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;

    // Another key file of the same name and year: it deciphers nothing.
    test::KeyFolder other;
    for (const char *name : {"Master", "dupont"}) other.WriteOtherKey(name, year_, 1 << 16);
    const std::string otherKeys = "--keys '" + other.Path() + "'";
    const test::Outcome wrong = Run("decrypt " + otherKeys, sent.out);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err.rfind("error -6: the key file found does not decipher this layer", 0), 0u)
        << wrong.err;
    EXPECT_NE(wrong.err.find(other.Path() + "Clefs/dupont." + Suffix()), std::string::npos)
        << wrong.err;
    const test::Outcome seen = Run("inspect " + otherKeys, sent.out);
    EXPECT_EQ(seen.exitCode, 1);
    EXPECT_EQ(seen.out.find("layer 2"), std::string::npos) << seen.out;
    EXPECT_NE(seen.err.find("does not decipher this layer"), std::string::npos) << seen.err;

    // One armour symbol changed: the check value does not match.
    std::string damaged = sent.out;
    const size_t at = damaged.find("#BINASCII1#") + 40;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    const test::Outcome changed = Run("decrypt " + Keys(), damaged);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.err.find("is damaged"), std::string::npos) << changed.err;

    // Bytes that are no layer: inspect says so and fails.
    for (const std::string &bytes : {std::string(300, '\x7F'), std::string("short")}) {
        const test::Outcome none = Run("inspect " + Keys(), bytes);
        EXPECT_EQ(none.exitCode, 1);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(
            none.err.rfind("error: standard input: this is no enciphered message or attachment", 0),
            0u)
            << none.err;
    }
}

}  // namespace
}  // namespace velmarix
