/*
 * Numbers each allocation before deciding whether to refuse it, and records the blocks handed out
 * in a map that Free shrinks and FreeOutstanding drains.
 */
#include "tests/support/failing_services.h"

namespace velmarix {
namespace test {

void *FailingServices::Allocate(int32_t count) {
    ++made_;
    // made_ already includes this call, so a refuse_ of 2 refuses the second one; kRefuseNone is
    // 0, below the first number.
    if (refuse_ == kRefuseAll || made_ == refuse_) {
        refused_ = true;
        return nullptr;
    }
    void *block = WinSystemServices::Allocate(count);
    if (block != nullptr) {
        live_[block] = count;
        if (count > largest_) largest_ = count;
        total_ += count;
    }
    return block;
}

void FailingServices::Free(void **block, int32_t count) {
    if (block != nullptr && borrowed_.count(*block) != 0) {
        *block = nullptr;
        return;
    }
    // Erased while *block still holds the address, which is the map's key.
    if (block != nullptr) live_.erase(*block);
    WinSystemServices::Free(block, count);
}

void FailingServices::FreeOutstanding() {
    while (!live_.empty()) {
        void *block = live_.begin()->first;
        Free(&block, live_.begin()->second);
    }
}

int64_t FailingServices::OutstandingBytes() const {
    int64_t bytes = 0;
    for (const auto &entry : live_) bytes += entry.second;
    return bytes;
}

}  // namespace test
}  // namespace velmarix
