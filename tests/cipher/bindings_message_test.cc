// The four message methods through the stand-in host: round trips with
// both methods, with and without parameter, in the text conventions that
// matter; and every failure status with the ByRef results emptied.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/stand_in_host.h"
#include "tests/cipher/message_fixture.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using velmarix::host::Arg;

// Calls the plugin's message methods by name, as a host would, and checks the status and the ByRef
// results. Send picks the enciphering method by whether a parameter is given; Receive and
// ReceiveText decipher with and without the parameter result. The plaintext is the message, a
// block naming the three recipients, then the parameter, and the deciphering methods split it
// again. Each test gets its own host and key folder, and SetUp must load the plugin and write the
// keys before any call. Sending moves on the position in the key files, so the order of sends
// matters within a test.
class MessageMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
        keys_.WritePair("dupont", year_, 1 << 16);
    }

    // RBVelmarixerPerso when param is set, RBVelmarixer otherwise.
    velmarix::host::CallResult Send(const std::string &message,
                                    const std::optional<std::string> &param,
                                    const std::string &folder, const std::string &user = "dupont") {
        // The ByRef argument starts as "old", so a method that leaves it alone cannot pass for one
        // that emptied it.
        std::vector<Arg> args = {Arg::Str(message), Arg::Ref("old"), Arg::Str(user),
                                 Arg::Str(folder),  Arg::Str("a@x"), Arg::Str("b@y"),
                                 Arg::Str("c@z")};
        if (param) args.push_back(Arg::Str(*param));
        velmarix::host::CallResult r =
            host_.Call(param ? "RBVelmarixerPerso" : "RBVelmarixer", args);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(r.ok) << r.error;
        // Lets callers read refs[0] even when the call failed and brought nothing back.
        r.refs.resize(1);
        return r;
    }

    velmarix::host::CallResult Receive(const std::string &text, const std::string &folder) {
        velmarix::host::CallResult r =
            host_.Call("RBVelDecrypterParam",
                       {Arg::Str(text), Arg::Ref("old"), Arg::Str(folder), Arg::Ref("old param")});
        EXPECT_TRUE(r.ok) << r.error;
        // Two ByRef results in argument order: the message, then the recipients block with the
        // parameter.
        r.refs.resize(2);
        return r;
    }

    velmarix::host::CallResult ReceiveText(const std::string &text, const std::string &folder) {
        velmarix::host::CallResult r =
            host_.Call("RBVelDecrypter", {Arg::Str(text), Arg::Ref("old"), Arg::Str(folder)});
        EXPECT_TRUE(r.ok) << r.error;
        r.refs.resize(1);
        return r;
    }

    velmarix::host::StandInHost host_;
    test::KeyFolder keys_;
    // Read once per test, so key files rewritten later carry the same year as the pair from SetUp.
    const int32_t year_ = test::CurrentYear();
};

TEST_F(MessageMethodsTest, RoundTrips) {
    struct TripCase {
        const char *what;
        std::string message;
        // Unset and empty are different cases: an empty string still goes through
        // RBVelmarixerPerso.
        std::optional<std::string> param;
        std::string back;  // the message as it comes back
    };
    const TripCase cases[] = {
        {"plain", "Bonjour", std::nullopt, "Bonjour"},
        {"empty parameter", "Bonjour", std::string(), "Bonjour"},
        {"with parameter", "Bonjour", std::string("dossier=42"), "Bonjour"},
        {"CR LF and French letters",
         "Ch\xE8re consoeur,\r\nle r\xE9sultat \xE0 c\xF4t\xE9 : 3\xB0, \x9C"
         "dème.\r\n",
         std::nullopt,
         "Ch\xE8re consoeur,\r\nle r\xE9sultat \xE0 c\xF4t\xE9 : 3\xB0, \x9C"
         "dème.\r\n"},
        {"lone LF comes back as a line end", "un\ndeux", std::string("p"), "un\r\ndeux"},
        {"0x92 comes back as an apostrophe",
         "l\x92"
         "examen",
         std::nullopt, "l'examen"},
        {"empty message", "", std::nullopt, ""},
    };
    for (const TripCase &c : cases) {
        SCOPED_TRACE(c.what);
        velmarix::host::CallResult sent = Send(c.message, c.param, keys_.Path());
        ASSERT_EQ(sent.result, 0);
        const std::string text = sent.refs[0].value_or("");
        // Only the start is compared, since the year's suffix and the message number follow.
        EXPECT_EQ(text.rfind("$VELMARIX initial, clef v1 Master.", 0), 0u) << text;

        velmarix::host::CallResult back = Receive(text, keys_.Path());
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(back.refs[0], c.back);
        // The parameter comes straight after the end marker, so an unset and an empty one look the
        // same to the receiver.
        EXPECT_EQ(back.refs[1], "#DESTBEGIN#a@x,b@y,c@z#DESTEND#" + c.param.value_or(""));

        // The same text is deciphered a second time: the first reading does not use it up, and
        // this method returns the message without its block.
        velmarix::host::CallResult plain = ReceiveText(text, keys_.Path());
        ASSERT_EQ(plain.result, 0);
        EXPECT_EQ(plain.refs[0], c.back);
    }
}

TEST_F(MessageMethodsTest, NullArgumentsCountAsEmptyAndNoBlockGivesEmptyParam) {
    // Null recipients still leave their two commas in the block, as the result below shows.
    velmarix::host::CallResult sent = host_.Call(
        "RBVelmarixer", {Arg::NullStr(), Arg::Ref("old"), Arg::Str("dupont"),
                         Arg::Str(keys_.Path()), Arg::NullStr(), Arg::NullStr(), Arg::NullStr()});
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_EQ(sent.result, 0);
    velmarix::host::CallResult back = Receive(sent.refs[0].value_or(""), keys_.Path());
    EXPECT_EQ(back.result, 0);
    EXPECT_EQ(back.refs[0], "");
    EXPECT_EQ(back.refs[1], "#DESTBEGIN#,,#DESTEND#");

    // A plaintext sealed with no recipients block comes back whole as the message, and the old
    // parameter value is replaced by an empty one.
    velmarix::host::CallResult bare =
        Receive(test::SealPlaintext("sans bloc", keys_.Path()), keys_.Path());
    EXPECT_EQ(bare.result, 0);
    EXPECT_EQ(bare.refs[0], "sans bloc");
    EXPECT_EQ(bare.refs[1], "");
}

TEST_F(MessageMethodsTest, EncipheringFailuresEmptyTheResult) {
    struct FailCase {
        const char *what;
        std::optional<std::string> param;
        std::string folder;
        std::string user;
        int32_t status;
    };
    // The folder is expected to end in a separator; without it the status is the same -43 as for a
    // missing user key.
    const std::string noSeparator = keys_.Path().substr(0, keys_.Path().size() - 1);
    test::KeyFolder emptyKey;  // a master key file with no key bytes
    // The pair goes first, so that the later WriteKey replaces only the master file and the user's
    // key stays usable.
    emptyKey.WritePair("dupont", year_);
    test::KeyFileFields empty;
    empty.year = year_;
    empty.keyLength = 0;
    emptyKey.WriteKey(empty);
    // The 250 extra slashes still name the same folder, so only the length of the path can make
    // that case fail.
    const FailCase cases[] = {
        {"master key without key bytes", std::string("p"), emptyKey.Path(), "dupont", -8},
        {"missing user key", std::nullopt, keys_.Path(), "martin", -43},
        {"missing user key, with parameter", std::string("p"), keys_.Path(), "martin", -43},
        {"key folder without separator", std::string("p"), noSeparator, "dupont", -43},
        {"key path too long", std::nullopt, keys_.Path() + std::string(250, '/'), "dupont", -1},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        velmarix::host::CallResult r = Send("m", c.param, c.folder, c.user);
        EXPECT_EQ(r.result, c.status);
        // An unset result would not equal the empty string, so this also demands that a value was
        // written.
        EXPECT_EQ(r.refs[0], "");
    }
}

TEST_F(MessageMethodsTest, DecipheringFailuresEmptyTheResults) {
    velmarix::host::CallResult sent = Send("secret", std::nullopt, keys_.Path());
    ASSERT_EQ(sent.result, 0);
    const std::string good = sent.refs[0].value_or("");

    const std::string damaged = test::DamagedBlock(good);

    // The byte is changed below the armour and the layers are armoured again, so the check value
    // fits and the version is what gets refused.
    test::Bytes layers = test::Unarmour(good);
    layers[3] = 2;  // user layer version 2
    const std::string version2 = test::Armour(layers);

    test::KeyFolder shortKeys;  // the same key files, the user's cut short
    shortKeys.WritePair("dupont", year_, 1 << 16);
    test::KeyFileFields cut;
    cut.name = "dupont";
    cut.year = year_;
    cut.keyLength = 100;  // the layer starts beyond this key's end
    cut.seed = 2000 + static_cast<uint32_t>(year_);
    // This send starts at the beginning of the fresh key and moves the position on, so that the
    // next message starts beyond the 100 bytes kept later.
    ASSERT_EQ(Send("premier", std::nullopt, shortKeys.Path()).result, 0);
    velmarix::host::CallResult second = Send("encore", std::nullopt, shortKeys.Path());
    ASSERT_EQ(second.result, 0);
    // Must follow both sends, which need the key at its full length.
    shortKeys.WriteKey(cut);

    struct FailCase {
        const char *what;
        std::string text;
        std::string folder;
        int32_t status;
    };
    const FailCase cases[] = {
        {"no armoured block", "Bonjour", keys_.Path(), -4},
        {"damaged block", damaged, keys_.Path(), -3},
        {"key files missing", good, shortKeys.Path() + "nowhere/", -5},
        {"layer version 2", version2, keys_.Path(), -6},
        {"position beyond the key", second.refs[0].value_or(""), shortKeys.Path(), -8},
        {"key folder too long", good, std::string(300, 'k'), -1},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike sending, a failed deciphering must leave the key files as they were. The snapshot
        // is taken anew for each case and covers keys_ only, not shortKeys.
        const auto before = keys_.Snapshot();
        velmarix::host::CallResult r = Receive(c.text, c.folder);
        EXPECT_EQ(r.result, c.status);
        EXPECT_EQ(r.refs[0], "");
        EXPECT_EQ(r.refs[1], "");
        // Both deciphering methods must give the same status for the same fault.
        velmarix::host::CallResult t = ReceiveText(c.text, c.folder);
        EXPECT_EQ(t.result, c.status);
        EXPECT_EQ(t.refs[0], "");
        EXPECT_EQ(keys_.Snapshot(), before);
    }
}

}  // namespace
}  // namespace velmarix
