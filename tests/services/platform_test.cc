#include "engine/services/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#endif
#include <unistd.h>

#include "tests/support/local_calendar.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

TEST(PlatformTest, KeySubFolderIsClefsWithTheSeparator) {
    EXPECT_EQ(std::string(platform::kKeySubFolder), std::string("Clefs") + platform::kSeparator);
#ifdef _WIN32
    EXPECT_EQ(platform::kSeparator, '\\');
#else
    EXPECT_EQ(platform::kSeparator, '/');
#endif
}

TEST(PlatformTest, ClockSeamFixesAndReleasesTheTime) {
    std::tm fixed{};
    fixed.tm_year = 107;
    fixed.tm_mon = 11;
    fixed.tm_mday = 31;
    fixed.tm_hour = 23;
    platform::SetClockForTesting(&fixed);
    fixed.tm_year = 1;  // the seam keeps its own copy
    const std::tm seen = platform::LocalNow();
    EXPECT_EQ(seen.tm_year, 107);
    EXPECT_EQ(seen.tm_mday, 31);

    platform::SetClockForTesting(nullptr);
    const std::time_t now = std::time(nullptr);
    const std::tm local = test::LocalCalendar(now);
    const std::tm real = platform::LocalNow();
    EXPECT_EQ(real.tm_year, local.tm_year);
    EXPECT_EQ(real.tm_yday, local.tm_yday);
}

class PlatformLockTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(path_) << "key"; }

    test::TempFolder dir_{"platform"};
    const std::string path_ = dir_ / "Master.126";
};

// Two streams on one file stand for two processes: each lock belongs to
// its own open file.
TEST_F(PlatformLockTest, SecondHolderWaitsForUnlock) {
    std::FILE *first = std::fopen(path_.c_str(), "r+b");
    std::FILE *second = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(platform::LockOpenFile(first));

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        acquired = platform::LockOpenFile(second);
        platform::UnlockOpenFile(second);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(acquired.load()) << "the second lock must wait while the first is held";
    // The holder's own stream reads and writes the locked file freely.
    EXPECT_EQ(std::fputc('K', first), 'K');
    EXPECT_EQ(std::fflush(first), 0);
    platform::UnlockOpenFile(first);
    other.join();
    EXPECT_TRUE(acquired.load());
    std::fclose(first);
    std::fclose(second);
    std::ifstream in(path_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Key");
}

TEST_F(PlatformLockTest, ClosingTheStreamReleasesItsLock) {
    std::FILE *first = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(platform::LockOpenFile(first));
    platform::UnlockOpenFile(first);  // an explicit unlock, then a close
    ASSERT_TRUE(platform::LockOpenFile(first));
    std::fclose(first);
    std::FILE *second = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(platform::LockOpenFile(second));
    std::fclose(second);
    EXPECT_FALSE(platform::LockOpenFile(nullptr));
    platform::UnlockOpenFile(nullptr);  // nothing to release
}

TEST_F(PlatformLockTest, FlushPutsBufferedBytesInTheFile) {
    std::FILE *stream = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(std::fputs("KEY", stream), 0);
    ASSERT_TRUE(platform::FlushToStableStorage(stream));
    std::ifstream in(path_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "KEY") << "no longer buffered";
    std::fclose(stream);
    EXPECT_FALSE(platform::FlushToStableStorage(nullptr));
}

TEST(PlatformWipeTest, WipeZeroesEveryByte) {
    unsigned char block[37];
    std::memset(block, 0xA5, sizeof block);
    platform::Wipe(block, sizeof block - 1);
    for (size_t i = 0; i + 1 < sizeof block; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[sizeof block - 1], 0xA5) << "nothing past the count";
    platform::Wipe(nullptr, 10);  // nothing to wipe
}

#ifndef _WIN32
// A large block of which a job touched only some pages: every byte reads
// as zero after the wipe, bytes beside the count are kept, and the pages
// never touched are still not resident (the wipe did not bring them in).
TEST(PlatformWipeTest, WipeLargeZeroesTouchedPagesAndLeavesUntouchedOnesOut) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = 1100;  // more than one run of the wipe's residency probe
    struct Case {
        const char *what;
        size_t from, count;  // the wiped bytes, from the mapping's start
        size_t touchEvery;   // every touchEvery-th page written; 0: none
    };
    const Case cases[] = {
        {"every page written, whole pages", 0, pages * page, 1},
        {"every third page, unaligned ends", 100, pages * page - 300, 3},
        {"a few pages far apart", 7, (pages - 1) * page, 250},
        {"nothing written", 0, pages * page, 0},
        {"less than a page", 10, page / 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char *map = static_cast<unsigned char *>(mmap(
            nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(map, MAP_FAILED);
        // Small pages, so that touching one page makes only that one resident.
        madvise(map, pages * page, MADV_NOHUGEPAGE);
        for (size_t p = 0; c.touchEvery != 0 && p < pages; p += c.touchEvery) {
            std::memset(map + p * page, 0xA5, page);
        }
        platform::WipeLarge(map + c.from, c.count);
        std::vector<unsigned char> resident(pages);
        ASSERT_EQ(mincore(map, pages * page, resident.data()), 0);
        for (size_t p = 0; p < pages; ++p) {
            // A page the range covers only in part has its bytes zeroed,
            // which brings it in; every other untouched page stays out.
            const bool touched = c.touchEvery != 0 && p % c.touchEvery == 0;
            const bool partly = (p * page < c.from && (p + 1) * page > c.from) ||
                                (p * page < c.from + c.count && (p + 1) * page > c.from + c.count);
            if (!touched && !partly) {
                EXPECT_EQ(resident[p] & 1, 0) << "page " << p << " brought in";
            }
        }
        for (size_t i = 0; i < pages * page; ++i) {
            const bool wiped = i >= c.from && i < c.from + c.count;
            const bool touched = c.touchEvery != 0 && (i / page) % c.touchEvery == 0;
            const unsigned char expected = wiped || !touched ? 0 : 0xA5;
            if (map[i] != expected) {
                ADD_FAILURE() << "byte " << i << " is " << int(map[i]);
                break;
            }
        }
        munmap(map, pages * page);
    }
}
#endif

}  // namespace
}  // namespace velmarix
