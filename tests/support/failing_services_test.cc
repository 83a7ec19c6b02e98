// The failing services double: it refuses exactly the chosen allocation,
// keeps account of the blocks not given back, and its loop reports a leak
// on the run that caused it.
#include "tests/support/failing_services.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace velmarix {
namespace test {
namespace {

TEST(FailingServicesTest, RefusesTheChosenAllocationAndCountsWhatIsOutstanding) {
    FailingServices services(2);
    services.Initialize(0);
    void *first = services.Allocate(10);
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(services.Refused());
    EXPECT_EQ(services.Allocate(20), nullptr);
    EXPECT_TRUE(services.Refused());
    void *third = services.AllocateForOverwrite(30);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(services.Made(), 3);
    EXPECT_EQ(services.Outstanding(), 2u);
    EXPECT_EQ(services.OutstandingBytes(), 40);
    EXPECT_EQ(services.Largest(), 30);
    services.Free(&first, 10);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(services.Outstanding(), 1u);
    services.Free(&third, 30);
    EXPECT_EQ(services.Outstanding(), 0u);
    EXPECT_EQ(services.Total(), 40);

    FailingServices none(FailingServices::kRefuseAll);
    EXPECT_EQ(none.Allocate(1), nullptr);
    EXPECT_EQ(none.Allocate(1), nullptr);
    EXPECT_EQ(none.Outstanding(), 0u);
}

TEST(FailingServicesTest, BorrowedBlockIsNotFreed) {
    FailingServices services;
    char mine[4];
    void *block = mine;
    services.Borrow(mine);
    services.Free(&block, 4);
    EXPECT_EQ(block, nullptr);
}

// Two blocks, the first dropped when the second is refused.
void LeaksOnSecondRefusal(FailingServices &services) {
    void *a = services.Allocate(8);
    if (a == nullptr) return;
    void *b = services.Allocate(16);
    if (b == nullptr) return;
    services.Free(&b, 16);
    services.Free(&a, 8);
}

TEST(FailingServicesTest, LoopRunsUntilNothingIsRefusedAndReportsALeak) {
    int runs = 0;
    const int needed = EachAllocationRefused([&](FailingServices &s) {
        ++runs;
        void *a = s.Allocate(8);
        if (a != nullptr) s.Free(&a, 8);
    });
    EXPECT_EQ(needed, 1);
    EXPECT_EQ(runs, 2);
    EXPECT_NONFATAL_FAILURE(EachAllocationRefused(&LeaksOnSecondRefusal),
                            "8 bytes never given back");
}

}  // namespace
}  // namespace test
}  // namespace velmarix
