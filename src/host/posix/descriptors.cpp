// The descriptors that the run's threads hold, and how many they may hold.
//
// They are counted apart for each worker, in a slot of its own cache line
// (shared only when the workers outnumber the slots), so that an open or a
// close writes nothing that another thread writes. Only a thread short of a
// descriptor adds them all up, and closes announce themselves only while such
// a thread waits. A thread with a table of its own counts nothing: no other
// thread's close can give it a descriptor.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

struct alignas(64) held_slot {
    std::atomic<int> count{0};
};
constexpr unsigned held_slots = 64;
held_slot descriptors_held[held_slots];
thread_local int descriptors_held_here = 0;
// Whether the calling thread has a descriptor table of its own, which no
// other thread's open or close touches.
thread_local bool own_descriptor_table = false;
std::atomic<unsigned> descriptor_waiters{0};
std::atomic<std::uint32_t> descriptors_closed{0};
// The tests' limit (host_limit_descriptors): 0 for none.
std::atomic<unsigned> descriptor_limit{0};
std::atomic<bool> shared_tables_only{false};

int held_in_all()
{
    int all = 0;
    for (const held_slot &slot : descriptors_held)
        all += slot.count.load();
    return all;
}

// An open of PATH, or a failure as if the process were out of descriptors
// where the tests' limit says so.
int open_or_limited(int directory_fd, const char *path, std::uint64_t flags)
{
    unsigned limit = descriptor_limit.load(std::memory_order_relaxed);
    if (limit != 0 && held_in_all() >= static_cast<int>(limit)) {
        errno = EMFILE;
        return -1;
    }
    return host_internal::system_open(directory_fd, path, flags);
}

std::atomic<int> &held_here()
{
    return descriptors_held[host_worker() % held_slots].count;
}

int held_elsewhere()
{
    return held_in_all() - descriptors_held_here;
}

// How many more descriptors the process may open: its limit less those open.
unsigned measure_headroom()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT_MAX;
    unsigned long long allowed = limit.rlim_cur;
    unsigned long long open_now = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            open_now += entry->d_name[0] != '.';
        closedir(dir);
        open_now -= open_now > 0;  // the listing's own descriptor
    } else {
        for (unsigned long long fd = 0; fd < std::min(allowed, 65536ull); ++fd)
            open_now += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
    return allowed > open_now ? static_cast<unsigned>(std::min(allowed - open_now, 1ull * UINT_MAX)) : 0;
}

// The descriptors left when first asked; -1 until then.
std::atomic<long long> headroom_seen{-1};

} // namespace

namespace host_internal {

void take_own_descriptor_table()
{
    own_descriptor_table = !shared_tables_only.load() && unshare_descriptor_table();
}

int open_descriptor(int directory_fd, const char *path, std::uint64_t flags)
{
    bool failed_alone = false;
    for (;;) {
        int fd = open_or_limited(directory_fd, path, flags);
        if (fd >= 0) {
            if (!own_descriptor_table) {
                held_here().fetch_add(1);
                ++descriptors_held_here;
            }
            return fd;
        }
        int error = errno;
        if (error != EMFILE && error != ENFILE) {
            set_last_error(error);
            return -1;
        }
        // Short of a descriptor. While another thread that shares the table
        // holds one, wait for a close and try again; with none held
        // elsewhere, try once more (one may have been closed just now), and
        // then the failure is real. A table of the thread's own is shared
        // with nobody.
        descriptor_waiters.fetch_add(1);
        std::uint32_t closed = descriptors_closed.load();
        bool others_hold = !own_descriptor_table && held_elsewhere() > 0;
        if (others_hold)
            descriptors_closed.wait(closed);
        descriptor_waiters.fetch_sub(1);
        if (others_hold) {
            failed_alone = false;
        } else if (failed_alone) {
            set_last_error(error);
            return -1;
        } else {
            failed_alone = true;
        }
    }
}

void note_descriptors_opened(unsigned count)
{
    if (own_descriptor_table || count == 0)
        return;
    held_here().fetch_add(static_cast<int>(count));
    descriptors_held_here += static_cast<int>(count);
}

void forget_descriptor()
{
    if (own_descriptor_table)
        return;
    held_here().fetch_sub(1);
    --descriptors_held_here;
    if (descriptor_waiters.load() != 0) {
        descriptors_closed.fetch_add(1);
        descriptors_closed.notify_all();
    }
}

void close_descriptor(int fd)
{
    close(fd);
    forget_descriptor();
}

unsigned descriptor_headroom_at_start()
{
    long long seen = headroom_seen.load(std::memory_order_relaxed);
    if (seen < 0) {
        seen = measure_headroom();
        headroom_seen.store(seen, std::memory_order_relaxed);
    }
    return static_cast<unsigned>(seen);
}

void forget_descriptor_headroom()
{
    headroom_seen.store(-1, std::memory_order_relaxed);
}

// Beside the files of its batch, a thread needs the batch's means, the
// directory it opens files through, the file it reads, and the path
// descriptor that a file is looked at through before it is opened. Opening
// ahead needs two files at least.
unsigned batch_open_limit(unsigned per_file)
{
    unsigned each = descriptor_headroom_at_start() / host_worker_limit();
    unsigned limit = each > 4 ? std::min((each - 4) / per_file, host_batch_most) : 0;
    return limit >= 2 ? limit : 0;
}

} // namespace host_internal

void host_limit_descriptors(unsigned limit, bool shared)
{
    descriptor_limit.store(limit);
    shared_tables_only.store(shared);
}

unsigned host_descriptor_waiters()
{
    return descriptor_waiters.load();
}
