// The kernel's side of the batch's io_uring, played by the tests' process
// (host_set_ring_kernel): its rings are memory of the process, and the opens
// and closes submitted to one are made at once, each answered as the kernel
// answers it, or with the rarer answers that a test asks for. So the batch's
// paths are seen where the system gives no ring, and where it would answer so
// only under load, signals or an old kernel. Only where the build opens ahead.
#pragma once

#include <array>

#include <linux/io_uring.h>

struct played_kernel {
    bool flags_refused = false;         // a kernel from before the setup's flags: EINVAL for any
    bool descriptor_high = false;       // the ring's descriptor above the lowest free, which a file may get
    bool queues_apart = false;          // the two queues in two mappings (no IORING_FEAT_SINGLE_MMAP)
    long long mapping_refused = -1;     // the one mapping refused (an IORING_OFF_*), where not -1
    unsigned features_missing = 0;      // IORING_FEAT_* not offered
    bool probe_refused = false;         // the probe of the operations fails
    unsigned last_operation = IORING_OP_LAST - 1;
    int operation_missing = -1;         // an IORING_OP_* that the probe shows unsupported
    unsigned interruptions = 0;         // the first calls of enter that a signal interrupts at once
    int enter_error = 0;                // the error of every call of enter, where not 0
    bool one_at_a_time = false;         // each call takes one entry of those submitted
    bool takes_nothing = false;         // each call takes no entry and answers 0
    bool late = false;                  // a call's completions come with the next call
    bool reversed = false;              // completions come in the reverse order of the entries
    bool busy_after_a_close = false;    // a call ends at its first close, and every later call fails (EBUSY)
    bool busy_after_an_open = false;    // the same at its first open
    unsigned busy_after_files = 0;      // the same once that many files have opened, where not 0
    int close_result = 0;               // what a close answers where not 0 (the file closed all the same)
    int open_result = 0;                // what an open answers where not 0 (the file opened closed again)
};

// Plays KERNEL for the rings set up from now on (null: the system's again).
void play_kernel(const played_kernel *kernel);
// The most kernel threads that the last ring set up asked for, bound and unbound.
std::array<unsigned, 2> played_workers();
// How many of the mappings of the played rings are still mapped.
unsigned played_mappings_left();
