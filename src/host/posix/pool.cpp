// The run's pool of threads, and memory that its threads may fail to get.
// Tasks wait on one stack, taken newest first, so a search through a tree goes
// depth first and keeps few directories waiting.
//
// The pool's threads run on small stacks of the pool's own, so that a tight
// address-space limit still admits them and so that ending the pool gives
// their memory back at once: their work (listing a directory, scanning a file)
// keeps nothing large on the stack. A thread that cannot be made ends the
// making; the run goes on with the threads made so far.

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/memory.h"
#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t pool_stack_size = 4 * 1024 * 1024;  // the sanitizers' frames are large
#else
constexpr std::size_t pool_stack_size = 256 * 1024;
#endif

struct pool_thread_t {
    pthread_t thread;
    void *stack;
};

struct pool_state {
    std::mutex lock;
    std::condition_variable work;      // idle pool threads wait here for a task
    std::condition_variable progress;  // threads in host_help_until wait here
    host_task *queued = nullptr;       // a stack, along next
    std::vector<pool_thread_t> threads;
    unsigned idle = 0;
    unsigned helpers_asleep = 0;
    bool ending = false;
    std::mutex making;          // over made and the making of threads
    std::atomic<bool> made{false};
};

// Never destroyed: a thread may still wait on it while the process exits.
pool_state &pool()
{
    static pool_state *state = new pool_state;
    return *state;
}

std::atomic<bool> stopping{false};
std::atomic<unsigned> refuse_after{UINT_MAX};
std::atomic<unsigned> creations{0};

thread_local unsigned worker_number = 0;

// Runs the newest queued task with the lock let go; false when none is queued.
bool run_one(pool_state &p, std::unique_lock<std::mutex> &hold)
{
    host_task *task = p.queued;
    if (task == nullptr)
        return false;
    p.queued = task->next;
    hold.unlock();
    task->run(task->context, worker_number);
    hold.lock();
    return true;
}

void *pool_thread(void *argument)
{
    worker_number = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
    host_internal::take_own_descriptor_table();
    pool_state &p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    while (!p.ending) {
        if (run_one(p, hold))
            continue;
        ++p.idle;
        p.work.wait(hold);
        --p.idle;
    }
    return nullptr;
}

// The one place where a thread is made. It reports a refusal instead of
// throwing, so that a process or address-space limit cannot end the run. The
// lowest page of the stack is left inaccessible, so that an overflow faults.
bool start_thread(pool_thread_t &made, unsigned number)
{
    if (creations.fetch_add(1) >= refuse_after.load())
        return false;
    void *stack = mmap(nullptr, pool_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    pthread_attr_t attributes;
    bool started = mprotect(stack, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) == 0 &&
                   pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, stack, pool_stack_size) == 0 &&
                  pthread_create(&made.thread, &attributes, pool_thread,
                                 reinterpret_cast<void *>(static_cast<std::uintptr_t>(number))) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started)
        munmap(stack, pool_stack_size);
    made.stack = stack;
    return started;
}

// Makes the pool's threads on the first submit. The threads are made outside
// the pool's lock, so that a failed allocation meanwhile can end the pool.
void make_threads(pool_state &p)
{
    if (p.made.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold_making(p.making);
    if (p.made.load(std::memory_order_relaxed))
        return;
    std::vector<pool_thread_t> threads;
    threads.reserve(host_worker_limit());
    for (unsigned number = 1; number < host_worker_limit(); ++number) {
        pool_thread_t made;
        if (!start_thread(made, number))
            break;
        threads.push_back(made);
    }
    std::lock_guard<std::mutex> hold(p.lock);
    p.threads.swap(threads);
    p.made.store(true, std::memory_order_release);
}

// Ends every thread of the pool once it has finished its task, and frees its
// stack. Tasks still queued stay queued.
bool join_threads(pool_state &p)
{
    std::vector<pool_thread_t> threads;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.ending = true;
        p.work.notify_all();
        threads.swap(p.threads);
    }
    for (pool_thread_t &thread : threads) {
        pthread_join(thread.thread, nullptr);
        munmap(thread.stack, pool_stack_size);
    }
    std::lock_guard<std::mutex> hold(p.lock);
    p.ending = false;
    return !threads.empty();
}

} // namespace

bool host_shed_threads()
{
    return join_threads(pool());
}

unsigned host_worker()
{
    return worker_number;
}

void host_submit(host_task &task)
{
    pool_state &p = pool();
    make_threads(p);
    std::lock_guard<std::mutex> hold(p.lock);
    task.next = p.queued;
    p.queued = &task;
    // An idle thread of the pool takes the task; with none idle, a thread
    // waiting for its own work to finish may take it meanwhile.
    if (p.idle > 0)
        p.work.notify_one();
    else if (p.helpers_asleep > 0)
        p.progress.notify_all();
}

void host_help_until(bool (*done)(const void *context), const void *context)
{
    pool_state &p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    while (!done(context)) {
        if (run_one(p, hold))
            continue;
        ++p.helpers_asleep;
        p.progress.wait(hold);
        --p.helpers_asleep;
    }
}

void host_wake_helpers()
{
    pool_state &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.helpers_asleep > 0)
        p.progress.notify_all();
}

void host_wait_while(const std::uint8_t &byte, std::uint8_t old)
{
    std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t &>(byte)).wait(old, std::memory_order_acquire);
}

void host_wake_all(const std::uint8_t &byte)
{
    std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t &>(byte)).notify_all();
}

void host_stop()
{
    stopping.store(true, std::memory_order_relaxed);
}

bool host_stopping()
{
    return stopping.load(std::memory_order_relaxed);
}

void host_end_pool()
{
    pool_state &p = pool();
    join_threads(p);
    std::lock_guard<std::mutex> hold_making(p.making);
    p.made.store(false, std::memory_order_release);
    stopping.store(false, std::memory_order_relaxed);
}

void host_refuse_threads_after(unsigned made)
{
    creations.store(0);
    refuse_after.store(made);
}

void host_internal::out_of_memory()
{
    static const char message[] = "brevimar: out of memory\n";
    std::fflush(stdout);
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(255);
}
