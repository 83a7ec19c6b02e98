// OwnedBlock: a block from the services' Allocate that an operation holds
// for a while; it is given back with Free on every path out of the scope,
// unless the operation hands it on with Take.
#ifndef VELMARIX_OWNED_BLOCK_H
#define VELMARIX_OWNED_BLOCK_H

#include <cstdint>

#include "engine/services/system_services.h"

namespace velmarix {

template <typename T, typename Length = int32_t>
class OwnedBlock {
public:
    explicit OwnedBlock(SystemServices *services) : services_(services) {}
    ~OwnedBlock() { Reset(); }
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;

    // Frees the block now (a null block is nothing to free).
    void Reset() {
        void *raw = data;
        services_->Free(&raw, static_cast<int32_t>(length));
        data = nullptr;
        length = 0;
    }

    // Hands the block on; the caller owns it from now.
    T *Take() {
        T *block = data;
        data = nullptr;
        length = 0;
        return block;
    }

    T *data = nullptr;
    Length length = 0;

private:
    SystemServices *services_;
};

}  // namespace velmarix

#endif
