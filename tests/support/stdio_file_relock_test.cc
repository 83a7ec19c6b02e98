// A StdioFile's lock taken again after an Unlock is really held again, and
// an Unlock with no lock held closes no descriptor (one since reused by
// another file must stay open).
#include "engine/services/engine_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "engine/services/system_services.h"
#include "tests/support/lock_probe.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

using test::OthersCanLock;

class StdioFileRelock : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(path_, std::ios::binary) << "key bytes";
        services_.Initialize(0);
        file_.SetServices(&services_);
        ASSERT_TRUE(file_.SetPath(path_.c_str()));
        // The lock is taken on the open file's own descriptor.
        ASSERT_EQ(file_.Open(OpenReadWrite), kOk);
    }
    void TearDown() override {
        file_.Unlock();
        file_.Close();
    }

    test::TempFolder folder_{"relock"};
    const std::string path_ = folder_ / "k";
    WinSystemServices services_;
    StdioFile file_;
};

TEST_F(StdioFileRelock, LockedAgainAfterUnlockHoldsTheLock) {
    ASSERT_EQ(file_.LockExclusive(), kOk);
    ASSERT_EQ(file_.Unlock(), kOk);
    ASSERT_TRUE(OthersCanLock(path_));
    ASSERT_EQ(file_.LockExclusive(), kOk);
    EXPECT_FALSE(OthersCanLock(path_)) << "the second lock is not held";
    EXPECT_EQ(file_.Unlock(), kOk);
    EXPECT_TRUE(OthersCanLock(path_));
}

#ifndef _WIN32
TEST_F(StdioFileRelock, SecondUnlockClosesNoDescriptor) {
    ASSERT_EQ(file_.LockExclusive(), kOk);
    ASSERT_EQ(file_.Unlock(), kOk);
    // The lowest free descriptor: most likely the one the lock had.
    const int other = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(file_.Unlock(), kOk);
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "the second Unlock closed descriptor " << other;
    close(other);
}
#endif

}  // namespace
}  // namespace velmarix
