// OwnedBlock: a block from the services' Allocate that an operation holds
// for a while; it is given back with Free on every path out of the scope,
// unless the operation hands it on with Take. Free: the typed form of the
// services' Free.
#ifndef VELMARIX_OWNED_BLOCK_H
#define VELMARIX_OWNED_BLOCK_H

#include <cstdint>

#include "engine/services/system_services.h"

namespace velmarix {

// Gives a block of any type back to the services that made it and clears the
// caller's pointer, as the services' own Free does for a void pointer (a
// null block is nothing to free).
template <typename T>
void Free(SystemServices *services, T **block, int32_t length) {
    void *raw = *block;
    services->Free(&raw, length);
    *block = nullptr;
}

template <typename T, typename Length = int32_t>
class OwnedBlock {
public:
    explicit OwnedBlock(SystemServices *services) : services_(services) {}
    ~OwnedBlock() { Reset(); }
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;

    // Frees the block now (a null block is nothing to free).
    void Reset() {
        Free(services_, &data, static_cast<int32_t>(length));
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
