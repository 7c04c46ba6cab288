// Setting up and giving up a ring of Linux's io_uring (ring.h).

#include "host/linux/ring.h"

#include <algorithm>
#include <atomic>

#include <sys/mman.h>

namespace host_internal {

namespace {

// The tests' failures: which call fails, and how many of it succeed first;
// and how many of each call were made, once a test asked for failures.
std::atomic<bool> watched{false};
std::atomic<host_ring_call> failing_call{host_ring_call::none};
std::atomic<unsigned> calls_before_failing{0};
constexpr unsigned call_kinds = static_cast<unsigned>(host_ring_call::close) + 1;
std::atomic<unsigned> calls_made[call_kinds];
// The tests' kernel (host_set_ring_kernel), or null for the system's.
std::atomic<const host_ring_kernel *> played{nullptr};

// A mapping of the ring, or MAP_FAILED where the tests make it fail.
void *map_ring(std::size_t size, int fd, std::uint64_t offset)
{
    if (ring_call_fails(host_ring_call::map))
        return MAP_FAILED;
    if (const host_ring_kernel *kernel = played.load(std::memory_order_relaxed))
        return kernel->map(size, fd, offset);
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(offset));
}

// The ring's setup, or a failure where the tests make it fail.
long ring_setup(io_uring_params &params)
{
    if (ring_call_fails(host_ring_call::setup)) {
        errno = ENOSYS;
        return -1;
    }
    if (const host_ring_kernel *kernel = played.load(std::memory_order_relaxed))
        return kernel->setup(ring_entries, &params);
    return syscall(__NR_io_uring_setup, ring_entries, &params);
}

long ring_register(int fd, unsigned opcode, void *argument, unsigned count)
{
    if (const host_ring_kernel *kernel = played.load(std::memory_order_relaxed))
        return kernel->register_ring(fd, opcode, argument, count);
    return syscall(__NR_io_uring_register, fd, opcode, argument, count);
}

unsigned *at(void *base, unsigned offset)
{
    return reinterpret_cast<unsigned *>(static_cast<char *>(base) + offset);
}

// Whether the ring of FD can open (with openat and openat2) and close files.
bool supports_open_and_close(int fd)
{
    constexpr unsigned operations = 256;
    alignas(io_uring_probe) unsigned char space[sizeof(io_uring_probe) + operations * sizeof(io_uring_probe_op)] = {};
    auto *probe = reinterpret_cast<io_uring_probe *>(space);
    if (ring_register(fd, IORING_REGISTER_PROBE, probe, operations) != 0)
        return false;
    auto supported = [&](unsigned op) {
        return op <= probe->last_op && (probe->ops[op].flags & IO_URING_OP_SUPPORTED) != 0;
    };
    return supported(IORING_OP_OPENAT) && supported(IORING_OP_OPENAT2) && supported(IORING_OP_CLOSE);
}

} // namespace

void fail_ring_calls(host_ring_call call, unsigned after)
{
    calls_before_failing.store(after);
    failing_call.store(call);
    for (std::atomic<unsigned> &made : calls_made)
        made.store(0);
    watched.store(true);
}

void count_ring_calls(host_ring_call call, unsigned count)
{
    if (watched.load(std::memory_order_relaxed))
        calls_made[static_cast<unsigned>(call)].fetch_add(count);
}

bool ring_call_fails(host_ring_call call)
{
    if (!watched.load(std::memory_order_relaxed))
        return false;
    count_ring_calls(call, 1);
    if (failing_call.load() != call)
        return false;
    unsigned left = calls_before_failing.load();
    while (left != 0 && !calls_before_failing.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}

unsigned ring_calls(host_ring_call call)
{
    return calls_made[static_cast<unsigned>(call)].load();
}

long enter_ring(int fd, unsigned submit, unsigned wait, unsigned flags)
{
    if (const host_ring_kernel *kernel = played.load(std::memory_order_relaxed))
        return kernel->enter(fd, submit, wait, flags);
    return syscall(__NR_io_uring_enter, fd, submit, wait, flags, nullptr, 0);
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

bool set_up_ring(ring_t &r)
{
    io_uring_params params{};
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
    long fd = ring_setup(params);
    if (fd < 0 && errno == EINVAL) {
        // A kernel from before those flags.
        params = io_uring_params{};
        fd = ring_setup(params);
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
    void *queues = map_ring(r.queues_size, r.fd, IORING_OFF_SQ_RING);
    if (queues == MAP_FAILED) {
        unmap_ring(r);
        return false;
    }
    r.queues = queues;
    void *completions = queues;
    if (!single) {
        completions = map_ring(r.completions_size, r.fd, IORING_OFF_CQ_RING);
        if (completions == MAP_FAILED) {
            unmap_ring(r);
            return false;
        }
    }
    r.completions = completions;
    r.entries_size = params.sq_entries * sizeof(io_uring_sqe);
    void *entries = map_ring(r.entries_size, r.fd, IORING_OFF_SQES);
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
    ring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, kernel_threads, 2);
    return true;
}

} // namespace host_internal

void host_set_ring_kernel(const host_ring_kernel *kernel)
{
    host_internal::played.store(kernel);
}
