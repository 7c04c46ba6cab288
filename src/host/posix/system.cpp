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

// The tests' answer in place of the system's (host_set_processors_online).
std::atomic<bool> online_answered{false};
std::atomic<long> online_answer;

} // namespace

void host_set_processors_online(bool answered, long online)
{
    online_answer.store(online);
    online_answered.store(answered);
}

namespace host_internal {

unsigned affinity_count()
{
    long online = online_answered.load() ? online_answer.load() : sysconf(_SC_NPROCESSORS_ONLN);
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
