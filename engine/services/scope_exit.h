// ScopeExit: runs a cleanup when the enclosing scope ends, whichever path
// leaves it. Engine operations make one right after creating an object or
// a block, so that every early return releases and frees what was made.
#ifndef VELMARIX_SCOPE_EXIT_H
#define VELMARIX_SCOPE_EXIT_H

#include <utility>

namespace velmarix {

template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() { cleanup_(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F cleanup_;
};

template <typename F>
ScopeExit<F> OnScopeExit(F cleanup) {
    return ScopeExit<F>(std::move(cleanup));
}

}  // namespace velmarix

#endif
