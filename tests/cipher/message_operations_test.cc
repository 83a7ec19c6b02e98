// The message operations on the engine side: the mailed text's shape, the
// exact plaintext that is enciphered, the split on the way back, failures
// that must leave key files alone, and the part helpers' allocations.
#include "engine/cipher/message_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/services/system_services.h"
#include "tests/cipher/message_fixture.h"
#include "tests/support/failing_services.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

using test::Bytes;
using test::FixedYear;
using test::KeyFolder;

// The pinned clock and the key files written in SetUp must share this year, or enciphering would
// look for keys that are not there. Less 1900 it gives the 126 expected in the mailed text.
constexpr int32_t kYear = 2026;

struct Sent {
    StatusCode status;
    std::string text;
    // Tells a null output from an empty text, which look the same in the string.
    bool handedOut;
};

// A null param picks EncryptMessage and anything else EncryptMessagePerso, so an empty param still
// goes through the second one. The three recipients are fixed, and the expected plaintexts below
// are built on them.
Sent Send(const std::string &message, const std::string &folder, const char *param,
          const std::string &user = "dupont") {
    char *out = nullptr;
    // Starts at -1 so that a call which fails without writing the length is caught by the check
    // below, which expects 0 then.
    int32_t length = -1;
    Sent s;
    s.status = param == nullptr
                   ? EncryptMessage(message.c_str(), &out, user.c_str(), folder.c_str(), "to@a",
                                    "cc@b", "bcc@c", &length)
                   : EncryptMessagePerso(message.c_str(), &out, user.c_str(), folder.c_str(),
                                         "to@a", "cc@b", "bcc@c", param, &length);
    s.handedOut = out != nullptr;
    if (out != nullptr) s.text = out;
    // The length handed out is the text's up to its NUL (0 with no text).
    EXPECT_EQ(length, static_cast<int32_t>(s.text.size()));
    // Also reached with a null pointer, after a send that failed.
    ReleaseText(out);
    return s;
}

struct Received {
    StatusCode status;
    std::string message;
    std::string block;
    bool handedOut;
};

// The strings stay empty for a null output, so tests of failures look at handedOut, which is true
// as soon as either output was set.
Received Receive(const std::string &text, const std::string &folder) {
    char *message = nullptr;
    char *block = nullptr;
    Received r;
    r.status = DecryptMessageParam(text.c_str(), &message, folder.c_str(), &block);
    r.handedOut = message != nullptr || block != nullptr;
    if (message != nullptr) r.message = message;
    if (block != nullptr) r.block = block;
    ReleaseText(message);
    ReleaseText(block);
    return r;
}

std::string Bytes2(const Bytes &b) { return std::string(b.begin(), b.end()); }

class MessageOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { keys_.WritePair("dupont", kYear, 1 << 16); }
    // Declared before the key folder, so the clock is pinned before SetUp writes the keys and is
    // let go after the folder object is destroyed.
    FixedYear clock_{kYear};
    KeyFolder keys_;
};

TEST_F(MessageOperationsTest, MailedTextShape) {
    Sent s = Send("Bonjour", keys_.Path(), nullptr);
    ASSERT_EQ(s.status, kOk);
    // One line for each layer's key, the master's first, then an empty line and the armour's
    // marker. 126 is 2026 less 1900.
    const std::string head =
        "$VELMARIX initial, clef v1 Master.126 MID 1\r\n"
        "$VELMARIX initial, clef v1 dupont.126 MID 1\r\n"
        "\r\n#BINASCII1#\r\n";
    EXPECT_EQ(s.text.compare(0, head.size(), head), 0) << s.text;
    // 17 characters: the line feed, the 14 of the end marker and the final CR LF.
    EXPECT_EQ(s.text.substr(s.text.size() - 17), "\n#ENDBINASCII1#\r\n");
}

TEST_F(MessageOperationsTest, EncipheredPlaintextIsInTheMacConvention) {
    struct PlainCase {
        const char *what;
        std::string message;
        const char *param;
        std::string plaintext;
    };
    // The recipients given by Send, joined by commas between the two markers. A param follows the
    // end marker directly, with nothing between.
    const std::string block = "#DESTBEGIN#to@a,cc@b,bcc@c#DESTEND#";
    // CR LF and a lone LF both become a single CR, and accents move to their Mac codes, such as
    // 0xE8 to 0x8F and 0xE9 to 0x8E; 0x92 becomes a plain apostrophe. The literal after \x92 is
    // split because the hex escape would otherwise take in the "a" of "ami".
    const PlainCase cases[] = {
        {"empty message", "", nullptr, block},
        {"empty parameter", "", "", block},
        {"with parameter", "x", "ref=7", "x" + block + "ref=7"},
        {"CR LF and accents", "Ch\xE8re coll\xE8gue,\r\n\xE0 bient\xF4t\r\n", nullptr,
         "Ch\x8Fre coll\x8Fgue,\r\x88 bient\x99t\r" + block},
        {"lone LF and 0x92",
         "l\x92"
         "ami\nsuite",
         nullptr, "l'ami\rsuite" + block},
        {"accented parameter", "", "r\xE9sultat", block + "r\x8Esultat"},
    };
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.what);
        Sent s = Send(c.message, keys_.Path(), c.param);
        ASSERT_EQ(s.status, kOk);
        // Read with OpenPlaintext and not with DecryptMessage, whose conversion back to CR LF
        // would hide what was really enciphered.
        EXPECT_EQ(Bytes2(test::OpenPlaintext(s.text, keys_.Path())), c.plaintext);
    }
}

TEST_F(MessageOperationsTest, SplitOnTheWayBack) {
    struct SplitCase {
        const char *what;
        std::string plaintext;
        std::string message;
        std::string block;
    };
    // The cut is made at the first #DESTBEGIN#, which stays with the block:
    // "x#DESTBEGIN#y#DESTBEGIN#z" gives "x" and all the rest. With no marker the whole plaintext
    // is the message, and its CR comes back as CR LF.
    const SplitCase cases[] = {
        {"no recipients block", "a\rb", "a\r\nb", ""},
        {"block cut at the first marker", "x#DESTBEGIN#y#DESTBEGIN#z", "x",
         "#DESTBEGIN#y#DESTBEGIN#z"},
        {"empty message part", "#DESTBEGIN#,,#DESTEND#", "", "#DESTBEGIN#,,#DESTEND#"},
        {"empty plaintext", "", "", ""},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Sealed by the fixture, since Send adds a recipients block to what it enciphers.
        Received r = Receive(test::SealPlaintext(c.plaintext, keys_.Path()), keys_.Path());
        ASSERT_EQ(r.status, kOk);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.block, c.block);
    }
}

TEST_F(MessageOperationsTest, DecryptingTwiceGivesTheSameAndWritesNothing) {
    Sent s = Send("Bonjour\r\n", keys_.Path(), "p");
    ASSERT_EQ(s.status, kOk);
    // Taken after the send, because enciphering itself updates the key files; from here on they
    // must stay the same.
    const auto before = keys_.Snapshot();
    // The quoted line in front checks that the armoured block is found inside a longer text. The
    // second call gets the bare text and must give the same result.
    Received first = Receive("> quoted\r\n" + s.text, keys_.Path());
    Received second = Receive(s.text, keys_.Path());
    ASSERT_EQ(first.status, kOk);
    EXPECT_EQ(first.message, "Bonjour\r\n");
    EXPECT_EQ(first.block, "#DESTBEGIN#to@a,cc@b,bcc@c#DESTEND#p");
    EXPECT_EQ(second.message, first.message);
    EXPECT_EQ(second.block, first.block);
    EXPECT_EQ(keys_.Snapshot(), before);

    // DecryptMessage hands out the message part alone, without the recipients block.
    char *message = nullptr;
    ASSERT_EQ(DecryptMessage(s.text.c_str(), &message, keys_.Path().c_str()), kOk);
    EXPECT_STREQ(message, "Bonjour\r\n");
    ReleaseText(message);
}

TEST_F(MessageOperationsTest, EncipheringFailuresLeaveKeyFilesAlone) {
    // Drops the last character, the separator. The folder is joined to the file name as it stands,
    // so the key path then names no existing file.
    const std::string noSeparator = keys_.Path().substr(0, keys_.Path().size() - 1);
    // The extra slashes are there for length: the path fails for its size, with a status other
    // than that of a missing file.
    const std::string tooLong = keys_.Path() + std::string(240, '/');
    struct FailCase {
        const char *what;
        std::string user;
        std::string folder;
        StatusCode status;
    };
    const FailCase cases[] = {
        {"folder without its separator", "dupont", noSeparator, kFileNotFound},
        {"key path longer than the path buffer", "dupont", tooLong, kGeneralFailure},
        {"user name making the path too long", std::string(250, 'u'), keys_.Path(),
         kGeneralFailure},
        {"missing user key", "martin", keys_.Path(), kFileNotFound},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so a change is pinned on the case that made it.
        const auto before = keys_.Snapshot();
        Sent s = Send("m", c.folder, nullptr, c.user);
        EXPECT_EQ(s.status, c.status);
        EXPECT_FALSE(s.handedOut);
        EXPECT_EQ(keys_.Snapshot(), before);
    }
}

TEST_F(MessageOperationsTest, DecipheringFailures) {
    Sent s = Send("secret", keys_.Path(), nullptr);
    ASSERT_EQ(s.status, kOk);
    const std::string damaged = test::DamagedBlock(s.text);
    // Holds keys for 2025 only, while the message was made with those of 2026. masterOnly below
    // lets the master key be found and leaves the user's missing.
    KeyFolder otherYear;
    otherYear.WritePair("dupont", 2025);
    KeyFolder masterOnly;
    test::KeyFileFields master;
    masterOnly.WriteKey(master);
    struct FailCase {
        const char *what;
        std::string text;
        std::string folder;
        StatusCode status;
    };
    // A missing key is answered here with kKeyFileMissing, whereas enciphering answers
    // kFileNotFound. The last folder has 255 characters, one more than the limit its case names.
    const FailCase cases[] = {
        {"no armoured block", "Bonjour", keys_.Path(), kBadArmour},
        {"damaged block", damaged, keys_.Path(), kCheckMismatch},
        {"keys of another year only", s.text, otherYear.Path(), kKeyFileMissing},
        {"user key missing", s.text, masterOnly.Path(), kKeyFileMissing},
        {"key folder longer than 254 characters", s.text, std::string(255, 'k'), kGeneralFailure},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        Received r = Receive(c.text, c.folder);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.handedOut);
    }
}

TEST(MessageOperationsYears, MessageOfAnEarlierYearDecryptsWithThatYearsKeys) {
    KeyFolder keys;
    keys.WritePair("dupont", 2025);
    keys.WritePair("dupont", 2026);
    Sent s;
    {
        // The 2025 pin ends with this scope, before the 2026 one is made; the other way round, its
        // destructor would clear the newer pin.
        FixedYear year(2025);
        s = Send("de l'an dernier", keys.Path(), nullptr);
    }
    ASSERT_EQ(s.status, kOk);
    // Shows that the older key was really used: 2025 less 1900 is 125. Without this check, a
    // message made with the 2026 keys would pass the rest of the test.
    EXPECT_NE(s.text.find("Master.125 MID 1"), std::string::npos);
    FixedYear year(2026);
    Received r = Receive(s.text, keys.Path());
    ASSERT_EQ(r.status, kOk);
    EXPECT_EQ(r.message, "de l'an dernier");
}

// Services whose every allocation fails, to see the part helpers answer it.
TEST(MessageParts, AllocationFailureAndEmptyParts) {
    test::FailingServices services(test::FailingServices::kRefuseAll);
    services.Initialize(0);
    // "corps" is 5 bytes, so offset 5 is where the recipients block starts; the calls with empty
    // parts below rely on it.
    const std::string text = "corps#DESTBEGIN#a,b,c#DESTEND#";
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    uint8_t *part = nullptr;
    int32_t partLength = -1;
    EXPECT_EQ(MessagePart(&services, bytes, length, &part, &partLength), kNoMemory);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(RecipientsPart(&services, bytes, length, &part, &partLength), kNoMemory);
    EXPECT_EQ(AppendRecipients(&services, bytes, length, &part, &partLength, "", "", ""),
              kNoMemory);
    EXPECT_EQ(AppendParam(&services, bytes, length, &part, &partLength, "p"), kNoMemory);

    // Empty parts need no block and are no failure.
    EXPECT_EQ(RecipientsPart(&services, bytes, 5, &part, &partLength), kOk);
    EXPECT_EQ(partLength, 0);
    EXPECT_EQ(MessagePart(&services, bytes + 5, length - 5, &part, &partLength), kOk);
    EXPECT_EQ(partLength, 0);
    EXPECT_EQ(part, nullptr);
}

TEST(MessageParts, SplitAndAppend) {
    WinSystemServices services;
    services.Initialize(0);
    const std::string text = "corps";
    uint8_t *joined = nullptr;
    int32_t joinedLength = 0;
    // The recipients are joined as given: the comma inside "b,c" is not marked in any way, and the
    // block reads a,b,c,d.
    ASSERT_EQ(AppendRecipients(&services, reinterpret_cast<const uint8_t *>(text.data()), 5,
                               &joined, &joinedLength, "a", "b,c", "d"),
              kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(joined), static_cast<size_t>(joinedLength)),
              "corps#DESTBEGIN#a,b,c,d#DESTEND#");
    uint8_t *part = nullptr;
    int32_t partLength = 0;
    ASSERT_EQ(RecipientsPart(&services, joined, joinedLength, &part, &partLength), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(part), static_cast<size_t>(partLength)),
              "#DESTBEGIN#a,b,c,d#DESTEND#");
    // Free takes the address of a void pointer, so a copy is passed. The block must go before the
    // next call puts a new pointer in part.
    void *raw = part;
    services.Free(&raw, partLength);
    ASSERT_EQ(MessagePart(&services, joined, joinedLength, &part, &partLength), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(part), static_cast<size_t>(partLength)),
              "corps");
    raw = part;
    services.Free(&raw, partLength);
    raw = joined;
    services.Free(&raw, joinedLength);
}

// DecryptMessageParam needs both of its outputs: with either one null it
// answers -1 and writes nothing, before it looks at the message.
TEST(DecryptMessageParamOutputs, OneNullOutputAnswersMinusOneAndWritesNothing) {
    test::TempFolder keys("keys");
    // The folder needs its closing separator, as the key file's name is added straight after it.
    const std::string folder = keys.path() + "/";
    // With both outputs this message is refused for what it is, not as -1.
    const char *message = "no armoured block here";
    char *text = nullptr;
    char *block = nullptr;
    const StatusCode both = DecryptMessageParam(message, &text, folder.c_str(), &block);
    // The control for the two calls below: the same message and folder give another status when
    // both outputs are there, so -1 can only come from the null output.
    EXPECT_NE(both, kGeneralFailure);
    ReleaseText(text);
    ReleaseText(block);

    char untouched[] = "caller's";
    // Points at a known text, so that a write shows in either place: the pointer comparison
    // catches a changed output, and the last check catches changed characters.
    char *kept = untouched;
    EXPECT_EQ(DecryptMessageParam(message, nullptr, folder.c_str(), &kept), kGeneralFailure);
    EXPECT_EQ(kept, untouched);
    EXPECT_EQ(DecryptMessageParam(message, &kept, folder.c_str(), nullptr), kGeneralFailure);
    EXPECT_EQ(kept, untouched);
    EXPECT_STREQ(untouched, "caller's");
}

}  // namespace
}  // namespace velmarix
