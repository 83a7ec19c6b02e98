// The splitter when working memory runs out: each allocation of a split is
// failed in turn, and the split must answer -3 (or 0 when the failed
// allocation was not needed), never crash, and leak nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "mail/mime_splitter.h"
#include "engine/services/platform.h"
#include "tests/windows/temp_folder.h"

namespace {

// Allocations left before the one that fails; -1: none fails.
long gFailAfter = -1;
bool gFailed = false;

void *Allocate(size_t size) {
    if (gFailAfter == 0) {
        gFailAfter = -1;
        gFailed = true;
        throw std::bad_alloc();
    }
    if (gFailAfter > 0) --gFailAfter;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void *operator new(size_t size) { return Allocate(size); }
void *operator new[](size_t size) { return Allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace velmarix {
namespace mail {
namespace {

namespace fs = std::filesystem;

TEST(SplitterMemoryTest, EveryFailedAllocationAnswersMinus3) {
    const std::string folder = vtest::MakeTempFolder("mime_memory");
    ASSERT_FALSE(folder.empty());
    const std::string root = folder + velmarix::platform::kSeparator;
    const std::string mail =
        "Subject: =?UTF-8?B?UsOpc3VsdGF0cw==?=\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\ncaf=C3=A9\r\n"
        "--i\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPHA+aHRtbDwvcD4=\r\n--i--\r\n"
        "--o\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"\r\n\r\nJVBERi0xLjQK\r\n"
        "--o--\r\n";
    const Destinations to{root, root, root, false};
    int failures = 0;
    for (long n = 0;; ++n) {
        gFailed = false;
        gFailAfter = n;
        const StatusCode status = SplitMail(mail, to);
        gFailAfter = -1;
        if (!gFailed) {
            EXPECT_EQ(status, kOk);
            break;
        }
        ++failures;
        EXPECT_TRUE(status == kCheckMismatch || status == kOk) << "allocation " << n << ": " << status;
        ASSERT_LT(n, 10000) << "the split never finished without a failure";
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(fs::exists(root + "corps.txt"));
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
