/*
 * Replaces the program's global operator new and delete with versions over malloc and free, where
 * a shared atomic countdown that NewFailure sets and clears picks the one allocation that throws.
 */
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> gAllowed{-1};
std::atomic<bool> gHappened{false};

void *Allocate(std::size_t size) {
    long left = gAllowed.load();
    // With 2 allowed, the first two calls leave 1 and 0; the third reads 0, leaves -1 and throws.
    // A failed exchange reloads left, so two threads never take the same count.
    while (left >= 0 && !gAllowed.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        gHappened = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace velmarix {
namespace test {

NewFailure::NewFailure(long allowed) {
    gHappened = false;
    gAllowed = allowed;
}

NewFailure::~NewFailure() { gAllowed = -1; }

bool NewFailure::Happened() const { return gHappened; }

}  // namespace test
}  // namespace velmarix
