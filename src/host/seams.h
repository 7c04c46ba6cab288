// Private to the host and to its tests: the host's choices, opened for tests
// to set or to read directly. Nothing of the program calls these.
#pragma once

// Whether files may be opened ahead in batches (the default), for every thread.
void host_set_open_ahead(bool allowed);

// Whether the kernel is asked to refuse what is no regular file where it can
// (the default), for the opens from then on; false opens every file as a path
// descriptor first and checks it, as where the kernel has no such check.
// Only where the system opens files that way (Linux).
void host_set_kernel_regular_check(bool allowed);
// How often the kernel was asked whether it refuses what is no regular file
// since the last host_set_kernel_regular_check. Only on Linux.
unsigned host_kernel_regular_checks_asked();

// The walk's defences against a tree that changes under it, each switched
// off alone (false; true, the default, keeps it), for the opens from then on:
// the comparison of what a listed name opens, a directory or a file, and of
// the directory a file is opened again through, with the identity that the
// listing showed; and the refusal of a link put in the place of a listed
// name (O_NOFOLLOW). Only on POSIX.
void host_set_identity_checks(bool on);
void host_set_links_refused(bool on);

// Calls BETWEEN(PATH) whenever a file about to be opened has been looked up
// and found a regular file, just before the open (null: never), so that a
// test can put something else in its place at that very moment. Only where
// the system cannot open nothing but a regular file (posix/open_regular.cpp).
void host_set_between_lookup_and_open(void (*between)(const char *path));

// Every thread creation after the first MADE fails as a refusal of the system
// would.
void host_refuse_threads_after(unsigned made);
// What the pool holds now: its threads, those of them that wait for a task,
// and the threads that sleep in host_help_until; a test waits for one of
// these states before it makes the next step.
struct host_pool_census {
    unsigned threads;
    unsigned idle;
    unsigned helpers_asleep;
};
host_pool_census host_count_pool();
// The worker limit becomes LIMIT (0: measured anew), for pools made from then on.
void host_set_worker_limit(unsigned limit);

// The control groups of the process are read from MEMBERSHIP instead of
// /proc/self/cgroup, and looked up below MOUNT instead of /sys/fs/cgroup;
// null for both reads the system's again.
void host_set_cgroup_files(const char *membership, const char *mount);

// The system's answers on the processors, as a test plays them (null: the
// system's again): whether sched_getaffinity gives the process's affinity,
// how many processors it holds, and what sysconf gives for those online.
// Only on POSIX; the plain POSIX host, which reads no affinity, takes only
// the processors online.
struct host_processor_answers {
    bool affinity_given;
    unsigned affinity;
    long online;
};
void host_set_processor_answers(const host_processor_answers *answers);

// The CPU quota set in one control group DIRECTORY, in processors rounded up:
// cgroup v2's cpu.max ("max" or "QUOTA PERIOD"), else v1's cpu.cfs_quota_us and
// cpu.cfs_period_us. 0 when there is no quota, or no readable one.
unsigned host_cgroup_quota(const char *directory);

// Calls AFTER(PATH) whenever a listing of the directory search for PATH has
// come to its end, on the thread that listed it (null: never), so that a test
// can change the tree at that very moment.
void host_set_after_listing(void (*after)(const char *path));

// Whether the entry types that a listing gives are used (true, the default),
// for the listings from then on; false looks every entry up, as where the
// file system gives no types. Only on POSIX.
void host_set_listing_types(bool used);

// The next COUNT listings opened fail as the C library's fdopendir does
// without memory (ENOMEM). Only where the listing is read with readdir
// (posix/listing_readdir.cpp), whose listings need memory of their own.
void host_fail_listing_opens(unsigned count);

// Descriptors. While LIMIT is not 0, an open fails as if the process were out
// of descriptors whenever the run's threads hold LIMIT or more of them; with
// SHARED, the pool's threads keep the one table of the process, so that they
// count. host_descriptor_waiters tells how many threads wait for one.
void host_limit_descriptors(unsigned limit, bool shared);
unsigned host_descriptor_waiters();

// Memory. The next COUNT allocations of host_allocate and
// host_allocate_cleared fail, only those of the pool's threads where
// POOL_THREADS_ONLY, once AFTER more of those have succeeded.
void host_fail_allocations(unsigned count, bool pool_threads_only, unsigned after = 0);

// The system calls of opening ahead. After AFTER calls of CALL have
// succeeded, the others fail (for host_ring_call::open: the opens of a batch
// come back cancelled, as when the kernel may make no more threads for them).
// host_ring_call::none ends the failures. Each call lets the run open ahead
// again after an earlier failure, and starts the counts of host_ring_calls
// anew. Only where the build opens ahead.
enum class host_ring_call { none, setup, map, enter, open, close };
void host_fail_ring(host_ring_call call, unsigned after);
// How many of CALL the run has made since the last host_fail_ring, failed
// ones included: the setups of a ring, its mappings, the system calls that
// submit to it; for host_ring_call::open the files that it opened, for
// host_ring_call::close those that it was given to close. Nothing is counted
// before a test's first host_fail_ring; 0 where the build does not open
// ahead.
unsigned host_ring_calls(host_ring_call call);
// The system calls of the rings set up from then on, made by KERNEL instead
// of the system (null: the system's again), so that a test can play the
// kernel and its rarer answers where the system gives no ring or never gives
// them. Each takes the call's arguments (PARAMS is an io_uring_params, ARGUMENT
// what the register call's opcode takes) and answers as the call does, with
// errno set where it fails. Only where the build opens ahead.
struct host_ring_kernel {
    long (*setup)(unsigned entries, void *params);
    void *(*map)(unsigned long size, int fd, unsigned long long offset);
    long (*register_ring)(int fd, unsigned opcode, void *argument, unsigned count);
    long (*enter)(int fd, unsigned submit, unsigned wait, unsigned flags);
};
void host_set_ring_kernel(const host_ring_kernel *kernel);

// Windows only. The line that host_command_line_arguments splits, instead of
// the one the system handed the process (null: that one again).
void host_set_command_line(const wchar_t *line);
// Windows only, where wine does not implement a job object's CPU rate: while
// ANSWERED, the rate control of the process's job object reads as FLAGS and
// RATE (the value that follows the flags: a rate, or a minimum in its low 16
// bits and a maximum in its high ones) instead of as the system answers.
void host_set_job_cpu_rate(bool answered, unsigned flags, unsigned rate);
// Windows only, where wine runs every process in one processor group and
// does not say so: while COUNT is not 0, the process runs in COUNT groups,
// the Ith with ACTIVE[I] active processors, instead of as the system answers
// (a process in more groups than the host asks room for is refused, as the
// system refuses it).
void host_set_processor_groups(const unsigned *active, unsigned count);
