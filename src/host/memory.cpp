// The run's allocations. The pool's threads hold memory that a one-thread run
// would not need (their stacks and buffers), so when an allocation fails on
// the thread that runs main the pool is ended first and the allocation tried
// again; only when there is nothing left to give up has memory run out. A
// thread of the pool gets null instead, and hands its work back.

#include "host/memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/pool.h"
#include "host/seams.h"

namespace {

void memory_short()
{
    if (host_worker() != 0 || !host_shed_threads())
        host_internal::out_of_memory();
}

// The tests' failures (host_fail_allocations).
std::atomic<unsigned> allocations_to_fail{0};
std::atomic<unsigned> allocations_to_pass{0};
std::atomic<bool> fail_pool_threads_only{false};

// Whether this allocation is one that the tests made fail.
bool failing_allocation()
{
    if (allocations_to_fail.load(std::memory_order_relaxed) == 0)
        return false;
    if (fail_pool_threads_only.load() && host_worker() == 0)
        return false;
    for (unsigned pass = allocations_to_pass.load(); pass != 0;) {
        if (allocations_to_pass.compare_exchange_weak(pass, pass - 1))
            return false;
    }
    unsigned left = allocations_to_fail.load();
    while (left != 0 && !allocations_to_fail.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

} // namespace

void host_internal::install_memory_handler()
{
    std::set_new_handler(memory_short);
}

void host_fail_allocations(unsigned count, bool pool_threads_only, unsigned after)
{
    fail_pool_threads_only.store(pool_threads_only);
    allocations_to_pass.store(after);
    allocations_to_fail.store(count);
}

void *host_allocate(std::size_t size)
{
    for (;;) {
        if (void *memory = failing_allocation() ? nullptr : std::malloc(size))
            return memory;
        if (host_worker() != 0)
            return nullptr;
        memory_short();
    }
}

void *host_allocate_cleared(std::size_t count, std::size_t size)
{
    for (;;) {
        if (void *memory = failing_allocation() ? nullptr : std::calloc(count, size))
            return memory;
        if (host_worker() != 0)
            return nullptr;
        memory_short();
    }
}

void host_release(void *memory)
{
    std::free(memory);
}
