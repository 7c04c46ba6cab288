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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/filesystem.h"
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
// How often a call interrupted by a signal is tried again before the ring is
// taken for failed.
constexpr unsigned interruptions_most = 8;

// Room for a batch of opens and for the closes of twice a batch.
constexpr unsigned close_room = 2 * host_batch_most;
constexpr unsigned ring_entries = 64;
static_assert(ring_entries >= close_room + host_batch_most);
constexpr std::uint64_t close_tag = std::uint64_t{1} << 32;

// One thread's ring: the submission and completion queues as the kernel maps
// them.
struct ring_t {
    int fd = -1;
    void *queues = nullptr;
    std::size_t queues_size = 0;
    void *completions = nullptr;  // the same mapping as QUEUES where the kernel maps both as one
    std::size_t completions_size = 0;
    io_uring_sqe *entries = nullptr;
    std::size_t entries_size = 0;
    unsigned *sq_head, *sq_tail, *sq_mask, *sq_array;
    unsigned *cq_head, *cq_tail, *cq_mask;
    io_uring_cqe *cqes;
};

unsigned *at(void *base, unsigned offset)
{
    return reinterpret_cast<unsigned *>(static_cast<char *>(base) + offset);
}

void unmap_ring(ring_t &r)
{
    if (r.entries != nullptr)
        munmap(r.entries, r.entries_size);
    if (r.completions != nullptr && r.completions != r.queues)
        munmap(r.completions, r.completions_size);
    if (r.queues != nullptr)
        munmap(r.queues, r.queues_size);
    if (r.fd >= 0)
        close(r.fd);
    r = ring_t{};
}

// Whether the ring of FD can open and close files.
bool supports_open_and_close(int fd)
{
    constexpr unsigned operations = 256;
    alignas(io_uring_probe) unsigned char space[sizeof(io_uring_probe) + operations * sizeof(io_uring_probe_op)] = {};
    auto *probe = reinterpret_cast<io_uring_probe *>(space);
    if (syscall(__NR_io_uring_register, fd, IORING_REGISTER_PROBE, probe, operations) != 0)
        return false;
    auto supported = [&](unsigned op) {
        return op <= probe->last_op && (probe->ops[op].flags & IO_URING_OP_SUPPORTED) != 0;
    };
    return supported(IORING_OP_OPENAT) && supported(IORING_OP_CLOSE);
}

// Sets up the calling thread's ring; false where the system gives none that
// does all that is needed here (no completion for a successful close, since
// kernel 5.17).
bool set_up_ring(ring_t &r)
{
    io_uring_params params{};
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
    long fd = syscall(__NR_io_uring_setup, ring_entries, &params);
    if (fd < 0 && errno == EINVAL) {
        // A kernel from before those flags.
        params = io_uring_params{};
        fd = syscall(__NR_io_uring_setup, ring_entries, &params);
    }
    if (fd < 0)
        return false;
    r.fd = static_cast<int>(fd);
    constexpr unsigned needed = IORING_FEAT_NODROP | IORING_FEAT_CQE_SKIP;
    if ((params.features & needed) != needed || !supports_open_and_close(r.fd)) {
        unmap_ring(r);
        return false;
    }
    r.queues_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    r.completions_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single)
        r.queues_size = r.completions_size = std::max(r.queues_size, r.completions_size);
    void *queues = mmap(nullptr, r.queues_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd,
                        IORING_OFF_SQ_RING);
    if (queues == MAP_FAILED) {
        unmap_ring(r);
        return false;
    }
    r.queues = queues;
    void *completions = queues;
    if (!single) {
        completions = mmap(nullptr, r.completions_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd,
                           IORING_OFF_CQ_RING);
        if (completions == MAP_FAILED) {
            unmap_ring(r);
            return false;
        }
    }
    r.completions = completions;
    r.entries_size = params.sq_entries * sizeof(io_uring_sqe);
    void *entries = mmap(nullptr, r.entries_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, r.fd,
                         IORING_OFF_SQES);
    if (entries == MAP_FAILED) {
        unmap_ring(r);
        return false;
    }
    r.entries = static_cast<io_uring_sqe *>(entries);
    r.sq_head = at(queues, params.sq_off.head);
    r.sq_tail = at(queues, params.sq_off.tail);
    r.sq_mask = at(queues, params.sq_off.ring_mask);
    r.sq_array = at(queues, params.sq_off.array);
    r.cq_head = at(completions, params.cq_off.head);
    r.cq_tail = at(completions, params.cq_off.tail);
    r.cq_mask = at(completions, params.cq_off.ring_mask);
    r.cqes = reinterpret_cast<io_uring_cqe *>(static_cast<char *>(completions) + params.cq_off.cqes);
    // One kernel thread at most for the opens that must wait, so that a
    // thread of the run waits for the disk one file at a time, as its own
    // opens would; a kernel from before the setting makes as many as needed.
    unsigned kernel_threads[2] = {1, 1};
    syscall(__NR_io_uring_register, r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, kernel_threads, 2);
    return true;
}

// The next submission entry, cleared; the queue has room, since it holds a
// batch and all the closes there can be, and every call submits all it queued.
io_uring_sqe &queue_entry(ring_t &r, unsigned &tail)
{
    unsigned index = tail & *r.sq_mask;
    r.sq_array[index] = index;
    ++tail;
    io_uring_sqe &entry = r.entries[index];
    std::memset(&entry, 0, sizeof entry);
    return entry;
}

// Takes the completions that have come, handing each to TAKE; returns how many
// were opens. A close has a completion only when it failed, which needs nothing
// more (the descriptor is gone all the same), and one that the kernel finished
// on a thread of its own may come during a later batch.
template <typename handler>
unsigned reap(ring_t &r, handler take)
{
    unsigned head = *r.cq_head;
    unsigned tail = __atomic_load_n(r.cq_tail, __ATOMIC_ACQUIRE);
    unsigned opens = 0;
    for (; head != tail; ++head) {
        const io_uring_cqe &completion = r.cqes[head & *r.cq_mask];
        if (completion.user_data != close_tag) {
            take(completion.user_data, completion.res);
            ++opens;
        }
    }
    __atomic_store_n(r.cq_head, head, __ATOMIC_RELEASE);
    return opens;
}

// Submits the SUBMIT entries queued and waits until WANT opens have
// completed. False when the ring failed; then nothing more is submitted to it.
template <typename handler>
bool submit_and_wait(ring_t &r, unsigned submit, unsigned want, handler take)
{
    unsigned taken = 0;
    unsigned interrupted = 0;
    for (;;) {
        taken += reap(r, take);
        if (submit == 0 && taken >= want)
            return true;
        unsigned waiting = want > taken ? want - taken : 0;
        long got = syscall(__NR_io_uring_enter, r.fd, submit, waiting,
                           waiting != 0 ? IORING_ENTER_GETEVENTS : 0, nullptr, 0);
        if (got < 0 && errno == EINTR && ++interrupted < interruptions_most)
            continue;
        if (got < 0 || (got == 0 && submit != 0))
            return false;
        submit -= std::min(submit, static_cast<unsigned>(got));
    }
}

} // namespace

// What a batch holds of the system: its ring, and the files it is to close
// with its next call.
struct host_batch_ring {
    ring_t ring;
    bool usable = false;
    int taken = -1;  // the file opened ahead that was taken last
    int closes[close_room];
    unsigned close_count = 0;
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
        batch.ring->usable = batch_open_limit() >= 2 && set_up_ring(batch.ring->ring);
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
    std::size_t ahead = std::min<std::size_t>(count, batch_open_limit());
    host_batch_ring *r = ahead >= 2 ? usable_ring(batch) : nullptr;
    if (r == nullptr) {
        host_batch_flush(batch);
        return;
    }
    unsigned head = __atomic_load_n(r->ring.sq_head, __ATOMIC_ACQUIRE);
    unsigned tail = *r->ring.sq_tail;
    unsigned closes = queue_closes(*r, tail);
    // A name that follows a link is opened when it is taken, where what the
    // link leads to is looked at first.
    unsigned opens = 0;
    for (std::size_t i = 0; i < ahead; ++i) {
        const host_file_name &name = names[i];
        if (name.follow)
            continue;
        io_uring_sqe &entry = queue_entry(r->ring, tail);
        entry.opcode = IORING_OP_OPENAT;
        entry.fd = AT_FDCWD;
        entry.addr = reinterpret_cast<std::uintptr_t>(name.path);
        entry.open_flags = file_open_flags | O_NOFOLLOW;
        entry.user_data = i;
        ++opens;
    }
    __atomic_store_n(r->ring.sq_tail, tail, __ATOMIC_RELEASE);
    unsigned opened = 0;
    bool served = submit_and_wait(r->ring, closes + opens, opens,
                                  [&](std::uint64_t tag, int result) {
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

bool host_batch_take(host_batch &batch, std::size_t i, host_file &file)
{
    host_descriptor fd = batch.opened[i];
    if (fd >= 0) {
        batch.opened[i] = -1;
        batch.ring->taken = static_cast<int>(fd);
        return adopt_listed(static_cast<int>(fd), batch.names[i], file);
    }
    // Opened the usual way: with no more descriptors held than one at a time.
    host_batch_flush(batch);
    return host_open(batch.names[i], file);
}

// Only a file that the ring opened is left to the ring to close: one opened
// the usual way is closed the usual way, as a thread that may be short of
// descriptors needs.
void host_batch_close(host_batch &batch, host_file &file)
{
    host_batch_ring *r = batch.ring;
    if (r == nullptr || !r->usable || file.descriptor != r->taken || r->close_count >= host_batch_most) {
        host_close(file);
        return;
    }
    r->taken = -1;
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
    unmap_ring(batch.ring->ring);
    batch.ring->~host_batch_ring();
    host_release(batch.ring);
    batch.ring = nullptr;
}

void host_set_open_ahead(bool allowed)
{
    open_ahead_allowed.store(allowed, std::memory_order_relaxed);
}
