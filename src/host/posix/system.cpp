// Plain POSIX, where the system adds nothing for the run's threads: the
// processors online, one descriptor table for all threads, the allocator as
// it is, and openat alone.

#include <atomic>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

// The tests' answers (host_set_processor_answers), or null for the system's.
std::atomic<const host_processor_answers *> processors_played{nullptr};

} // namespace

void host_set_processor_answers(const host_processor_answers *answers)
{
    processors_played.store(answers, std::memory_order_relaxed);
}

namespace host_internal {

unsigned affinity_count()
{
    const host_processor_answers *played = processors_played.load(std::memory_order_relaxed);
    long online = played != nullptr ? played->online : sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < INT_MAX ? static_cast<unsigned>(online) : 1;
}

bool unshare_descriptor_table()
{
    return false;
}

void limit_allocator_arenas()
{
}

int system_open(int directory_fd, const char *path, std::uint64_t flags)
{
    return openat(directory_fd, path, static_cast<int>(flags));
}

} // namespace host_internal
