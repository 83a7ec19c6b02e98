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

#include "tests/services/scratch_folder.h"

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
    const std::tm local = vtest::LocalCalendar(now);
    const std::tm real = platform::LocalNow();
    EXPECT_EQ(real.tm_year, local.tm_year);
    EXPECT_EQ(real.tm_yday, local.tm_yday);
}

class PlatformLockTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(path_) << "key"; }

    ScratchFolder dir_;
    const std::string path_ = dir_ / "Master.126";
};

TEST_F(PlatformLockTest, SecondHolderWaitsForUnlock) {
    const intptr_t first = platform::LockFileExclusive(path_.c_str());
    ASSERT_GE(first, 0);

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        const intptr_t second = platform::LockFileExclusive(path_.c_str());
        acquired = second >= 0;
        platform::UnlockFile(second);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(acquired.load()) << "the second lock must wait while the first is held";
    platform::UnlockFile(first);
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST_F(PlatformLockTest, LockFailsOnMissingFileAndCreatesNothing) {
    const std::string missing = dir_ / "none";
    EXPECT_EQ(platform::LockFileExclusive(missing.c_str()), -1);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    EXPECT_EQ(platform::LockFileExclusive(nullptr), -1);
    platform::UnlockFile(-1);  // nothing to release
}

TEST_F(PlatformLockTest, UnlockReleasesTheFileDescriptor) {
    const intptr_t handle = platform::LockFileExclusive(path_.c_str());
    ASSERT_GE(handle, 0);
    platform::UnlockFile(handle);
#ifdef _WIN32
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags)) << "handle closed";
#else
    EXPECT_EQ(fcntl(static_cast<int>(handle), F_GETFD), -1) << "descriptor closed";
#endif
}

}  // namespace
}  // namespace velmarix
