// The schedule under interleavings that the threads reach only by chance: a
// thread held at a chosen point (schedule_set_hold) while the others go on,
// so that each way in which a thread takes work is seen doing its part alone.
// Every wait here is for a state that the held thread or the others reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "driver/schedule.h"
#include "harness.h"
#include "host/seams.h"

namespace {

// The name of the I-th file of a tree.
std::string file_name(unsigned i)
{
    return std::string("f").append(std::to_string(10000 + i)).append(".c");
}

// A tree of COUNT small C files, and a list of them in order.
struct listed_tree {
    explicit listed_tree(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            tree.write(file_name(i), "int a; /* b */\n");
        for (unsigned i = 0; i < count; ++i)
            add_file(list, (tree.root / file_name(i)).string().c_str());
    }
    ~listed_tree() { remove_all_files(list); }
    temp_tree tree;
    file_list list;
};

// What the test holds the threads with, and the schedule it holds.
std::function<void(schedule_point, std::uint64_t)> holding;
schedule_t *running = nullptr;

void hold_here(schedule_point point, std::uint64_t position)
{
    holding(point, position);
}

entry_state state_at(std::uint64_t position)
{
    return std::atomic_ref<entry_state>(running->results[position].state).load(std::memory_order_acquire);
}

bool all_in(std::uint64_t from, std::uint64_t to, entry_state state)
{
    for (std::uint64_t position = from; position < to; ++position) {
        if (state_at(position) != state)
            return false;
    }
    return true;
}

template <typename condition> void wait_for(condition holds)
{
    while (!holds())
        std::this_thread::yield();
}

// Whether the pool's tasks have all ended, or the pool has no thread that
// could run them before finish_schedule: either way nothing more is
// evaluated while the printer is held.
bool pool_has_left()
{
    return running->tasks_left.load() == 0 || host_count_pool().threads == 0;
}

// Keeps one descriptor table for all threads, without a limit to speak of,
// while ON (POSIX only: Windows threads share their handles anyway).
void share_descriptor_table(bool on)
{
#if defined(_WIN32)
    (void)on;
#else
    host_limit_descriptors(on ? 4096 : 0, on);
#endif
}

// How many regular files the process holds open: the files the run reads,
// and not the rings it opens them with. The runs here keep one descriptor
// table for all threads (share_descriptor_table), so that any thread counts
// them all. POSIX only: Windows has no descriptors to count.
int regular_files_open()
{
#if defined(_WIN32)
    return 0;
#else
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
            ++count;
    }
    return count;
#endif
}

#if defined(__linux__) && !defined(BREVIMAR_EMULATOR)
// The printer's thread, and whether it sleeps, as the system tells of it.
long printer_thread = 0;
bool printer_sleeps()
{
    std::string stat = read_file("/proc/self/task/" + std::to_string(printer_thread) + "/stat");
    std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}
#endif

// Makes the pool's threads with WORKERS workers, as the search that collected
// the list leaves them for the run.
void make_pool(unsigned workers)
{
    use_workers(workers);
    std::atomic<bool> ran{false};
    host_task task{[](void *context, unsigned) {
                       static_cast<std::atomic<bool> *>(context)->store(true);
                       host_wake_helpers();
                   },
                   &ran, nullptr};
    host_submit(task);
    host_help_until([](const void *context) { return static_cast<const std::atomic<bool> *>(context)->load(); },
                    &ran);
}

// Runs the schedule of LIST with WORKERS workers, the threads held by HOLD:
// the printer asks for every result in order, as the run loop does, and each
// must be the file's counts. Every file is closed at the end, the rings too.
void run_held(file_list &list, unsigned workers, std::function<void(schedule_point, std::uint64_t)> hold)
{
#if !defined(_WIN32)
    int descriptors_before = open_descriptor_count();
#endif
#if defined(__linux__) && !defined(BREVIMAR_EMULATOR)
    printer_thread = syscall(SYS_gettid);
#endif
    share_descriptor_table(true);
    make_pool(workers);
    schedule_t schedule;
    running = &schedule;
    holding = std::move(hold);
    schedule_set_hold(hold_here);
    ASSERT_TRUE(start_schedule(schedule, list));
    for (std::uint64_t position = 0; position < list.count; ++position) {
        const entry_result &result = result_at(schedule, position);
        ASSERT_EQ(result.outcome, entry_outcome::scanned) << position;
        ASSERT_EQ(result.scan, scan_result_e::done) << position;
        EXPECT_EQ(result.stats.code_lines, 1u) << position;
        EXPECT_EQ(result.stats.comment_chars, 7u) << position;
    }
    finish_schedule(schedule);
#if !defined(_WIN32)
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "the run left descriptors open";
#endif
    schedule_set_hold(nullptr);
    holding = nullptr;
    running = nullptr;
    use_workers(0);
    share_descriptor_table(false);
}

// While the printer fills in the list, the pool's threads evaluate what it has
// filled in, and a claim that reaches past it waits: no entry past the filling
// is taken. Once the filling is done and the printer is held, the pool's
// thread evaluates the rest by itself.
TEST(schedule, the_pool_evaluates_what_is_filled_in_and_claims_nothing_past_it)
{
    listed_tree files(600);
    constexpr std::uint64_t none = ~std::uint64_t{0};
    std::atomic<std::uint64_t> claimed{none};  // where the pool's thread took its latest claim
    std::uint64_t filled = 0, waiting_claim = none;
    bool done_below = false, taken_past = true, done_at_the_end = false;
    run_held(files.list, 2, [&](schedule_point point, std::uint64_t position) {
        if (point == schedule_point::front_taken && host_worker() != 0)
            claimed.store(position, std::memory_order_release);
        if (point != schedule_point::indexed)
            return;
        if (position < files.list.count && filled == 0) {
            // The pool's thread comes to the claim that reaches past the
            // filling, and waits there.
            filled = position;
            wait_for([&] {
                std::uint64_t from = claimed.load(std::memory_order_acquire);
                return (from != none && from + running->claim_size > filled) || pool_has_left();
            });
            waiting_claim = claimed.load(std::memory_order_acquire);
            done_below = all_in(0, std::min(waiting_claim, filled), entry_state::done);
            taken_past = !all_in(std::min(waiting_claim, filled), files.list.count, entry_state::waiting);
        } else if (position == files.list.count) {
            wait_for(pool_has_left);
            done_at_the_end = all_in(0, position, entry_state::done);
        }
    });
    EXPECT_GT(filled, 0u) << "the filling is told only at its end";
    EXPECT_NE(waiting_claim, none) << "the pool's thread took no claim while the filling was held";
    EXPECT_TRUE(done_below) << "the pool's thread left what was filled in";
    EXPECT_FALSE(taken_past) << "an entry past the filling was taken";
    EXPECT_TRUE(done_at_the_end) << "the pool's thread left entries to the printer";
}

// A thread of the pool that gets no memory for its read buffer takes no
// entry: the printer evaluates them all.
TEST(schedule, a_pool_thread_without_a_buffer_takes_no_entry)
{
    listed_tree files(40);
    bool none_taken = false;
    host_fail_allocations(1, true);
    run_held(files.list, 2, [&](schedule_point point, std::uint64_t position) {
        if (point != schedule_point::indexed || position != files.list.count)
            return;
        wait_for(pool_has_left);
        none_taken = all_in(0, position, entry_state::waiting);
    });
    host_fail_allocations(0, false);
    EXPECT_TRUE(none_taken);
}

// A thread of the pool holds the first claim of the front, and has taken
// none of its entries yet: the printer evaluates those entries itself, and
// all that follow, without waiting for it.
TEST(schedule, the_printer_claims_an_entry_that_nobody_has_taken)
{
    listed_tree files(40);
    std::atomic<bool> held{false};
    std::atomic<bool> done_before_release{false};
    run_held(files.list, 2, [&](schedule_point point, std::uint64_t position) {
        if (point == schedule_point::indexed && position == files.list.count)
            wait_for([&] { return held.load() || pool_has_left(); });
        if (point == schedule_point::front_taken && host_worker() != 0 && position == 0) {
            held.store(true);
            wait_for([&] { return all_in(running->claim_size, files.list.count, entry_state::done); });
            done_before_release.store(all_in(0, running->claim_size, entry_state::done));
        }
    });
    ASSERT_TRUE(held) << "no thread of the pool took a claim";
    EXPECT_TRUE(done_before_release) << "the printer waited for a claim of the front";
}

// A thread of the pool holds the entries of its first group, taken and not
// yet evaluated: the printer, which needs the first of them, evaluates the
// rest of the list from the front meanwhile, and waits only when nothing is
// left there: with no file of its own open, for the held thread may be short
// of descriptors, and asleep.
TEST(schedule, the_printer_claims_from_the_front_while_the_entry_it_needs_is_taken)
{
    listed_tree files(40);
    int files_before = regular_files_open();
    std::atomic<bool> held{false};
    std::atomic<bool> rest_done{false};
    std::atomic<int> files_while_waiting{-1};
    run_held(files.list, 2, [&](schedule_point point, std::uint64_t position) {
        if (point == schedule_point::indexed && position == files.list.count)
            wait_for([&] { return held.load() || pool_has_left(); });
        if (point == schedule_point::group_claimed && host_worker() != 0 && position == 0) {
            held.store(true);
            wait_for([] { return state_at(0) == entry_state::watched; });
            rest_done.store(all_in(running->claim_size, files.list.count, entry_state::done));
            files_while_waiting.store(regular_files_open());
#if defined(__linux__) && !defined(BREVIMAR_EMULATOR)
            wait_for(printer_sleeps);
#endif
        }
    });
    ASSERT_TRUE(held) << "no thread of the pool claimed a group";
    EXPECT_TRUE(rest_done) << "the printer waited while entries were left at the front";
    EXPECT_EQ(files_while_waiting.load(), files_before) << "the printer held files open while it waited";
}

// Once the run stops, a claim that waits for the filling gives up, and what
// is claimed from then on is handed back cancelled, its file not opened.
TEST(schedule, once_the_run_stops_nothing_more_is_opened)
{
    listed_tree files(600);
    constexpr std::uint64_t none = ~std::uint64_t{0};
    std::atomic<std::uint64_t> claimed{none};
    std::uint64_t filled = 0;
    share_descriptor_table(true);
    make_pool(2);
    schedule_t schedule;
    running = &schedule;
    holding = [&](schedule_point point, std::uint64_t position) {
        if (point == schedule_point::front_taken && host_worker() != 0)
            claimed.store(position, std::memory_order_release);
        if (point != schedule_point::indexed || filled != 0)
            return;
        filled = position;
        wait_for([&] {
            std::uint64_t from = claimed.load(std::memory_order_acquire);
            return (from != none && from + running->claim_size > filled) || pool_has_left();
        });
        host_stop();
        wait_for([] { return running->tasks_left.load() == 0; });
    };
    schedule_set_hold(hold_here);
    ASSERT_TRUE(start_schedule(schedule, files.list));
    ASSERT_GT(filled, 0u);
    ASSERT_LT(filled, files.list.count);
    std::uint64_t stopped_at = std::min(claimed.load(), filled);
    for (std::uint64_t position = 0; position < files.list.count; ++position) {
        const entry_result &result = result_at(schedule, position);
        ASSERT_EQ(result.outcome, entry_outcome::scanned) << position;
        ASSERT_EQ(result.scan, position < stopped_at ? scan_result_e::done : scan_result_e::cancelled) << position;
    }
    finish_schedule(schedule);
    schedule_set_hold(nullptr);
    holding = nullptr;
    running = nullptr;
    use_workers(0);  // which ends the stop
    share_descriptor_table(false);
    EXPECT_FALSE(host_stopping());
}

// How many tasks a list gets and how many entries one claim takes: no more
// threads than entries, the printer being one of them, and claims small
// enough that each thread gets about eight, from one entry to a batch.
TEST(schedule, a_list_is_shared_out_in_claims_of_an_eighth_of_a_share)
{
    struct sizing {
        unsigned workers;
        unsigned entries;
        std::size_t tasks;
        std::uint64_t claim;
    };
    const sizing rows[] = {
        {8, 1, 0, 1},  {8, 3, 2, 1},    {8, 8, 7, 1},     {8, 9, 7, 1},     {1, 100, 0, 12},
        {2, 40, 1, 2}, {4, 63, 3, 1},   {4, 64, 3, 2},    {4, 512, 3, 16},  {4, 600, 3, 16},
    };
    listed_tree files(600);
    for (const sizing &row : rows) {
        file_list list;
        for (unsigned i = 0; i < row.entries; ++i)
            add_file(list, (files.tree.root / file_name(i)).string().c_str());
        use_workers(row.workers);
        schedule_t schedule;
        ASSERT_TRUE(start_schedule(schedule, list));
        EXPECT_EQ(schedule.tasks.size(), row.tasks) << row.workers << " workers, " << row.entries << " entries";
        EXPECT_EQ(schedule.claim_size, row.claim) << row.workers << " workers, " << row.entries << " entries";
        for (std::uint64_t position = 0; position < list.count; ++position)
            result_at(schedule, position);
        finish_schedule(schedule);
        remove_all_files(list);
    }
    use_workers(0);
}

// Without memory for the printer's read buffer, the run gives up the pool's
// threads, whose stacks and buffers free memory, and makes the buffer again:
// the printer then evaluates every entry alone.
TEST(schedule, without_memory_for_the_printer_the_pool_is_given_up)
{
    listed_tree files(40);
    make_pool(4);
    ASSERT_GT(host_count_pool().threads, 0u);
    schedule_refuse_printer_buffers(1);
    schedule_t schedule;
    ASSERT_TRUE(start_schedule(schedule, files.list));
    EXPECT_EQ(host_count_pool().threads, 0u);
    for (std::uint64_t position = 0; position < files.list.count; ++position) {
        const entry_result &result = result_at(schedule, position);
        ASSERT_EQ(result.outcome, entry_outcome::scanned) << position;
        ASSERT_EQ(result.scan, scan_result_e::done) << position;
        EXPECT_EQ(result.stats.code_lines, 1u) << position;
    }
    finish_schedule(schedule);
    schedule_refuse_printer_buffers(0);
    use_workers(0);
}

} // namespace
