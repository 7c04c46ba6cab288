// The pool's threads on a POSIX system, each on a stack that the pool maps
// itself, whose lowest page is left inaccessible so that an overflow faults;
// the waits on one byte; and the last message when memory has run out.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/console.h"
#include "host/memory.h"
#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/threads.h"

// Starting a thread fills a system_thread with its pthread_t, copied bytewise into an integer
// handle, and its stack mapping; joining takes both back and needs the same stack size. The waits
// pair by the byte's address: a waker changes the byte first, then notifies.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

namespace {

// The number travels in the pointer value itself, so no argument storage has to outlive the start.
void *pool_thread(void *argument)
{
    host_internal::take_own_descriptor_table();
    host_internal::run_pool_thread(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument)));
    return nullptr;
}

} // namespace

bool host_internal::start_system_thread(system_thread &made, std::size_t stack_size, unsigned number)
{
    void *stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    pthread_t thread;
    pthread_attr_t attributes;
    // A stack given by pthread_attr_setstack gets no guard from the library, hence this one. It
    // counts in stack_size: 1 MiB with 4 KiB pages leaves 1020 KiB usable.
    bool started = mprotect(stack, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) == 0 &&
                   pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, stack, stack_size) == 0 &&
                  pthread_create(&thread, &attributes, pool_thread,
                                 reinterpret_cast<void *>(static_cast<std::uintptr_t>(number))) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        munmap(stack, stack_size);
        return false;
    }
    // Cleared first, since a narrower pthread_t would leave the other bytes unset.
    made.handle = 0;
    std::memcpy(&made.handle, &thread, sizeof thread);
    made.stack = stack;
    return true;
}

void host_internal::join_system_thread(system_thread &made, std::size_t stack_size)
{
    pthread_t thread;
    std::memcpy(&thread, &made.handle, sizeof thread);
    pthread_join(thread, nullptr);
    // Only after the join, as the thread runs on this stack until it ends.
    munmap(made.stack, stack_size);
    made = system_thread{};
}

void host_wait_while(const std::uint8_t &byte, std::uint8_t old)
{
    // Returns only once the byte differs from OLD; a wake without a change goes back to waiting.
    std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t &>(byte)).wait(old, std::memory_order_acquire);
}

void host_wake_all(const std::uint8_t &byte)
{
    std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t &>(byte)).notify_all();
}

void host_internal::out_of_memory()
{
    static const char message[] = "brevimar: out of memory\n";
    host_flush();
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    // Skips exit handlers and static destructors, which might need memory.
    _exit(255);
}
