// The failing operator new: the chosen allocation throws, the others and
// everything after the failure's end succeed.
#include "tests/support/failing_new.h"

#include <gtest/gtest.h>

#include <new>

namespace velmarix {
namespace test {
namespace {

// Whether allocating through operator new threw std::bad_alloc.
bool NewThrows() {
    try {
        // Kept in a volatile pointer: a new whose result goes unused may be left out.
        int *volatile p = new int(1);
        delete p;
        return false;
    } catch (const std::bad_alloc &) {
        return true;
    }
}

// No assertion runs while a failure is armed: the framework allocates too.
TEST(FailingNewTest, TheAllocationAfterTheAllowedOnesThrows) {
    bool outcomes[4];
    bool happenedBefore, happenedAfter;
    {
        NewFailure failure(2);
        outcomes[0] = NewThrows();
        outcomes[1] = NewThrows();
        happenedBefore = failure.Happened();
        outcomes[2] = NewThrows();
        happenedAfter = failure.Happened();
        outcomes[3] = NewThrows();
    }
    EXPECT_FALSE(outcomes[0]);
    EXPECT_FALSE(outcomes[1]);
    EXPECT_FALSE(happenedBefore);
    EXPECT_TRUE(outcomes[2]);
    EXPECT_TRUE(happenedAfter);
    EXPECT_FALSE(outcomes[3]) << "one failure only";

    bool first;
    {
        NewFailure failure(0);
        first = NewThrows();
    }
    EXPECT_TRUE(first);
    EXPECT_FALSE(NewThrows()) << "nothing fails once the failure has ended";
}

}  // namespace
}  // namespace test
}  // namespace velmarix
