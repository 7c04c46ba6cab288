// Batches opened with one system call, by Linux's io_uring. A thread that is
// about to evaluate a group of files opens them all with one call, and closes
// them with the call that opens the next group, instead of making an open and
// a close call for each file. Where a system call costs as much as reading a
// small file (a virtual machine with the processor's side-channel mitigations
// on), the calls are a large share of a run over small files.
//
// Nothing here is needed for a correct run: where the system has no io_uring,
// refuses it (a container's seccomp filter, the io_uring_disabled setting), or
// lacks an operation, the batch opens and closes each file by itself. An open
// that failed ahead is not reported from here: the file is opened again the
// usual way when it is taken, which gives the reason, waits for a descriptor
// where one is short, and fails as a run that never opened ahead would fail.
//
// Each batch has a ring of its own, made at its first open and used by the
// one thread that holds the batch, and it waits for every open of a group to
// finish before it goes on, so no open is ever in flight when the thread does
// anything else.
//
// Only regular files are opened for reading, as by a plain open
// (open_regular.cpp): where the kernel refuses what is no regular file, a
// group's files are opened with that check; elsewhere as path descriptors,
// each checked and opened for reading through itself when it is taken, and
// closed with the next call.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/filesystem.h"
#include "host/linux/ring.h"
#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/seams.h"

using namespace host_internal;

namespace {

std::atomic<bool> open_ahead_allowed{true};
// Once a ring has failed, no batch of the run opens ahead again: a failure
// that met one batch (a system call that a sandbox's filter makes fail, or
// interrupts every time) would meet the next one too. The same holds after the
// first open that the kernel cancelled: the kernel does an open that must wait
// (for the disk, say) on a thread of its own, and where the process may make
// no more threads (a process or control group limit), it tries for tens of
// milliseconds before it cancels the open; the open is then made the usual
// way, but every group would wait as long.
std::atomic<bool> open_ahead_failed{false};
} // namespace

// What a batch holds of the system: its ring, and the files it is to close
// with its next call.
struct host_batch_ring {
    ring_t ring;
    bool usable = false;
    bool located = false;  // the group was opened as path descriptors
    int taken = -1;        // the file for reading that the open ahead taken last gave
    int own = -1;          // the thread's own descriptors (own_descriptors), once asked for
    bool own_asked = false;
    int closes[close_room];
    unsigned close_count = 0;
    open_how hows[host_batch_most];  // what the opens of a group ask, while they are made
};

namespace {

// The ring of BATCH where it can open ahead now; null where it cannot. The
// ring is set up at the batch's first open; one that could not be set up is
// remembered as unusable.
host_batch_ring *usable_ring(host_batch &batch)
{
    if (batch.ring == nullptr) {
        void *memory = host_allocate(sizeof(host_batch_ring));
        if (memory == nullptr)
            return nullptr;
        batch.ring = new (memory) host_batch_ring;
        batch.ring->usable = set_up_ring(batch.ring->ring);
    }
    bool allowed = open_ahead_allowed.load(std::memory_order_relaxed) &&
                   !open_ahead_failed.load(std::memory_order_relaxed);
    return batch.ring->usable && allowed ? batch.ring : nullptr;
}

// Gives up the ring for the rest of the batch's life, and opening ahead for
// the rest of the run. The closes that it did not take are made the usual
// way. An open that it took and never finished would keep its descriptor to
// the end of the run; no system seen does that.
void abandon_ring(host_batch_ring &r, unsigned head_before, unsigned closes)
{
    open_ahead_failed.store(true, std::memory_order_relaxed);
    unsigned consumed = __atomic_load_n(r.ring.sq_head, __ATOMIC_ACQUIRE) - head_before;
    for (unsigned i = 0; i < closes; ++i) {
        if (i < consumed)
            forget_descriptor();
        else
            close_descriptor(r.closes[i]);
    }
    r.usable = false;
}

// Queues the closes of the files opened ahead and not taken.
void drop_untaken(host_batch &batch)
{
    for (unsigned i = 0; i < batch.count; ++i) {
        if (batch.opened[i] >= 0)
            batch.ring->closes[batch.ring->close_count++] = static_cast<int>(batch.opened[i]);
        batch.opened[i] = -1;
    }
}

// Queues the closes that wait, in front of what follows them in the queue.
unsigned queue_closes(host_batch_ring &r, unsigned &tail)
{
    for (unsigned i = 0; i < r.close_count; ++i) {
        io_uring_sqe &entry = queue_entry(r.ring, tail);
        entry.opcode = IORING_OP_CLOSE;
        entry.fd = r.closes[i];
        entry.flags = IOSQE_CQE_SKIP_SUCCESS;
        entry.user_data = close_tag;
    }
    count_ring_calls(host_ring_call::close, r.close_count);
    return r.close_count;
}

// Counts the CLOSES queued from HEAD on as made once the ring SERVED them, and
// otherwise makes those it did not take.
void settle_closes(host_batch_ring &r, bool served, unsigned head, unsigned closes)
{
    if (served) {
        for (unsigned i = 0; i < closes; ++i)
            forget_descriptor();
    } else {
        abandon_ring(r, head, closes);
    }
    r.close_count = 0;
}

// Closes what waits to be closed, in one call where the ring serves.
void flush_closes(host_batch_ring &r)
{
    if (r.close_count == 0)
        return;
    if (!r.usable) {
        for (unsigned i = 0; i < r.close_count; ++i)
            close_descriptor(r.closes[i]);
        r.close_count = 0;
        return;
    }
    unsigned head = __atomic_load_n(r.ring.sq_head, __ATOMIC_ACQUIRE);
    unsigned tail = *r.ring.sq_tail;
    unsigned closes = queue_closes(r, tail);
    __atomic_store_n(r.ring.sq_tail, tail, __ATOMIC_RELEASE);
    settle_closes(r, submit_and_wait(r.ring, closes, 0, [](std::uint64_t, int) {}), head, closes);
}

} // namespace

void host_batch_open(host_batch &batch, const host_file_name *names, std::size_t count)
{
    if (batch.ring != nullptr)
        drop_untaken(batch);
    batch.count = static_cast<unsigned>(count);
    for (std::size_t i = 0; i < count; ++i) {
        batch.names[i] = names[i];
        batch.opened[i] = -1;
    }
    // A file opened as a path descriptor holds a second descriptor, for
    // reading, once it is taken.
    bool located = !kernel_opens_regular_only();
    std::size_t ahead = std::min<std::size_t>(count, batch_open_limit(located ? 2 : 1));
    host_batch_ring *r = ahead >= 2 ? usable_ring(batch) : nullptr;
    if (r == nullptr) {
        if (batch.ring != nullptr)
            flush_closes(*batch.ring);
        return;
    }
    r->located = located;
    unsigned head = __atomic_load_n(r->ring.sq_head, __ATOMIC_ACQUIRE);
    unsigned tail = *r->ring.sq_tail;
    unsigned closes = queue_closes(*r, tail);
    unsigned opens = 0;
    for (std::size_t i = 0; i < ahead; ++i) {
        const host_file_name &name = names[i];
        io_uring_sqe &entry = queue_entry(r->ring, tail);
        entry.fd = AT_FDCWD;
        entry.addr = reinterpret_cast<std::uintptr_t>(name.path);
        entry.user_data = i;
        if (located) {
            entry.opcode = IORING_OP_OPENAT;
            entry.open_flags = static_cast<std::uint32_t>(located_open_flags(name.follow));
        } else {
            r->hows[i] = open_how{};
            r->hows[i].flags = regular_open_flags(name.follow);
            entry.opcode = IORING_OP_OPENAT2;
            entry.len = sizeof(open_how);
            entry.off = reinterpret_cast<std::uintptr_t>(&r->hows[i]);
        }
        ++opens;
    }
    __atomic_store_n(r->ring.sq_tail, tail, __ATOMIC_RELEASE);
    unsigned opened = 0;
    bool served = submit_and_wait(r->ring, closes + opens, opens,
                                  [&](std::uint64_t tag, int result) {
        if (result >= 0 && ring_call_fails(host_ring_call::open)) {
            close(result);
            result = -ECANCELED;
        }
        if (tag < ahead && result >= 0) {
            batch.opened[tag] = result;
            ++opened;
        } else if (result == -ECANCELED || result == -EAGAIN) {
            open_ahead_failed.store(true, std::memory_order_relaxed);
        }
    });
    settle_closes(*r, served, head, closes);
    note_descriptors_opened(opened);
}

namespace {

// The thread's own descriptors, for files opened as path descriptors first.
int own_of(host_batch_ring &r)
{
    if (!r.own_asked) {
        r.own = own_descriptors();
        r.own_asked = true;
    }
    return r.own;
}

// The file for reading of what the ring opened ahead as FD for NAME, with
// INFO for it; -1 with the reason noted. A path descriptor is closed with the
// ring's next call.
int readable_of(host_batch_ring &r, int fd, const host_file_name &name, struct stat &info)
{
    if (!r.located) {
        if (fstat(fd, &info) == 0)
            return fd;
        set_last_error(errno);
        close_descriptor(fd);
        return -1;
    }
    int located = fd;
    int readable = open_located(located, name.path, name.follow, info, own_of(r));
    if (located >= 0 && r.close_count < close_room)
        r.closes[r.close_count++] = located;
    else if (located >= 0)
        close_descriptor(located);
    return readable;
}

} // namespace

bool host_batch_take(host_batch &batch, std::size_t i, host_file &file)
{
    host_descriptor fd = batch.opened[i];
    if (fd >= 0) {
        batch.opened[i] = -1;
        struct stat info;
        int readable = readable_of(*batch.ring, static_cast<int>(fd), batch.names[i], info);
        bool adopted = readable >= 0 && adopt_listed(readable, info, batch.names[i], file, own_of(*batch.ring));
        // Opened again through its directory, it is a file of the usual way.
        batch.ring->taken = adopted && file.descriptor == readable ? readable : -1;
        return adopted;
    }
    // Opened the usual way: with no more descriptors held than one at a time.
    host_batch_flush(batch);
    return open_named(batch.names[i], file, batch.ring != nullptr ? own_of(*batch.ring) : -1);
}

// Only a file that the ring opened is left to the ring to close: one opened
// the usual way is closed the usual way, as a thread that may be short of
// descriptors needs.
void host_batch_close(host_batch &batch, host_file &file)
{
    host_batch_ring *r = batch.ring;
    bool ring_taken = r != nullptr && file.descriptor == r->taken;
    if (r != nullptr)
        r->taken = -1;
    if (!ring_taken || !r->usable || r->close_count >= close_room) {
        host_close(file);
        return;
    }
    r->closes[r->close_count++] = static_cast<int>(file.descriptor);
    file.descriptor = -1;
}

void host_batch_flush(host_batch &batch)
{
    if (batch.ring == nullptr)
        return;
    drop_untaken(batch);
    flush_closes(*batch.ring);
}

void host_batch_end(host_batch &batch)
{
    if (batch.ring == nullptr)
        return;
    host_batch_flush(batch);
    if (batch.ring->own >= 0)
        close_descriptor(batch.ring->own);
    unmap_ring(batch.ring->ring);
    batch.ring->~host_batch_ring();
    host_release(batch.ring);
    batch.ring = nullptr;
}

void host_fail_ring(host_ring_call call, unsigned after)
{
    fail_ring_calls(call, after);
    open_ahead_failed.store(false, std::memory_order_relaxed);
}

unsigned host_ring_calls(host_ring_call call)
{
    return ring_calls(call);
}

void host_set_open_ahead(bool allowed)
{
    open_ahead_allowed.store(allowed, std::memory_order_relaxed);
}
