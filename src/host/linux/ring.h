// Private to the io_uring batches (batch_io_uring.cpp): a ring of Linux's
// io_uring as this program uses it, mapped and driven by hand, with the
// kernel's own structures from <linux/io_uring.h> and no library.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/filesystem.h"
#include "host/seams.h"

namespace host_internal {

// How often a call interrupted by a signal is tried again before the ring is
// taken for failed.
constexpr unsigned interruptions_most = 8;

// Room for a batch of opens and for the closes of three batches: the files
// that a group left untaken, those taken, and the path descriptors that
// those were opened through.
constexpr unsigned close_room = 3 * host_batch_most;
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

// The tests' failures (host_fail_ring): CALL fails once AFTER of it have
// succeeded; ring_call_fails counts one CALL made (host_ring_calls), and
// tells whether it is one that fails. Until a test asks for failures, it
// only reads one flag.
void fail_ring_calls(host_ring_call call, unsigned after);
bool ring_call_fails(host_ring_call call);
// Counts COUNT more of CALL made, where a test watches.
void count_ring_calls(host_ring_call call, unsigned count);
unsigned ring_calls(host_ring_call call);
// The system call that submits to the ring FD and waits (the tests' kernel's
// where a test plays it).
long enter_ring(int fd, unsigned submit, unsigned wait, unsigned flags);

// Sets up the calling thread's ring; false where the system gives none that
// does all that is needed here (no completion for a successful close, since
// kernel 5.17).
bool set_up_ring(ring_t &r);
void unmap_ring(ring_t &r);

// The next submission entry, cleared; the queue has room, since it holds a
// batch and all the closes there can be, and every call submits all it queued.
inline io_uring_sqe &queue_entry(ring_t &r, unsigned &tail)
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
        long got = -1;
        errno = EIO;
        if (!ring_call_fails(host_ring_call::enter))
            got = enter_ring(r.fd, submit, waiting, waiting != 0 ? IORING_ENTER_GETEVENTS : 0);
        if (got < 0 && errno == EINTR && ++interrupted < interruptions_most)
            continue;
        if (got < 0 || (got == 0 && submit != 0))
            return false;
        submit -= std::min(submit, static_cast<unsigned>(got));
    }
}

} // namespace host_internal
