// Private to the host: the allocations of the run and what happens when
// memory runs short (memory.cpp), the same on every system but for the last
// message, which each system's threads.cpp writes.
#pragma once

#include <new>

#include "host/pool.h"
#include "host/reasons.h"

namespace host_internal {

// Installs the allocation failure handler of the run for operator new.
void install_memory_handler();

// Writes "brevimar: out of memory" on the error output without allocating,
// and ends the process with 255.
[[noreturn]] void out_of_memory();

// The record of type T that SLOT holds, made there with host_allocate at its
// first use; null on a thread of the pool that cannot have the memory, with
// host_short_of_memory as the reason.
template <typename T>
T *allocate_once(void *&slot)
{
    if (slot == nullptr) {
        void *memory = host_allocate(sizeof(T));
        if (memory == nullptr) {
            set_last_error(host_short_of_memory);
            return nullptr;
        }
        slot = new (memory) T;
    }
    return static_cast<T *>(slot);
}

} // namespace host_internal
