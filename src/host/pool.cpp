// The run's pool of threads, the same on every system; the system makes and
// ends its threads (threads.h). Tasks wait on one stack, taken newest first,
// so a search through a tree goes depth first and keeps few directories
// waiting.
//
// The pool's threads run on small stacks, so that a tight address-space limit
// still admits them and so that ending the pool gives their memory back at
// once: their work (listing a directory, scanning a file) keeps nothing large
// on the stack. A thread that cannot be made ends the making; the run goes on
// with the threads made so far.

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/pool.h"
#include "host/seams.h"
#include "host/threads.h"

using host_internal::system_thread;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t pool_stack_size = 4 * 1024 * 1024;  // the sanitizers' frames are large
#else
constexpr std::size_t pool_stack_size = 256 * 1024;
#endif

struct pool_state {
    std::mutex lock;
    std::condition_variable work;      // idle pool threads wait here for a task
    std::condition_variable progress;  // threads in host_help_until wait here
    host_task *queued = nullptr;       // a stack, along next
    std::vector<system_thread> threads;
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

} // namespace

void host_internal::run_pool_thread(unsigned number)
{
    worker_number = number;
    pool_state &p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    while (!p.ending) {
        if (run_one(p, hold))
            continue;
        ++p.idle;
        p.work.wait(hold);
        --p.idle;
    }
}

namespace {

// The one place where a thread is made. It reports a refusal instead of
// throwing, so that a process or address-space limit cannot end the run.
bool start_thread(system_thread &made, unsigned number)
{
    if (creations.fetch_add(1) >= refuse_after.load())
        return false;
    return host_internal::start_system_thread(made, pool_stack_size, number);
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
    std::vector<system_thread> threads;
    threads.reserve(host_worker_limit());
    for (unsigned number = 1; number < host_worker_limit(); ++number) {
        system_thread made;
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
    std::vector<system_thread> threads;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.ending = true;
        p.work.notify_all();
        threads.swap(p.threads);
    }
    for (system_thread &thread : threads)
        host_internal::join_system_thread(thread, pool_stack_size);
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

host_pool_census host_count_pool()
{
    pool_state &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    return {static_cast<unsigned>(p.threads.size()), p.idle, p.helpers_asleep};
}

void host_refuse_threads_after(unsigned made)
{
    creations.store(0);
    refuse_after.store(made);
}
