// The POSIX layer that stands in for the DOS runtime: directory search in the
// findfirst/findnext manner, raw file reads, the limits of the system, the
// run's pool of threads, the clock, checked console output, response-file
// arguments and the process's exit. It is the only part of brevimar that talks
// to the operating system.
//
// Promises: a search lists what the DOS contract lists (attribute masks, hidden
// entries, one entry for a name without wildcards) and never fails loudly; a read
// returns fewer bytes than asked only at the end of the file; every exit checks
// that standard output was written.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned attribute_read_only = 0x01;
constexpr unsigned attribute_hidden = 0x02;
constexpr unsigned attribute_system = 0x04;
constexpr unsigned attribute_directory = 0x10;
constexpr unsigned attribute_archive = 0x20;

// A search record owned by the caller. Searches nest: each record holds its own
// open directory, released when the search runs out or the record goes away.
struct find_t {
    find_t() = default;
    find_t(const find_t &) = delete;
    find_t &operator=(const find_t &) = delete;
    ~find_t();

    void *listing = nullptr;        // the open directory and its buffer
    const char *pattern = nullptr;  // the last component of the searched path
    unsigned mask = 0;
    unsigned attributes = 0;        // of the entry found last
    const char *name = nullptr;     // of the entry found last, valid until the next call
};

// Searches for PATH, whose last component may hold "*" and "?"; "/" is its only
// separator, and PATH must stay valid while the search goes on. MASK says what
// to list: regular files (after following links) for the file bits, hidden
// entries for the hidden bit, real directories for the directory bit. Returns 0
// when an entry was found (its name and attributes are in RECORD), non-zero
// when nothing more matched or the search failed; host_last_error() then tells
// why the directory could not be listed, or a literal name looked up, and is 0
// when the search just ran out.
int host_findfirst(const char *path, find_t &record, unsigned mask);
int host_findnext(find_t &record);
// The one entry that PATH names, as host_findfirst gives an entry for a path
// without wildcards: "*" and "?" in it are ordinary bytes.
int host_findname(const char *path, find_t &record, unsigned mask);

// True when "*" or "?" occurs in TEXT.
bool host_has_wildcards(const char *text);
// Whether NAME matches PATTERN: "*" any run of bytes, "?" one byte, every other
// byte itself.
bool host_wildcard_match(const char *pattern, const char *name);

// Opens PATH for reading raw bytes, without blocking (a name listed as a regular
// file may have become a FIFO since); returns a descriptor, or -1 with the reason
// in host_last_error(): the system's error number, or host_not_regular when the
// path no longer names a regular file.
int host_open(const char *path);
// Reads up to COUNT bytes, fewer only at the end of the file; retries when a
// signal interrupts the call, and waits on a descriptor left non-blocking
// until it has data. Returns the number read, or -1 on a failure with the
// reason in host_last_error().
std::int64_t host_read(int fd, void *buffer, std::size_t count);
void host_close(int fd);

// Opens the COUNT files of PATHS together, ahead of the host_open calls that
// ask for them in this order, where the system can open many files in one call
// (Linux's io_uring), and as many of them as the calling thread may hold:
// elsewhere it does nothing. PATHS need stay valid only during the call. A
// host_open that asks for another path, or for one whose open ahead failed,
// first closes what was opened ahead and not asked for, and then opens the
// path itself, as it would have without this. A file opened ahead is closed
// with the next call, or at host_end_ahead, which every thread calls once it
// has no more files to evaluate.
constexpr unsigned host_open_ahead_most = 16;
void host_open_ahead(const char *const *paths, std::size_t count);
void host_end_ahead();
// A seam for tests: whether files may be opened ahead (the default), for every
// thread.
void host_set_open_ahead(bool allowed);

// What PATH names, after following links; with host_missing the reason is in
// host_last_error().
enum host_entry_e { host_missing, host_regular, host_directory, host_other };
host_entry_e host_lookup(const char *path);

// The reason of the calling thread's last failed host call: the system's
// error number, or one of the reasons of the host's own below.
int host_last_error();
constexpr int host_not_regular = -1;
constexpr int host_being_read = -2;      // a response file that is being read already
constexpr int host_nested_too_deep = -3;  // a response file nested more than 16 deep
// The text of a reason: the system's own, or the host's ("not a regular file").
const char *host_error_text(int error);
// Whether ERROR says only that nothing of that name exists (no such file, or a
// part of the path that is no directory), and not that it could not be reached.
bool host_error_is_missing(int error);

// Every thread of a run holds at most one descriptor at a time (a directory
// being listed or a file being read), besides the files it opened ahead, which
// it may hold only as far as the descriptors allow and gives up before it opens
// anything else. When the process runs out of descriptors while other threads
// of the run hold some, an open waits for one of them to be closed and tries
// again, so that no thread fails for want of a descriptor that a one-thread run
// would have had.

// The processors this process may run on (at least 1): its affinity, lowered
// to its control group's CPU quota, rounded up.
unsigned host_processor_count();
// The CPU quota set in one control group DIRECTORY, in processors rounded up:
// cgroup v2's cpu.max ("max" or "QUOTA PERIOD"), else v1's cpu.cfs_quota_us and
// cpu.cfs_period_us. 0 when there is no quota, or no readable one.
unsigned host_cgroup_quota(const char *directory);

// The run's threads: one pool for the whole run, made when first needed. It
// never fails the run: a thread that the system refuses (a process limit, an
// address-space limit) is simply absent, and the work is done by the threads
// there are, down to the calling thread alone. Where the system allows, each
// thread of the pool opens and closes in a descriptor table of its own, which
// holds standard input, output and error and none of the other threads'
// descriptors: a task hands no descriptor to another thread.
//
// A task is queued with host_submit and run once, by a thread of the pool or by
// a thread waiting in host_help_until: RUN(CONTEXT, WORKER), with the number of
// the worker that runs it: 0 for the thread that runs main, 1 and up for the
// pool's threads, always below host_worker_limit().
struct host_task {
    void (*run)(void *context, unsigned worker);
    void *context;
    host_task *next;
};

// The most threads that run at once, the calling thread included: the
// processors (host_processor_count), and no more than the descriptors the
// process may still open, since each thread holds one at a time. Fixed at the
// first call.
unsigned host_worker_limit();
// The worker number of the calling thread.
unsigned host_worker();
// Queues TASK, which must stay valid until it has run, and wakes a thread for it.
void host_submit(host_task &task);
// Runs queued tasks on the calling thread until DONE(CONTEXT) holds, and
// sleeps while none is queued. Whoever makes DONE hold calls host_wake_helpers.
void host_help_until(bool (*done)(const void *context), const void *context);
void host_wake_helpers();

// Asks all work to end early: scans see host_stopping() at their next read.
void host_stop();
bool host_stopping();
// Waits for the pool's threads to finish their tasks and ends them, and frees
// their stacks; tasks still queued wait for host_help_until. After
// host_shed_threads no thread is made again in the run; after host_end_pool
// the next host_submit makes a new pool. host_shed_threads is false when there
// were no threads to end.
bool host_shed_threads();
void host_end_pool();
// Seams for tests. Every thread creation after the first MADE fails as a
// refusal of the system would. The worker limit becomes LIMIT (0: measured
// anew), for pools made from then on.
void host_refuse_threads_after(unsigned made);
void host_set_worker_limit(unsigned limit);

// A reading of the monotonic clock, and the seconds since an earlier one.
struct host_time_t {
    std::int64_t nanoseconds;
};
host_time_t host_now();
double host_seconds_since(host_time_t start);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where one was
// closed), so that a scanned file never gets descriptor 0, and installs the
// allocation failure handler: a message on the error output and exit status 255.
void host_start();

// Memory that the pool's threads may fail to get. On the thread that runs
// main, a failure first ends the pool for the rest of the run, which frees the
// threads' stacks and buffers, and tries again: the run then needs little more
// memory than a one-thread run (what the threads had filled stays), and memory
// has run out (the failure handler above) only when the thread alone cannot
// have it either. On a pool thread the result is null instead, and the caller
// leaves the work to the thread that runs main. Every allocation of the thread
// that runs main is served the same way.
void *host_allocate(std::size_t size);
void host_release(void *memory);

// One argument after the response files are read. A word comes from the
// command line or from the text of a response file, and is looked at as a
// switch or a file specification; a name is an item of a NUL-separated list,
// one file name exactly as written.
enum class argument_kind { word, name };
struct host_argument {
    std::string text;
    argument_kind kind = argument_kind::word;
    // For a word "@NAME" that stayed as written: why NAME was not read as a
    // response file (the system's error number, host_not_regular,
    // host_being_read or host_nested_too_deep); otherwise 0.
    int unread_reason = 0;
};
struct host_argument_list {
    std::vector<host_argument> arguments;
    // A response file or standard input failed while it was read; its notice
    // has been given, and the names read before the failure are kept.
    bool incomplete = false;
};

// The command line with every "@file" and "@-" argument replaced by the
// arguments that it holds.
host_argument_list host_arguments(int argc, char **argv);

// Console output to standard output. A failed write is remembered, and
// host_exit reports it.
void host_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void host_vprintf(const char *format, std::va_list arguments)
    __attribute__((format(printf, 1, 0)));
void host_putchar(int c);
void host_flush();

// A line on standard error, after "brevimar: ", that says why something failed
// or found nothing. Standard output is flushed first, so that on a terminal the
// line stands after what the run printed before it.
void host_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with STATUS once the pool's threads are stopped and standard
// output is flushed. If anything could not be written, it says why on the error
// output and exits with 1.
[[noreturn]] void host_exit(int status);
