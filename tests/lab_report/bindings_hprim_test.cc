// RBDHPRIM through the stand-in host: the three outputs on success, the
// outputs left alone on every failure, and the record read by len but never
// past the text the host handed over.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "host/stand_in_host.h"
#include "tests/lab_report/lab_record_maker.h"
#include "tests/support/local_calendar.h"

namespace {

using namespace std::string_literals;
using velmarix::host::Arg;

class HprimThroughHost : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }

    // Calls RBDHPRIM with the outputs holding "old ..." before the call.
    velmarix::host::CallResult Open(Arg record, int32_t len, const std::string &key) {
        velmarix::host::CallResult r = host_.Call(
            "RBDHPRIM", {std::move(record), Arg::Int(len), Arg::Ref("old report"), Arg::Str(key),
                         Arg::Ref("old labo"), Arg::Ref("old physician")});
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.refs.size(), 3u);
        r.refs.resize(3);
        return r;
    }

    velmarix::host::CallResult Open(const std::string &record, const std::string &key) {
        return Open(Arg::Str(record), static_cast<int32_t>(record.size()), key);
    }

    static std::string TextOf(const velmarix::host::CallResult &r) {
        const std::string report = r.refs[0].value_or("");
        const size_t at = report.find("\n[Texte]\n");
        return at == std::string::npos ? "<no text line>" : report.substr(at + 9);
    }

    static void ExpectUnchanged(const velmarix::host::CallResult &r) {
        EXPECT_EQ(r.refs[0], std::optional<std::string>("old report"));
        EXPECT_EQ(r.refs[1], std::optional<std::string>("old labo"));
        EXPECT_EQ(r.refs[2], std::optional<std::string>("old physician"));
    }

    static velmarix::test::LabHead Head() {
        return velmarix::test::LabHead{"LABO DU CENTRE", "CABINET DES TILLEULS", "Dr Andr\xE9",
                                       "01"};
    }

    velmarix::host::StandInHost host_;
};

TEST_F(HprimThroughHost, SuccessSetsReportSenderAndPhysician) {
    const auto year = [] {
        const std::time_t now = std::time(nullptr);
        return std::to_string(velmarix::test::LocalCalendar(now).tm_year + 1900);
    };
    const std::string record = velmarix::test::MakeLabRecord(Head(), "Glyc{mie|1.02   \r\n", "Zq");
    const std::string before = year();
    const velmarix::host::CallResult r = Open(record, "Zq");
    const std::string after = year();
    ASSERT_EQ(r.result, 0);
    const std::string report = r.refs[0].value_or("");
    const std::string start =
        "[En-t\x90te]\n"
        "Emetteur = LABO DU CENTRE\n"
        "Cabinet = CABINET DES TILLEULS\n"
        "M\x8E"
        "decin = Dr Andr?\n"
        "ASCII = 1\n"
        "Date = ";
    EXPECT_EQ(report.substr(0, start.size()), start);
    const size_t date = report.find("Date = ");
    ASSERT_NE(date, std::string::npos);
    const std::string shown = report.substr(date + 13, 4);
    EXPECT_TRUE(shown == before || shown == after) << report;
    EXPECT_EQ(TextOf(r),
              "Glyc\x8Emie\x9D"
              "1.02\r");
    EXPECT_EQ(r.refs[1], std::optional<std::string>("LABO DU CENTRE"));
    EXPECT_EQ(r.refs[2], std::optional<std::string>("Dr Andr?"));
}

TEST_F(HprimThroughHost, FailuresLeaveTheOutputsAlone) {
    const std::string head = velmarix::test::MakeHead(Head());
    struct Case {
        const char *name;
        Arg record;
        int32_t len;
    };
    const Case cases[] = {
        {"254 bytes", Arg::Str(head.substr(0, 254)), 254},
        {"negative len", Arg::Str(head), -1},
        {"null text, positive len", Arg::NullStr(), 300},
        {"null text, len 1", Arg::NullStr(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const velmarix::host::CallResult r = Open(c.record, c.len, "");
        EXPECT_EQ(r.result, -1);
        ExpectUnchanged(r);
    }
}

TEST_F(HprimThroughHost, RecordIsReadByLenUpToTheTerminator) {
    const std::string head = velmarix::test::MakeHead(Head());
    // Fewer bytes than the string holds: only len are read.
    velmarix::host::CallResult r = Open(Arg::Str(head + "abcdef"), 259, "");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), "ab");
    // One more than the string holds: the terminator is the record's last byte.
    r = Open(Arg::Str(head + "abc"), 260, "");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), "abc");
    // 255 bytes: a head without its last unused byte, and no text.
    r = Open(head.substr(0, 255), "");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), "");
}

TEST_F(HprimThroughHost, ZeroBytesOfTheRecordAreReadByLen) {
    // "k" XOR "k" enciphers to a zero byte: the host string holds it, and
    // the record is read by len across it.
    const std::string record = velmarix::test::MakeLabRecord(Head(), "kayak", "k");
    ASSERT_NE(record.find('\0', 256), std::string::npos) << "the fixture must hold a zero byte";
    const velmarix::host::CallResult r = Open(record, "k");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), "kayak");
}

TEST_F(HprimThroughHost, ReportGoesOutUpToItsFirstZeroByte) {
    // Enciphered, the record holds no zero byte; the decoded text does.
    const velmarix::host::CallResult r =
        Open(velmarix::test::MakeLabRecord(Head(), "avant\0apres"s, "k"), "k");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), "avant");
}

TEST_F(HprimThroughHost, KeyOverNinetyNineBytesUsesItsFirstNinetyNine) {
    std::string key;
    for (int i = 0; i < 120; ++i) key += static_cast<char>('a' + i % 26);
    std::string text;
    for (int i = 0; i < 250; ++i) text += static_cast<char>('A' + i * 7 % 26);
    const velmarix::host::CallResult r =
        Open(velmarix::test::MakeLabRecord(Head(), text, key.substr(0, 99)), key);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(TextOf(r), text);
}

}  // namespace
