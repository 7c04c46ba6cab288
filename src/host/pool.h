// The run's threads and what sizes them: the processors this process may run
// on, one pool of threads for the whole run, and memory that a thread of the
// pool may fail to get.
//
// Promises: the pool never fails the run. A thread that the system refuses (a
// process limit, an address-space limit) is simply absent, and the work is
// done by the threads there are, down to the calling thread alone; when
// memory runs short, the pool gives its threads up and the run goes on in one.
#pragma once

#include <cstddef>
#include <cstdint>

// The processors this process may run on (at least 1): its affinity, lowered
// to its control group's CPU quota, rounded up.
unsigned host_processor_count();

// The most threads that run at once, the calling thread included: the
// processors (host_processor_count), and no more than a third of the
// descriptors the process may still open, since each thread holds three at a
// time at most besides the files of its batch (a directory, a link's own
// descriptor and a file). Fixed at the first call.
unsigned host_worker_limit();
// The worker number of the calling thread: 0 for the thread that runs main,
// 1 and up for the pool's threads, always below host_worker_limit().
unsigned host_worker();

// Where the system allows, each thread of the pool opens and closes in a
// descriptor table of its own, which holds standard input, output and error
// and none of the other threads' descriptors: a task hands no descriptor to
// another thread. When the process runs out of descriptors while other
// threads of the run hold some, an open waits for one of them to be closed
// and tries again, so that no thread fails for want of a descriptor that a
// one-thread run would have had.
//
// A task is queued with host_submit and run once, by a thread of the pool or by
// a thread waiting in host_help_until: RUN(CONTEXT, WORKER), with the worker
// number of the thread that runs it.
struct host_task {
    void (*run)(void *context, unsigned worker);
    void *context;
    host_task *next;
};

// Queues TASK, which must stay valid until it has run, and wakes a thread for
// it; the pool is made at the first submit.
void host_submit(host_task &task);
// Runs queued tasks on the calling thread until DONE(CONTEXT) holds, and
// sleeps while none is queued. Whoever makes DONE hold calls host_wake_helpers.
void host_help_until(bool (*done)(const void *context), const void *context);
void host_wake_helpers();

// Waiting for another thread to change one byte, which every thread uses
// atomically: host_wait_while returns once BYTE no longer holds OLD, and
// sees what the thread that changed it did before; host_wake_all wakes every
// thread waiting on BYTE, once it has been changed. The C++ library's own
// waiting is not used everywhere: mingw-w64's (GCC 12) can miss a wake-up.
void host_wait_while(const std::uint8_t &byte, std::uint8_t old);
void host_wake_all(const std::uint8_t &byte);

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

// Memory that the pool's threads may fail to get. On the thread that runs
// main, a failure first ends the pool for the rest of the run, which frees the
// threads' stacks and buffers, and tries again: the run then needs little more
// memory than a one-thread run (what the threads had filled stays), and memory
// has run out (a message on the error output, exit status 255) only when the
// thread alone cannot have it either. On a pool thread the result is null
// instead, and the caller leaves the work to the thread that runs main. Every
// allocation of the thread that runs main is served the same way.
void *host_allocate(std::size_t size);
// The same for COUNT items of SIZE bytes that read as zero. Where the system
// gives such memory as untouched pages, as it does for large blocks, a page
// costs nothing until a thread first uses it.
void *host_allocate_cleared(std::size_t count, std::size_t size);
void host_release(void *memory);
