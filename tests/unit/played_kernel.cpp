// The kernel's side of the batch's io_uring, played by the tests' process
// (played_kernel.h).
#include "played_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/seams.h"

namespace {

// One ring: where its queues are, and the completions that wait to be posted.
struct played_ring {
    // Holds what setup answered. map, post and enter take every offset and size from here, so both
    // sides read one layout.
    io_uring_params params{};
    // Null until map has run for the queue. Where the two queues share a mapping, this and
    // completions are the same address.
    char *queues = nullptr;
    char *completions = nullptr;
    io_uring_sqe *entries = nullptr;
    std::vector<io_uring_cqe> waiting;  // made and not posted yet (late)
    unsigned idle_calls = 0;            // calls in a row that took nothing and posted nothing
    bool busy = false;                  // every call fails from now on
    bool failed = false;                // a call failed (not interrupted): none may come after it
    unsigned files_opened = 0;
};

// Guards all the state below. Each function that the host or a test calls takes it once; at, run
// and post rely on their caller for it, because a std::mutex cannot be taken twice by one thread.
std::mutex lock;
// The test's own object, not a copy: it must outlive the calls made on its rings, and a field
// changed in between counts from the next call.
const played_kernel *playing = nullptr;
unsigned interruptions_left = 0;
// Keyed by the ring's descriptor. Closing a descriptor removes nothing here.
std::map<int, played_ring> rings;
std::array<unsigned, 2> workers{};
std::vector<void *> mapped;  // every mapping made since play_kernel

constexpr unsigned completion_entries_per_entry = 2;
// Bytes kept for one queue's counters, and so also the distance from the submission counters to
// the completion counters in a shared mapping.
constexpr unsigned ring_header = 64;

// OFFSET counts bytes, as the io_uring offsets do, so it is added before the cast.
unsigned *at(char *base, unsigned offset)
{
    return reinterpret_cast<unsigned *>(base + offset);
}

long setup(unsigned entries, void *parameters)
{
    std::lock_guard<std::mutex> hold(lock);
    auto &params = *static_cast<io_uring_params *>(parameters);
    if (playing->flags_refused && params.flags != 0) {
        errno = EINVAL;
        return -1;
    }
    // A real descriptor stands for the ring: the host can close it as usual, and its number is
    // taken while the ring lives.
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (playing->descriptor_high) {
        // As where a descriptor lower than the ring's was held when the ring
        // was made, and is free by now.
        constexpr int high = 64;
        // Gives the lowest free number from 64 up. The first descriptor is closed only afterwards,
        // which leaves its low number free for a file opened later.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, high);
        close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    }
    // As the kernel, a power of two.
    unsigned rounded = 1;
    // 5 entries become 8, and 8 stay 8. The masks need this, since size - 1 selects a slot only
    // for a power of two.
    while (rounded < entries)
        rounded *= 2;
    params.sq_entries = rounded;
    params.cq_entries = completion_entries_per_entry * rounded;
    params.features = (IORING_FEAT_SINGLE_MMAP | IORING_FEAT_NODROP | IORING_FEAT_CQE_SKIP) & ~playing->features_missing;
    if (playing->queues_apart)
        params.features &= ~IORING_FEAT_SINGLE_MMAP;
    // Six counters of four bytes each fill bytes 0 to 23 of the header.
    params.sq_off = io_sqring_offsets{};
    params.sq_off.head = 0;
    params.sq_off.tail = 4;
    params.sq_off.ring_mask = 8;
    params.sq_off.ring_entries = 12;
    params.sq_off.flags = 16;
    params.sq_off.dropped = 20;
    // The completion queue's counters after the submission queue's where the
    // two share a mapping, at the start of its own otherwise.
    unsigned completions_base = playing->queues_apart ? 0 : ring_header;
    params.cq_off = io_cqring_offsets{};
    params.cq_off.head = completions_base;
    params.cq_off.tail = completions_base + 4;
    params.cq_off.ring_mask = completions_base + 8;
    params.cq_off.ring_entries = completions_base + 12;
    params.cq_off.overflow = completions_base + 16;
    // With 8 entries in a shared mapping, the completion counters start at 64, the 16 completions
    // of 16 bytes at 128, and the index array at 384.
    params.cq_off.cqes = completions_base + ring_header;
    params.sq_off.array =
        playing->queues_apart ? ring_header : params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    // The number may have belonged to an earlier ring that was closed, so whatever was kept under
    // it is replaced whole.
    rings[fd] = played_ring{};
    rings[fd].params = params;
    return fd;
}

void *map(unsigned long size, int fd, unsigned long long offset)
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = rings.find(fd);
    if (found == rings.end()) {
        errno = EBADF;
        return MAP_FAILED;
    }
    played_ring &ring = found->second;
    // The submission queue's offset is 0, so "none refused" has to be -1, which no offset passed
    // here equals.
    if (static_cast<long long>(offset) == playing->mapping_refused) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    const io_uring_params &params = ring.params;
    bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    // Each size is the end of the last array in the mapping. In the example of 8 entries, the
    // index array ends at 416 and the completions at 384, so a shared mapping has 416 bytes.
    std::size_t queues = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    std::size_t completions = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    if (single)
        queues = completions = std::max(queues, completions);
    // An unknown offset gives 0, so the test below refuses it whatever its size.
    std::size_t largest = offset == IORING_OFF_SQ_RING   ? queues
                          : offset == IORING_OFF_CQ_RING ? completions
                          : offset == IORING_OFF_SQES    ? params.sq_entries * sizeof(io_uring_sqe)
                                                         : 0;
    // As the kernel: no more than the object, and the completion queue of
    // its own only where the two are apart.
    if (size == 0 || size > largest || (single && offset == IORING_OFF_CQ_RING)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Anonymous memory starts as zeros, which sets every head and tail to 0 with no further step.
    // The whole object is mapped even where less was asked for.
    void *memory = mmap(nullptr, largest, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return MAP_FAILED;
    mapped.push_back(memory);
    char *base = static_cast<char *>(memory);
    if (offset == IORING_OFF_SQ_RING) {
        ring.queues = base;
        *at(base, params.sq_off.ring_mask) = params.sq_entries - 1;
        *at(base, params.sq_off.ring_entries) = params.sq_entries;
        if (single)
            ring.completions = base;
    } else if (offset == IORING_OFF_CQ_RING) {
        ring.completions = base;
    } else {
        ring.entries = static_cast<io_uring_sqe *>(memory);
    }
    // Holds for the mapping that carries the completion counters, shared or on its own, and not
    // for that of the entries.
    if (ring.completions == base) {
        *at(base, params.cq_off.ring_mask) = params.cq_entries - 1;
        *at(base, params.cq_off.ring_entries) = params.cq_entries;
    }
    return memory;
}

long register_ring(int fd, unsigned opcode, void *argument, unsigned count)
{
    std::lock_guard<std::mutex> hold(lock);
    if (rings.find(fd) == rings.end()) {
        errno = EBADF;
        return -1;
    }
    if (opcode == IORING_REGISTER_IOWQ_MAX_WORKERS) {
        if (count != 2) {
            errno = EINVAL;
            return -1;
        }
        auto *limits = static_cast<unsigned *>(argument);
        // Kept for played_workers. The caller's array is only read.
        workers = {limits[0], limits[1]};
        return 0;
    }
    if (opcode != IORING_REGISTER_PROBE || playing->probe_refused) {
        errno = EINVAL;
        return -1;
    }
    auto *probe = static_cast<io_uring_probe *>(argument);
    // COUNT is the room in the caller's array, so no operation past it is written.
    unsigned operations = std::min<unsigned>(count, IORING_OP_LAST);
    probe->last_op = static_cast<__u8>(playing->last_operation);
    probe->ops_len = static_cast<__u8>(operations);
    for (unsigned op = 0; op < operations; ++op) {
        probe->ops[op].op = static_cast<__u8>(op);
        // An operation_missing of -1 matches no operation, so then last_operation alone decides.
        bool supported = op <= playing->last_operation && static_cast<int>(op) != playing->operation_missing;
        probe->ops[op].flags = supported ? IO_URING_OP_SUPPORTED : 0;
    }
    return 0;
}

// What the kernel answers to ENTRY, made now.
int run(const io_uring_sqe &entry)
{
    const char *path = reinterpret_cast<const char *>(static_cast<std::uintptr_t>(entry.addr));
    // The answer to any operation not handled below. Errors go back as negative numbers in the
    // completion, not through errno.
    long result = -EINVAL;
    switch (entry.opcode) {
    case IORING_OP_NOP:
        result = 0;
        break;
    case IORING_OP_OPENAT:
    case IORING_OP_OPENAT2: {
        if (entry.opcode == IORING_OP_OPENAT)
            result = openat(entry.fd, path, static_cast<int>(entry.open_flags), entry.len);
        else
            result = syscall(SYS_openat2, entry.fd, path, reinterpret_cast<open_how *>(static_cast<std::uintptr_t>(entry.off)), entry.len);
        if (result < 0) {
            result = -errno;
        } else if (playing->open_result != 0) {
            // The open did succeed, so its descriptor is closed before the answer is replaced; the
            // host never learns the number and could not close it.
            close(static_cast<int>(result));
            result = playing->open_result;
        }
        break;
    }
    case IORING_OP_CLOSE:
        result = close(entry.fd) == 0 ? 0 : -errno;
        // Only a close that worked is given the other answer, so a real error still shows.
        if (result == 0 && playing->close_result != 0)
            result = playing->close_result;
        break;
    default:
        break;
    }
    return static_cast<int>(result);
}

void post(played_ring &ring, const io_uring_cqe &completion)
{
    const io_uring_params &params = ring.params;
    unsigned tail = *at(ring.completions, params.cq_off.tail);
    unsigned head = __atomic_load_n(at(ring.completions, params.cq_off.head), __ATOMIC_ACQUIRE);
    // The counters run on and wrap, and their unsigned difference stays right: a tail of 2 and a
    // head of 4294967295 mean 3 completions unread.
    if (tail - head >= params.cq_entries) {
        ADD_FAILURE() << "the completion queue is full: a ring that holds back completions";
        return;
    }
    auto *completions = reinterpret_cast<io_uring_cqe *>(ring.completions + params.cq_off.cqes);
    completions[tail & *at(ring.completions, params.cq_off.ring_mask)] = completion;
    // The tail moves after the completion is written, with release order, so a reader that sees
    // the new tail also sees the completion.
    __atomic_store_n(at(ring.completions, params.cq_off.tail), tail + 1, __ATOMIC_RELEASE);
}

long enter(int fd, unsigned submit, unsigned wait, unsigned flags)
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = rings.find(fd);
    if (found == rings.end()) {
        errno = EBADF;
        return -1;
    }
    played_ring &ring = found->second;
    // Comes before the other checks: an interrupted call takes no entry and does not mark the ring
    // as failed, so it may be repeated. The count is shared by all rings.
    if (interruptions_left != 0) {
        --interruptions_left;
        errno = EINTR;
        return -1;
    }
    // A ring whose call failed is given up: it is called no more.
    if (ring.failed)
        ADD_FAILURE() << "a ring is called again after a call of it failed";
    if (playing->enter_error != 0 || ring.busy) {
        errno = ring.busy ? EBUSY : playing->enter_error;
        ring.failed = true;
        return -1;
    }
    const io_uring_params &params = ring.params;
    std::vector<io_uring_cqe> made;
    unsigned taken = 0;
    if (!playing->takes_nothing) {
        unsigned *head_at = at(ring.queues, params.sq_off.head);
        unsigned head = *head_at;
        // Acquire order pairs with the submitter's store of the tail, so the entries up to it are
        // complete when read.
        unsigned tail = __atomic_load_n(at(ring.queues, params.sq_off.tail), __ATOMIC_ACQUIRE);
        unsigned most = playing->one_at_a_time ? std::min(submit, 1u) : submit;
        for (; taken < most && head != tail; ++head, ++taken) {
            // The queue holds indices into the entries, not the entries themselves; the mask
            // brings the running head back into the array.
            unsigned index = at(ring.queues, params.sq_off.array)[head & *at(ring.queues, params.sq_off.ring_mask)];
            const io_uring_sqe &entry = ring.entries[index];
            int result = run(entry);
            // The skip flag silences success only, so a failure is reported even for an entry that
            // carries it.
            if (result < 0 || (entry.flags & IOSQE_CQE_SKIP_SUCCESS) == 0)
                made.push_back(io_uring_cqe{entry.user_data, result, 0});
            bool opens = entry.opcode == IORING_OP_OPENAT || entry.opcode == IORING_OP_OPENAT2;
            ring.files_opened += opens && result >= 0;
            // The count is at least 1 here, so a busy_after_files of 0 never matches.
            bool files_done = opens && result >= 0 && ring.files_opened == playing->busy_after_files;
            if ((entry.opcode == IORING_OP_CLOSE && playing->busy_after_a_close) ||
                (opens && playing->busy_after_an_open) || files_done) {
                ring.busy = true;
                // The break passes over the loop's own increments. This entry has been run, so it
                // must be counted as taken, or the host would submit it again.
                ++head;
                ++taken;
                break;
            }
        }
        __atomic_store_n(head_at, head, __ATOMIC_RELEASE);
    }
    if (playing->reversed)
        std::reverse(made.begin(), made.end());
    // When late, this call posts what the previous one made. The copy has to come before waiting
    // is overwritten with this call's completions.
    std::vector<io_uring_cqe> now = playing->late ? ring.waiting : made;
    ring.waiting = playing->late ? made : std::vector<io_uring_cqe>{};
    for (const io_uring_cqe &completion : now)
        post(ring, completion);
    // A call that takes nothing and waits for completions that no entry in
    // flight will give would wait for ever; one that never takes what it is
    // given would be made for ever.
    unsigned ready = *at(ring.completions, params.cq_off.tail) -
                     __atomic_load_n(at(ring.completions, params.cq_off.head), __ATOMIC_ACQUIRE);
    // As in the kernel, a call that took fewer entries than it was given returns without waiting.
    bool waits = (flags & IORING_ENTER_GETEVENTS) != 0 && taken == submit;
    // Waiting for 3 with 1 ready passes if 2 are held back for the next call, and fails if only 1
    // is. Testing ready < wait first keeps wait - ready from wrapping.
    if (waits && ready < wait && ring.waiting.size() < wait - ready) {
        ADD_FAILURE() << "a call waits for " << wait << " completions, of which " << ready << " can come";
        errno = EIO;
        return -1;
    }
    // Taking an entry or posting a completion starts the count again, so only an unbroken run of
    // more than 100 idle calls fails.
    ring.idle_calls = taken == 0 && now.empty() ? ring.idle_calls + 1 : 0;
    if (ring.idle_calls > 100) {
        ADD_FAILURE() << "the ring is called again and again for nothing";
        errno = EIO;
        return -1;
    }
    return taken;
}

const host_ring_kernel kernel = {setup, map, register_ring, enter};

} // namespace

void play_kernel(const played_kernel *played)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        playing = played;
        // Copied because enter counts it down and the test's object is const.
        interruptions_left = played != nullptr ? played->interruptions : 0;
        workers = {};
        // Forgets the addresses without unmapping them, so played_mappings_left counts from this
        // call on.
        mapped.clear();
    }
    host_set_ring_kernel(played != nullptr ? &kernel : nullptr);
}

unsigned played_mappings_left()
{
    std::lock_guard<std::mutex> hold(lock);
    unsigned left = 0;
    for (void *memory : mapped) {
        unsigned char resident;
        // mincore succeeds only on mapped memory and fails once the page is unmapped. Whether the
        // page is resident does not matter.
        left += mincore(memory, 1, &resident) == 0;
    }
    return left;
}

std::array<unsigned, 2> played_workers()
{
    std::lock_guard<std::mutex> hold(lock);
    return workers;
}
