// Plain POSIX, where the system adds nothing for the run's threads: the
// processors online, one descriptor table for all threads, and the
// allocator as it is.

#include <climits>

#include <unistd.h>

#include "host/posix/internal.h"

namespace host_internal {

unsigned affinity_count()
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < INT_MAX ? static_cast<unsigned>(online) : 1;
}

bool unshare_descriptor_table()
{
    return false;
}

void limit_allocator_arenas()
{
}

} // namespace host_internal
