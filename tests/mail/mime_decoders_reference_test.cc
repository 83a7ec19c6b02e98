// The decoders' fast paths (whole base64 groups through tables, quoted-
// printable literal runs, decoding in pieces, header searches sharing one
// header end, bodies decoded straight into their files) against the plain
// byte-at-a-time references of mime_decoder_references.h: edge inputs and many
// seeded random ones, over lengths that cross the group, line and piece
// boundaries, with every result, count and state field compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/services/platform.h"
#include "mail/mime_primitives.h"
#include "mail/mime_splitter.h"
#include "tests/mail/mime_decoder_references.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace mail {
namespace {

using namespace std::string_literals;
using test::ReferenceBase64Decode;
using test::ReferenceBody;
using test::ReferenceQuotedPrintable;

// Random texts.

const std::string kBase64Symbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Mostly base64 symbols; now and then a line break, pad, space, TAB,
// invalid byte or byte above 127, so that runs of whole groups are broken
// at every offset. `noise` is the chance in 1000 of a non-symbol.
std::string RandomBase64Text(std::mt19937 &random, size_t length, unsigned noise) {
    // The s suffix keeps the zero byte at the end as a tenth choice; a plain literal would be cut
    // at it and zero bytes would not be tried.
    const std::string others = "\r\n= \t*-\x80\xFF\x00"s;
    std::string s(length, 'A');
    for (char &c : s) {
        // A noise of 0 makes the comparison false for each byte, which gives pure symbol runs; 400
        // replaces about two bytes in five.
        c = random() % 1000 < noise ? others[random() % others.size()]
                                    : kBase64Symbols[random() % 64];
    }
    return s;
}

// Base64 of random bytes in 76-character CR LF lines, as mail carries it.
std::string RandomBase64Lines(std::mt19937 &random, size_t bytes) {
    std::string data(bytes, '\0');
    for (char &c : data) c = static_cast<char>(random());
    // Four characters for each three bytes or part of three, and one more for the NUL that the
    // encoder adds when there is room. One byte needs 4 + 1 = 5.
    std::string encoded(((bytes + 2) / 3) * 4 + 1, '\0');
    int64_t needed = 0;
    Base64Encode(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int64_t>(bytes),
                 &encoded[0], static_cast<int64_t>(encoded.size()), &needed);
    // The needed length leaves out the NUL, so this cuts the buffer to the encoded characters
    // alone.
    encoded.resize(static_cast<size_t>(needed));
    std::string lines;
    // substr shortens the last line by itself. 57 bytes encode to 76 characters and so fill
    // exactly one line.
    for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
    return lines;
}

// Compares all the fields that a later call could depend on. The reference decoder doesn't touch
// spare, so equality there means that the fast decoder passed it through unchanged.
bool SameState(const Base64DecodeState &a, const Base64DecodeState &b) {
    return a.phase == b.phase && a.errorTotal == b.errorTotal && a.pendingPads == b.pendingPads &&
           a.partial == b.partial && a.spare == b.spare;
}

// Both decoders on the same text, state and capacity: the same answer,
// bytes, count and state, and nothing written past the capacity.
void ExpectDecodersAgree(const std::string &text, const Base64DecodeState &start, int64_t capacity,
                         const std::string &what) {
    constexpr uint8_t kGuard = 0xA5;
    // Both buffers start with the same fill and have eight bytes more than the decoders are told
    // of, so comparing the whole vectors at the end also covers what lies past the capacity.
    std::vector<uint8_t> fast(static_cast<size_t>(capacity) + 8, kGuard), slow(fast);
    Base64DecodeState fastState = start, slowState = start;
    int64_t fastRoom = capacity, slowRoom = capacity;
    // On overflow the reference returns before it stores a count, a capacity or a state. The odd
    // starting value shows whether the fast decoder also leaves its error count alone then.
    int32_t fastErrors = -7, slowErrors = -7;
    const int16_t fastStatus = Base64Decode(text.data(), static_cast<int64_t>(text.size()),
                                            fast.data(), &fastRoom, &fastState, &fastErrors);
    const int16_t slowStatus =
        ReferenceBase64Decode(text, slow.data(), &slowRoom, &slowState, &slowErrors);
    ASSERT_EQ(fastStatus, slowStatus) << what;
    ASSERT_EQ(fastRoom, slowRoom) << what;
    ASSERT_EQ(fastErrors, slowErrors) << what;
    ASSERT_TRUE(SameState(fastState, slowState))
        << what << ": phase " << fastState.phase << "/" << slowState.phase << ", pads "
        << fastState.pendingPads << "/" << slowState.pendingPads << ", partial "
        << int{fastState.partial} << "/" << int{slowState.partial};
    // After an overflow this compares the bytes written before the stop as well: both decoders
    // must have filled the buffer up to the same point.
    ASSERT_EQ(fast, slow) << what << ": bytes (or the guard after the capacity) differ";
}

TEST(Base64DecodeReferenceTest, EdgeTexts) {
    const std::vector<std::string> texts = {
        "",
        "Q",
        "QQ",
        "QUI",
        "QUJD",
        "QUJDRA",
        "QUJDREVG",
        "QUJDREVGRw",
        "QUJDREVGR0hJ",
        "QUJD\r\nREVG",
        "QUJ\r\nDREVG",
        "QUJDR\nEVGR0hJ",
        "QQ==",
        "QQ==QUJD",
        "QUI=QUJDREVG",
        "====QUJDREVG",
        "QUJD*REVG",
        "QUJDREV\xC3\xA9GR0hJSktM",
        "\xFF\xFE\xFD\xFC",
        "QUJD REVG\tR0hJ",
        "A===",
        "QUJDREVG=",
        std::string(300, 'A'),
        std::string(300, '='),
        std::string(77, '/') + "\r\n" + std::string(76, '+'),
    };
    // Each text runs from 4 phases, 3 pad counts and 8 capacities, 96 starting points in all.
    // Starting in the middle of a group shifts where whole groups begin in the text, which a fast
    // path for whole groups has to cope with.
    for (const std::string &text : texts) {
        for (int phase = 0; phase < 4; ++phase) {
            for (int pads = 0; pads < 3; ++pads) {
                // The small capacities end before, at and just after multiples of the three bytes
                // that a group yields, so room runs out at different places within a group. 300 is
                // enough for the longest text, whose 300 symbols give about 225 bytes.
                for (const int64_t capacity : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3},
                                               int64_t{5}, int64_t{6}, int64_t{7}, int64_t{300}}) {
                    Base64DecodeState start;
                    start.phase = static_cast<int16_t>(phase);
                    start.pendingPads = pads;
                    // Gives 0, 0x40, 0x80 and 0xC0. These use the top two bits only, which a
                    // partial byte can hold in phases 1, 2 and 3 alike, so the states are ones
                    // that real decoding can leave.
                    start.partial = static_cast<uint8_t>(0x40 * phase);
                    // Values other than zero, so that a decoder which reset the total instead of
                    // adding to it, or cleared spare, would be noticed.
                    start.errorTotal = 3;
                    start.spare = 9;
                    ExpectDecodersAgree(text, start, capacity,
                                        "text of " + std::to_string(text.size()) + ", phase " +
                                            std::to_string(phase) + ", pads " +
                                            std::to_string(pads) + ", capacity " +
                                            std::to_string(capacity));
                }
            }
        }
    }
}

TEST(Base64DecodeReferenceTest, SeededTextsStatesAndCapacities) {
    // A fixed seed gives the same sequence on each run, so the round number in a failure message
    // is enough to reproduce the case.
    std::mt19937 random(7201226);
    for (int round = 0; round < 20000; ++round) {
        const size_t length = random() % 301;
        // The noise goes from none through 0.5 and 6 to 40 percent. The cycles of 4 for noise, 3
        // for the state and 5 for the capacity share no factor, so any 60 rounds in a row meet all
        // their combinations.
        const unsigned noise =
            round % 4 == 0 ? 0 : (round % 4 == 1 ? 5 : (round % 4 == 2 ? 60 : 400));
        const std::string text = RandomBase64Text(random, length, noise);
        Base64DecodeState start;
        if (round % 3 != 0) {
            start.phase = static_cast<int16_t>(random() % 4);
            start.pendingPads = static_cast<int32_t>(random() % 3);
            // Any byte is allowed here, even with low bits that decoding wouldn't leave behind.
            // The reference ORs the partial byte into the output as it is, and the fast decoder
            // must do the same.
            start.partial = static_cast<uint8_t>(random());
            start.errorTotal = static_cast<int32_t>(random() % 50);
            start.spare = static_cast<uint8_t>(random());
        }
        // Mostly enough room; else a capacity anywhere below what is needed.
        const int64_t capacity = round % 5 == 0
                                     ? static_cast<int64_t>(random() % (length * 3 / 4 + 2))
                                     : static_cast<int64_t>(length);
        // A capacity equal to the length cannot overflow, because a character yields at most one
        // byte. The short ones go from 0 to three quarters of the length plus one, so some of them
        // still suffice.
        ExpectDecodersAgree(text, start, capacity, "round " + std::to_string(round));
    }
}

// A text decoded in two calls split anywhere carries its state across.
TEST(Base64DecodeReferenceTest, SeededSplitsCarryTheState) {
    std::mt19937 random(12262026);
    for (int round = 0; round < 3000; ++round) {
        const std::string text =
            RandomBase64Text(random, random() % 301, round % 2 == 0 ? 10 : 150);
        // The cut may fall at 0 or at the very end, which leaves one of the two pieces empty.
        const size_t cut = text.empty() ? 0 : random() % (text.size() + 1);
        Base64DecodeState fastState, slowState;
        std::string fastBytes, slowBytes;
        int32_t fastErrors = 0, slowErrors = 0;
        // The empty third piece is the finishing call, which lets the decoder count an unfinished
        // group. It must come last, after both halves have passed through the same state.
        for (const std::string &piece : {text.substr(0, cut), text.substr(cut), std::string()}) {
            std::vector<uint8_t> out(piece.size() + 4);
            int64_t room = static_cast<int64_t>(out.size());
            int32_t errors = 0;
            ASSERT_EQ(Base64Decode(piece.data(), static_cast<int64_t>(piece.size()), out.data(),
                                   &room, &fastState, &errors),
                      0);
            fastBytes.append(out.begin(), out.begin() + room);
            fastErrors += errors;
            // The call before replaced room with the number of bytes it produced, so it has to be
            // set back to the full size. The buffer itself can be reused, as its bytes have
            // already been copied.
            room = static_cast<int64_t>(out.size());
            ASSERT_EQ(ReferenceBase64Decode(piece, out.data(), &room, &slowState, &errors), 0);
            slowBytes.append(out.begin(), out.begin() + room);
            slowErrors += errors;
        }
        ASSERT_EQ(fastBytes, slowBytes) << "round " << round;
        ASSERT_EQ(fastErrors, slowErrors) << "round " << round;
        ASSERT_TRUE(SameState(fastState, slowState)) << "round " << round;
    }
}

// Collects the pieces, checking their sizes; can stop after a number of them.
class Collector final : public PieceSink {
public:
    // With the default of -1 no count of pieces can match, so the sink accepts everything.
    explicit Collector(int stopAt = -1) : stopAt_(stopAt) {}
    bool Take(const uint8_t *bytes, size_t size) override {
        sizes.push_back(size);
        // The size is recorded before the refusal. With stopAt 2 the first piece is kept and the
        // second refused, which leaves two sizes but only the first piece's bytes in whole.
        if (static_cast<int>(sizes.size()) == stopAt_) return false;
        whole.append(reinterpret_cast<const char *>(bytes), size);
        return true;
    }
    std::string whole;
    std::vector<size_t> sizes;

private:
    int stopAt_;
};

TEST(Base64DecodeInPiecesTest, AgreesWithOneCallAndBodyDecoding) {
    std::mt19937 random(20261223);
    std::vector<std::string> bodies = {"", "\r\n", "====", "Q", "QQ", "QQ==QQ", "*"};
    for (int i = 0; i < 300; ++i)
        bodies.push_back(RandomBase64Text(random, random() % 301, i % 3 * 40));
    // Bodies that take several pieces, with breaks and junk near the piece
    // boundaries.
    for (const size_t size : {kBase64PieceBuffer / 2 * 4 / 3 - 2, kBase64PieceBuffer * 4 / 3 + 5,
                              kBase64PieceBuffer * 3 + 1}) {
        // The same number is used in two ways: as a count of bytes to encode here, and as a length
        // of text in the two lines below. The noise of 3 leaves long runs of whole groups, the
        // noise of 300 breaks nearly all of them.
        bodies.push_back(RandomBase64Lines(random, size));
        bodies.push_back(RandomBase64Text(random, size, 3));
        bodies.push_back(RandomBase64Text(random, size, 300));
    }
    for (const std::string &body : bodies) {
        int32_t referenceErrors = -1;
        // No finishing call is made here, so an unfinished group is not an error: the body "Q"
        // must give no bytes and a count of 0, while "QQ==QQ" counts its two pads.
        const std::string expected = ReferenceBody(body, &referenceErrors);
        Collector collector;
        int32_t errors = -1;
        ASSERT_TRUE(Base64DecodeInPieces(body, &collector, &errors));
        ASSERT_EQ(collector.whole, expected) << "body of " << body.size();
        ASSERT_EQ(errors, referenceErrors) << "body of " << body.size();
        // Only the last piece may be smaller than half the buffer. Writing i + 1 on the left
        // matters for bodies without any piece, where size() - 1 would wrap round to a huge
        // number.
        for (size_t i = 0; i + 1 < collector.sizes.size(); ++i) {
            ASSERT_GE(collector.sizes[i], kBase64PieceBuffer / 2) << "piece " << i;
        }
        for (const size_t size : collector.sizes) {
            // A body that decodes to nothing must not reach the sink as a piece of size 0.
            ASSERT_GT(size, 0u);
            ASSERT_LE(size, kBase64PieceBuffer);
        }
        std::string decoded = "old";
        ASSERT_EQ(Base64DecodeBody(body, &decoded), referenceErrors);
        ASSERT_EQ(decoded, expected);
    }
}

TEST(Base64DecodeInPiecesTest, StopsWhenTheSinkSaysSo) {
    std::mt19937 random(5);
    // Twice the buffer in decoded bytes needs at least two pieces, as none may exceed the buffer,
    // so the refusal of the second is sure to be reached.
    const std::string body = RandomBase64Lines(random, kBase64PieceBuffer * 2);
    Collector collector(2);
    int32_t errors = -7;
    EXPECT_FALSE(Base64DecodeInPieces(body, &collector, &errors));
    EXPECT_EQ(collector.sizes.size(), 2u);
    // A stopped decoding must not report a count, so the starting value has to survive.
    EXPECT_EQ(errors, -7);
}

TEST(QuotedPrintableReferenceTest, EdgeAndSeededTexts) {
    // In the row with \xE9 the literals are split because a hexadecimal escape takes in all the
    // digits that follow, and "\xE91" would be read as one escape. The row "=\r\r\n" gives "\r\n":
    // the first CR has no LF after it and is consumed alone.
    std::vector<std::string> texts = {
        "",
        "=",
        "==",
        "=A",
        "=41",
        "=4",
        "A=41B",
        "=A=41",
        "=\n",
        "=\r",
        "=\r\n",
        "=\rX",
        "=\r=41",
        "=\n=41",
        "x=\r\ny",
        "=4\n",
        "=4\r",
        "==41",
        "=\r\r\n",
        "=" + "\xE9"s + "1",
        "=G1",
        "=zz",
        "a_b",
        "line\r\nline",
        std::string(300, '='),
        std::string(300, 'x') + "=3D",
    };
    std::mt19937 random(1223);
    const std::string alphabet = "=\r\nAaF9fg0 _\x80\xE9"s;
    for (int i = 0; i < 20000; ++i) {
        std::string s(random() % 301, ' ');
        // In these texts 15 bytes of 16 are plain letters and the rest come from the 14 bytes of
        // the alphabet, so about one in 224 is "=". The letters a to f still count as hexadecimal
        // digits after it.
        const bool sparse = i % 2 == 0;  // long literal runs between escapes
        for (char &c : s) {
            c = sparse && random() % 16 != 0 ? static_cast<char>('a' + random() % 26)
                                             : alphabet[random() % alphabet.size()];
        }
        texts.push_back(s);
    }
    for (const std::string &text : texts) {
        std::string out = "old";
        QuotedPrintableDecode(text, &out);
        ASSERT_EQ(out, ReferenceQuotedPrintable(text)) << "text of " << text.size();
    }
}

// FindInHeader with a shared header end against finding the end for each
// search, from every start inside the header block.
TEST(FindInHeaderReferenceTest, SharedHeaderEndGivesTheSameMatches) {
    std::mt19937 random(31);
    const std::string alphabet = "aAbB:-\r\n \xE1"s;
    for (int round = 0; round < 5000; ++round) {
        std::string text(random() % 60, ' ');
        for (char &c : text) c = alphabet[random() % alphabet.size()];
        std::string needle(random() % 4, ' ');
        for (char &c : needle) c = alphabet[random() % alphabet.size()];
        const HeaderEnd end = FindHeaderEnd(text, 0);
        // Starts go up to the header end and no further. Beyond it, the search without a given end
        // would look for the next blank line and rightly differ from one that uses the end found
        // from 0.
        const int64_t last = end.position < 0 ? static_cast<int64_t>(text.size()) : end.position;
        for (int64_t start = 0; start <= last; ++start) {
            ASSERT_EQ(FindInHeader(needle, text, start, end), FindInHeader(needle, text, start))
                << "round " << round << " from " << start;
        }
    }
}

// Bodies written by the split (base64 decoded piece by piece into the file,
// other bodies straight from the mail) hold what AnalysePart gives and what
// the reference decoder gives.
TEST(SplitterStreamingTest, WrittenFilesHoldTheDecodedBodies) {
    const test::TempFolder folder("mime_streaming");
    ASSERT_FALSE(folder.path().empty());
    // Ends in a separator because file names are appended directly, both by the test and for the
    // folders handed to the split.
    const std::string root = folder.path() + velmarix::platform::kSeparator;
    std::mt19937 random(99);
    std::vector<std::string> bodies = {"", "QQ==", "not base64 at all\r\n",
                                       RandomBase64Lines(random, 1)};
    for (const size_t size : {size_t{57}, kBase64PieceBuffer / 2 - 1, kBase64PieceBuffer + 3,
                              kBase64PieceBuffer * 2 + 100}) {
        bodies.push_back(RandomBase64Lines(random, size));
        bodies.push_back(RandomBase64Text(random, size, 20));
    }
    for (size_t i = 0; i < bodies.size(); ++i) {
        // A mail ends at its first zero byte.
        std::string body = bodies[i];
        // The replacement is an invalid base64 character just as the zero byte is, so the body
        // stays as noisy as before and decodes to the same bytes.
        for (char &c : body) c = c == '\0' ? '*' : c;
        // Starts with a line break because it is placed right behind "--zz" in the mail.
        // AnalysePart later receives this same string, so both ways see identical headers and
        // body.
        const std::string part =
            "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\n" +
            body + "\r\n";
        const std::string raw =
            "\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"raw.bin\"\r\n\r\n" +
            body + "\r\n";
        const std::string html =
            "\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body;
        const std::string mail =
            "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz" + part +
            "--zz" + raw + "--zz" + html + "\r\n--zz--\r\n";
        // The file names are the same for each body, so the checks below hold only if a split
        // replaces what the previous round left in the folder.
        ASSERT_EQ(SplitMail(mail, Destinations{root, root, root, false}), kOk) << "body " << i;
        int32_t errors = 0;
        const std::string expected = ReferenceBody(body, &errors);
        auto read = [&](const char *name) {
            // Binary mode keeps CR LF pairs and other bytes as they are on platforms whose text
            // mode would convert them.
            std::ifstream in(root + name, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        };
        EXPECT_EQ(read("a.bin"), expected) << "body " << i;
        EXPECT_EQ(read("a.bin"), AnalysePart(part, kCharsetNone).bytes) << "body " << i;
        // No transfer encoding is declared for this part, so its base64 characters must arrive
        // undecoded.
        EXPECT_EQ(read("raw.bin"), body)
            << "body " << i;  // the line end before "--zz" is the delimiter's
        EXPECT_EQ(read("corps.html"), expected) << "body " << i;
        // The S/MIME body of a mail without a boundary goes the same way.
        const std::string smime = root + "smime.p7m";
        // Here the third destination is a complete file name instead of a folder, and the other
        // two are empty. The header names no transfer encoding, yet the body is expected in
        // decoded form.
        ASSERT_EQ(SplitMail("Content-Type: application/pkcs7-mime\r\n\r\n" + body,
                            Destinations{"", "", smime, false}),
                  kOk);
        EXPECT_EQ(read("smime.p7m"), expected) << "body " << i;
    }
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
