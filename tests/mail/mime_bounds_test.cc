// The splitter's work on hostile mails grows with the mail's size alone:
// whatever the boundary's length, and however many parts. Each bound is
// shown by timing two sizes of one crafted mail (best of three runs each):
// eight times the input may take at most 24 times as long, where work that
// grows with the square of the input, or with the input times the
// boundary, takes 64 times as long or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/services/platform.h"
#include "mail/mime_splitter.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace mail {
namespace {

namespace fs = std::filesystem;

// Best of three runs, in seconds.
double Seconds(const std::function<void()> &work) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Eight times the size costs at most 24 times the time (and a few
// milliseconds for timer and scheduling noise).
void ExpectLinear(const std::function<void(int)> &workOfSize, int size, const char *what) {
    const double small = Seconds([&] { workOfSize(size); });
    const double large = Seconds([&] { workOfSize(size * 8); });
    EXPECT_LT(large, 24 * small + 0.02) << what << ": " << small << " s, then " << large << " s";
}

class SplitBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        root_ = folder_.path() + platform::kSeparator;
    }
    StatusCode Split(const std::string &mail) {
        return SplitMail(mail, Destinations{root_, root_, root_, false});
    }
    velmarix::test::TempFolder folder_{"mime_bounds"};
    std::string root_;
};

// A boundary of 247 "-" and a mail of dashes: every line is the start of
// a delimiter for 249 bytes. Lines of 300 dashes, and one line of them all.
TEST_F(SplitBoundsTest, LongBoundaryOverDashes) {
    const std::string boundary(247, '-');
    auto mail = [&](int kib, bool lines) {
        std::string dashes;
        for (int i = 0; i < kib * 1024 / 300; ++i)
            dashes += std::string(299, '-') + (lines ? "\n" : "-");
        return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n" + dashes +
               "\n--" + boundary + "\nContent-Type: text/plain\n\nx\n" + dashes + "\n--" +
               boundary + "--\n";
    };
    for (const bool lines : {true, false}) {
        ExpectLinear([&](int kib) { EXPECT_EQ(Split(mail(kib, lines)), kOk); }, 256,
                     lines ? "lines of dashes" : "one line of dashes");
    }
    // 20 MB of dash lines around one small part: a search that compared the
    // whole boundary at every dash took 11 s here; a generous bound.
    std::string big = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n";
    const std::string dashLines = [] {
        std::string d;
        for (int i = 0; i < 10 * 1024 * 1024 / 300; ++i) d += std::string(299, '-') + "\n";
        return d;
    }();
    big += dashLines + "--" + boundary + "\nContent-Type: text/plain\n\nx\n--" + boundary + "--\n" +
           dashLines;
    const double seconds = Seconds([&] { EXPECT_EQ(Split(big), kOk); });
    EXPECT_LT(seconds, 3.0);
}

// Many tiny parts: text bodies appended to one file, and headers that
// never end.
TEST_F(SplitBoundsTest, ManyTinyParts) {
    auto mail = [](int parts, const std::string &part) {
        std::string all = "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
        all.reserve(all.size() + part.size() * static_cast<size_t>(parts) + 8);
        for (int i = 0; i < parts; ++i) all += part;
        return all + "--b--\n";
    };
    ExpectLinear(
        [&](int n) { EXPECT_EQ(Split(mail(n, "--b\nContent-Type: text/plain\n\nx\n")), kOk); },
        17500, "140,000 text parts");
    ExpectLinear([&](int n) { Split(mail(n, "--b\nContent-Type: multipart/x\nX-A: 1\n")); }, 17500,
                 "140,000 unfinished headers");
}

}  // namespace
}  // namespace mail
}  // namespace velmarix
