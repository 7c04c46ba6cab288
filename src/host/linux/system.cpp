// What Linux adds to plain POSIX for the run's threads: the processors of the
// process's affinity (which taskset narrows), a descriptor table of a thread's
// own, one arena of the C library's allocator for every thread, and openat2
// for the flags that openat does not take.

#include <atomic>
#include <climits>

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

// Whether threads may have tables of their own: not in the build with
// ThreadSanitizer, which takes a descriptor number for one object of the
// whole process.
constexpr bool own_tables_allowed = BREVIMAR_OWN_DESCRIPTOR_TABLES;

// The tests' answers (host_set_processor_answers), or null for the system's.
std::atomic<const host_processor_answers *> processors_played{nullptr};

// Whether the process's affinity is given, in SET.
bool affinity_given(cpu_set_t &set)
{
    if (const host_processor_answers *played = processors_played.load(std::memory_order_relaxed)) {
        CPU_ZERO(&set);
        for (unsigned cpu = 0; cpu < played->affinity; ++cpu)
            CPU_SET(cpu, &set);
        return played->affinity_given;
    }
    return sched_getaffinity(0, sizeof set, &set) == 0;
}

long processors_online()
{
    if (const host_processor_answers *played = processors_played.load(std::memory_order_relaxed))
        return played->online;
    return sysconf(_SC_NPROCESSORS_ONLN);
}

} // namespace

namespace host_internal {

unsigned affinity_count()
{
    cpu_set_t set;
    if (affinity_given(set) && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = processors_online();
    return online > 0 && online < INT_MAX ? static_cast<unsigned>(online) : 1;
}

// The copy of the shared table keeps standard input, output and error; what
// else the other threads held at this moment is theirs to close.
bool unshare_descriptor_table()
{
    return own_tables_allowed && close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
}

// Every thread would otherwise get an arena of its own, each reserving 64 MiB
// of address space, and under an address-space limit the C library then falls
// back to a mapping per allocation until memory runs out. The pool's threads
// allocate only a few blocks and buffers each, so one arena serves them
// without a fight over its lock.
void limit_allocator_arenas()
{
    mallopt(M_ARENA_MAX, 1);
}

int system_open(int directory_fd, const char *path, std::uint64_t flags)
{
    if (flags >> 32 == 0)
        return openat(directory_fd, path, static_cast<int>(flags));
    open_how how{};
    how.flags = flags;
    return static_cast<int>(syscall(SYS_openat2, directory_fd, path, &how, sizeof how));
}

} // namespace host_internal

void host_set_processor_answers(const host_processor_answers *answers)
{
    processors_played.store(answers, std::memory_order_relaxed);
}
