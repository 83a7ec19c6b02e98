// The lab report reader when working memory runs out: every allocation the
// extraction makes is failed in turn, and each run must either succeed with
// the full report or answer -1 with the caller's outputs untouched.
#include <gtest/gtest.h>

#include <string>

#include "lab/lab_report.h"
#include "tests/lab_report/lab_record_maker.h"
#include "tests/support/failing_new.h"

namespace {

TEST(LabReportMemory, EachFailedAllocationAnswersMinusOneAndChangesNothing) {
    const velmarix::test::LabHead head{"LABORATOIRE D'ANALYSES DU CENTRE-VILLE",
                                       "CABINET MEDICAL DES QUATRE CHEMINS",
                                       "DOCTEUR JEAN-PIERRE MARTIN-DURAND", "01"};
    const std::string text =
        "Compte rendu d'analyses   \r\n****LAB****\r\nRES|GLY|Glyc{mie|1.02|g/l\r\n"
        "****FIN****\r\n" +
        std::string(500, '-') + "\r\n";
    const std::string record = velmarix::test::MakeLabRecord(head, text, "clef du labo");
    const auto *bytes = reinterpret_cast<const uint8_t *>(record.data());
    const int32_t length = static_cast<int32_t>(record.size());
    std::tm when{};
    when.tm_year = 126;
    when.tm_mday = 1;

    velmarix::LabReport expected;
    ASSERT_EQ(velmarix::ExtractLabReport(bytes, length, "clef du labo", when, &expected), 0);

    int failures = 0;
    for (long n = 0;; ++n) {
        velmarix::LabReport r{std::string(100, 'T'), std::string(50, 'S'), std::string(50, 'P')};
        const velmarix::LabReport before = r;
        velmarix::StatusCode status = velmarix::kOk;
        bool failed = false;
        {
            const velmarix::test::NewFailure failure(n);
            status = velmarix::ExtractLabReport(bytes, length, "clef du labo", when, &r);
            failed = failure.Happened();
        }
        SCOPED_TRACE(n);
        if (!failed) {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(r.text, expected.text);
            break;
        }
        ++failures;
        ASSERT_EQ(status, velmarix::kGeneralFailure);
        EXPECT_EQ(r.text, before.text);
        EXPECT_EQ(r.sender, before.sender);
        EXPECT_EQ(r.physician, before.physician);
    }
    EXPECT_GT(failures, 0);  // the extraction does allocate, so the loop tried something
}

}  // namespace
