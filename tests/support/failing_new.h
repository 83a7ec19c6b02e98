// A failing operator new for tests of what a piece of code does when memory
// runs out. A program that links velmarix_test_failing_new has the global
// operator new and delete replaced; they behave as usual until a NewFailure
// is armed.
//
// The loop of a memory test: for n = 0, 1, ... run the code with
// NewFailure(n); when the failure never happened, the code needed fewer
// allocations and the loop is done.
#ifndef VELMARIX_TESTS_SUPPORT_FAILING_NEW_H
#define VELMARIX_TESTS_SUPPORT_FAILING_NEW_H

namespace velmarix {
namespace test {

// While it lives, `allowed` allocations through operator new succeed and
// the next one throws std::bad_alloc; later ones succeed again. One at a
// time.
class NewFailure {
public:
    explicit NewFailure(long allowed);
    ~NewFailure();
    NewFailure(const NewFailure &) = delete;
    NewFailure &operator=(const NewFailure &) = delete;

    // Whether the failing allocation came.
    bool Happened() const;
};

}  // namespace test
}  // namespace velmarix

#endif
