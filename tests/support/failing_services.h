// A services double for the engine's allocation tests: it refuses the
// allocation of a chosen number, or every one, and keeps account of the
// blocks it handed out, so a test also sees what was never given back.
//
// The loop of an allocation test (EachAllocationRefused below): run the
// operation with allocation 1 refused, then 2, and so on, until a run
// refuses nothing; after every run no block may be outstanding.
#ifndef VELMARIX_TESTS_SUPPORT_FAILING_SERVICES_H
#define VELMARIX_TESTS_SUPPORT_FAILING_SERVICES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

#include "engine/services/system_services.h"

namespace velmarix {
namespace test {

class FailingServices : public WinSystemServices {
public:
    static constexpr int kRefuseNone = 0;
    static constexpr int kRefuseAll = -1;

    // refuse: the number (from 1) of the allocation to refuse, kRefuseNone
    // or kRefuseAll.
    explicit FailingServices(int refuse = kRefuseNone) : refuse_(refuse) {}

    void *Allocate(int32_t count) override;
    void Free(void **block, int32_t count) override;

    // Allocate calls so far, refused ones included.
    int Made() const { return made_; }
    // Whether an allocation was refused.
    bool Refused() const { return refused_; }
    // Blocks handed out and not freed, and their bytes.
    size_t Outstanding() const { return live_.size(); }
    int64_t OutstandingBytes() const;
    // The largest block handed out, and the bytes of all of them.
    int64_t Largest() const { return largest_; }
    int64_t Total() const { return total_; }
    // A block the test owns although the code under test will free it (a
    // length it claims without allocating): Free only clears the pointer.
    void Borrow(void *block) { borrowed_.insert(block); }
    // Frees the outstanding blocks, once a test has reported them.
    void FreeOutstanding();

private:
    int refuse_;
    int made_ = 0;
    bool refused_ = false;
    int64_t largest_ = 0;
    int64_t total_ = 0;
    std::map<void *, int32_t> live_;
    std::set<void *> borrowed_;
};

// Runs operation(services) with allocation 1 refused, then 2, ..., each time
// with new, initialised services, until a run refuses nothing; fails the
// test when a run leaves a block outstanding (then frees it) or the runs
// never end. The operation gives back every block it received before it
// returns. Answers the number of allocations the operation needs.
template <typename Operation>
int EachAllocationRefused(Operation operation, int limit = 100000) {
    for (int refuse = 1; refuse <= limit; ++refuse) {
        SCOPED_TRACE(::testing::Message() << "allocation " << refuse << " refused");
        FailingServices services(refuse);
        services.Initialize(0);
        operation(services);
        EXPECT_EQ(services.Outstanding(), 0u)
            << services.OutstandingBytes() << " bytes never given back";
        services.FreeOutstanding();
        if (!services.Refused()) return services.Made();
    }
    ADD_FAILURE() << "the operation never ran without a refused allocation";
    return limit;
}

}  // namespace test
}  // namespace velmarix

#endif
