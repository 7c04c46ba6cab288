// The pool's threads on Windows, each on a stack reserved at the pool's size,
// below which the system's guard page makes an overflow fault; the waits on
// one byte; and the last message when memory has run out.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "host/memory.h"
#include "host/pool.h"
#include "host/threads.h"
#include "host/windows/internal.h"

namespace {

DWORD WINAPI pool_thread(void *argument)
{
    host_internal::run_pool_thread(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument)));
    return 0;
}

} // namespace

bool host_internal::start_system_thread(system_thread &made, std::size_t stack_size, unsigned number)
{
    HANDLE thread = CreateThread(nullptr, stack_size, pool_thread,
                                 reinterpret_cast<void *>(static_cast<std::uintptr_t>(number)),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    made.handle = reinterpret_cast<std::uintptr_t>(thread);
    made.stack = nullptr;
    return true;
}

// Ending the thread frees its stack.
void host_internal::join_system_thread(system_thread &made, std::size_t)
{
    auto thread = reinterpret_cast<HANDLE>(made.handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    made = system_thread{};
}

// The system's wait on an address compares and sleeps in one step, so no
// wake-up between the two is lost. (GCC 12's std::atomic wait on mingw-w64
// can miss one.)
void host_wait_while(const std::uint8_t &byte, std::uint8_t old)
{
    auto *address = const_cast<std::uint8_t *>(&byte);
    while (std::atomic_ref<std::uint8_t>(*address).load(std::memory_order_acquire) == old)
        WaitOnAddress(address, &old, sizeof old, INFINITE);
}

void host_wake_all(const std::uint8_t &byte)
{
    WakeByAddressAll(const_cast<std::uint8_t *>(&byte));
}

// GCC 12 for Windows fails (an internal error) on a function that ends in a
// call that does not return when it probes the stack against clashes; this
// one has a frame of a few bytes, which needs no probe.
__attribute__((optimize("no-stack-clash-protection"))) void host_internal::out_of_memory()
{
    static const char message[] = "brevimar: out of memory\n";
    std::fflush(stdout);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    ExitProcess(255);
}
