// The Windows-to-Mac conversion of a text in pieces against joining the
// pieces and converting the join with WinToMac: pieces that split a CR LF
// pair, empty pieces, and seeded random pieces drawn mostly from the bytes
// the conversion treats, with and without room before the text; and the
// Mac-to-Windows copy against MacToWin.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/services/system_services.h"
#include "engine/services/text_conventions.h"

namespace velmarix {
namespace {

std::string JoinedThenConverted(SystemServices &services, const std::vector<std::string> &pieces) {
    std::string joined;
    for (const std::string &piece : pieces) joined += piece;
    if (joined.empty()) return joined;
    int32_t length = static_cast<int32_t>(joined.size());
    uint8_t *block = static_cast<uint8_t *>(services.Allocate(length));
    std::copy(joined.begin(), joined.end(), block);
    EXPECT_EQ(services.WinToMac(&block, &length), kOk);
    std::string out(reinterpret_cast<char *>(block), static_cast<size_t>(length));
    void *freed = block;
    services.Free(&freed, length);
    return out;
}

// The converted text after front bytes of room; the block is as long as
// the room and the pieces together.
std::string ConvertedInPieces(SystemServices &services, const std::vector<std::string> &pieces,
                              int32_t front = 0) {
    std::vector<const void *> data;
    std::vector<int64_t> lengths;
    for (const std::string &piece : pieces) {
        data.push_back(piece.data());
        lengths.push_back(static_cast<int64_t>(piece.size()));
    }
    uint8_t *block = nullptr;
    int32_t length = -1;
    EXPECT_EQ(
        WinToMacJoined(services, data.data(), lengths.data(), data.size(), &block, &length, front),
        kOk);
    std::string out(reinterpret_cast<char *>(block) + front, static_cast<size_t>(length));
    void *freed = block;
    services.Free(&freed, length);
    return out;
}

TEST(WinToMacJoined, GivesWhatTheJoinConvertedGives) {
    WinSystemServices services;
    services.Initialize(0);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"", "", ""},
        {"plain text, nothing to change"},
        {"line\r", "\nnext"},      // a pair split between pieces
        {"line\r", "", "\nnext"},  // ... with an empty piece between
        {"\r", "\n", "\r", "\n"},
        {"\n", "lone\nLF\r\n", "\r"},
        {"caf\xE9 \x92quoted\x92\r\n", "#DESTBEGIN#", "\x8C\x9C\xB0", ",", "", ",", "x",
         "#DESTEND#", "p"},
        {std::string(17, '\r') + "\n", std::string(9, '\n') + "\xE0\xE2\xE7"},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(ConvertedInPieces(services, cases[c]), JoinedThenConverted(services, cases[c]));
        EXPECT_EQ(ConvertedInPieces(services, cases[c], 448),
                  JoinedThenConverted(services, cases[c]));
    }
    std::mt19937 random(2026);
    const uint8_t kBytes[] = {'\r', '\n', 'a', ' ', 0x92, 0xE9, 0x8C, 0x80, 0xFF};
    for (int round = 0; round < 500; ++round) {
        std::vector<std::string> pieces(1 + random() % 6);
        for (std::string &piece : pieces) {
            const size_t size = random() % 40;
            for (size_t i = 0; i < size; ++i) {
                piece += static_cast<char>(random() % 4 != 0 ? kBytes[random() % sizeof kBytes]
                                                             : random() % 256);
            }
        }
        SCOPED_TRACE(round);
        ASSERT_EQ(ConvertedInPieces(services, pieces), JoinedThenConverted(services, pieces));
        ASSERT_EQ(ConvertedInPieces(services, pieces, 448), JoinedThenConverted(services, pieces));
    }
}

// The copy gives the bytes MacToWin gives in place of its block, and leaves
// the text it read as it was.
TEST(MacToWinCopy, GivesWhatMacToWinGivesAndLeavesTheText) {
    WinSystemServices services;
    services.Initialize(0);
    std::mt19937 random(2026);
    const uint8_t kBytes[] = {'\r', '\n', 'a', 0x8E, 0xD5, 0xA5, 0x80, 0xFF};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t size = round == 0 ? 0 : random() % 80;
        for (size_t i = 0; i < size; ++i) {
            text += static_cast<char>(random() % 4 != 0 ? kBytes[random() % sizeof kBytes]
                                                        : random() % 256);
        }
        SCOPED_TRACE(round);
        const std::string before = text;
        uint8_t *copy = nullptr;
        int32_t copyLength = -1;
        ASSERT_EQ(MacToWinCopy(services, reinterpret_cast<const uint8_t *>(text.data()),
                               static_cast<int32_t>(text.size()), &copy, &copyLength),
                  kOk);
        EXPECT_EQ(text, before);
        EXPECT_EQ(copy == nullptr, text.empty());

        int32_t length = static_cast<int32_t>(text.size());
        uint8_t *block = nullptr;
        if (length > 0) {
            block = static_cast<uint8_t *>(services.Allocate(length));
            std::copy(text.begin(), text.end(), block);
        }
        ASSERT_EQ(services.MacToWin(&block, &length), kOk);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(copy), static_cast<size_t>(copyLength)),
                  std::string(reinterpret_cast<char *>(block), static_cast<size_t>(length)));
        void *freed = block;
        services.Free(&freed, length);
        freed = copy;
        services.Free(&freed, copyLength);
    }
    uint8_t *none = nullptr;
    int32_t noLength = 0;
    EXPECT_EQ(MacToWinCopy(services, nullptr, 3, &none, &noLength), kGeneralFailure);
}

}  // namespace
}  // namespace velmarix
