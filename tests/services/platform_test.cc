#include "engine/services/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace
}  // namespace velmarix
