// The splitter when working memory runs out: each allocation of a split is
// failed in turn, and the split must answer -3 (or 0 when the failed
// allocation was not needed), never crash, and leak nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/services/platform.h"
#include "mail/mime_splitter.h"
#include "tests/support/failing_new.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace mail {
namespace {

namespace fs = std::filesystem;

TEST(SplitterMemoryTest, EveryFailedAllocationAnswersMinus3) {
    const test::TempFolder folder("mime_memory");
    ASSERT_FALSE(folder.path().empty());
    const std::string root = folder.path() + velmarix::platform::kSeparator;
    const std::string mail =
        "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=\r\nContent-Type: multipart/mixed; "
        "boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\ncaf=C3=A9\r\n"
        "--i\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\nPHA+aHRtbDwvcD4=\r\n--i--\r\n"
        "--o\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; "
        "filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"\r\n\r\nJVBERi0xLjQK\r\n"
        "--o--\r\n";
    const Destinations to{root, root, root, false};
    int failures = 0;
    for (long n = 0;; ++n) {
        StatusCode status = kOk;
        bool failed = false;
        {
            const test::NewFailure failure(n);
            status = SplitMail(mail, to);
            failed = failure.Happened();
        }
        if (!failed) {
            EXPECT_EQ(status, kOk);
            break;
        }
        ++failures;
        EXPECT_TRUE(status == kCheckMismatch || status == kOk)
            << "allocation " << n << ": " << status;
        ASSERT_LT(n, 10000) << "the split never finished without a failure";
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(fs::exists(root + "corps.txt"));
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
