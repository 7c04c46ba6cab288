// Private to the host: the threads of the pool as each system makes them
// (posix/threads.cpp, windows/threads.cpp), for the pool that is the same on
// every system (pool.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_internal {

// A thread of the pool as the system knows it: its handle, and the stack the
// pool gave it, where the system leaves that to the pool.
struct system_thread {
    std::uintptr_t handle = 0;
    void *stack = nullptr;
};

// Starts a thread with a stack of STACK_SIZE that calls run_pool_thread(NUMBER)
// once the system's own start of a pool thread is done; false where the system
// refuses it, with nothing left behind.
bool start_system_thread(system_thread &made, std::size_t stack_size, unsigned number);
// Waits until THREAD has ended, and gives back its stack.
void join_system_thread(system_thread &thread, std::size_t stack_size);

// The life of a pool thread: it runs tasks until the pool ends (pool.cpp).
void run_pool_thread(unsigned number);

} // namespace host_internal
