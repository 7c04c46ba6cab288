// The host's rules that are the same on every system: what a notice shows of
// the text it is given, which names a wildcard pattern matches, and how the
// pool runs what it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "host/control_characters.h"
#include "host/host.h"
#include "host/seams.h"

namespace {

// A text and how a notice shows it: every byte that a terminal would act on
// as "?", one for each piece that is not well-formed UTF-8, so that no name
// can retitle, clear or reorder the screen. The rows stand at each end of
// every range that the rule names and just outside it.
struct shown_case {
    const char *shows;
    std::string text;
    std::string shown;
};

const shown_case shown_cases[] = {
    // The control characters of ASCII; 0x00 ends every text that is shown.
    {"the_first_control_after_nul", "\x01", "?"},
    {"the_last_control_before_the_space", "\x1f", "?"},
    {"a_line_feed_inside", "a\nb", "a?b"},
    {"the_space", " ", " "},
    {"the_last_printable_of_ascii", "~", "~"},
    {"delete", "\x7f", "?"},
    // C1, U+0080 to U+009F, as UTF-8, and what is next to it.
    {"the_first_of_c1", "\xc2\x80", "?"},
    {"the_last_of_c1", "\xc2\x9f", "?"},
    {"no_break_space_after_c1", "\xc2\xa0", "\xc2\xa0"},
    {"the_same_second_byte_after_another_lead", "\xc3\x80", "\xc3\x80"},
    {"the_last_of_the_first_lead", "\xc2\xbf", "\xc2\xbf"},
    {"the_last_of_two_bytes", "\xdf\xbf", "\xdf\xbf"},
    // Bytes that no well-formed sequence holds where they stand.
    {"the_first_lone_continuation", "\x80", "?"},
    {"the_last_lone_continuation", "\xbf", "?"},
    {"a_second_byte_below_the_continuations", "\xc2\x7f", "??"},
    {"a_second_byte_above_the_continuations", "\xc2\xc0", "??"},
    {"the_first_overlong_lead", "\xc0\x80", "??"},
    {"the_last_overlong_lead", "\xc1\xbf", "??"},
    {"the_last_overlong_of_three_bytes", "\xe0\x9f\xbf", "???"},
    {"the_first_of_three_bytes", "\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"three_bytes_after_the_first_lead", "\xe1\x80\x80", "\xe1\x80\x80"},
    {"the_last_second_byte_of_three", "\xe1\xbf\xbf", "\xe1\xbf\xbf"},
    {"the_last_of_three_bytes", "\xef\xbf\xbf", "\xef\xbf\xbf"},
    {"a_third_byte_below_the_continuations", "\xe1\x80\x7f", "???"},
    {"a_third_byte_above_the_continuations", "\xe1\x80\xc0", "???"},
    {"a_second_byte_of_three_above_the_continuations", "\xe1\xc0\x80", "???"},
    {"the_last_before_the_surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"the_first_surrogate", "\xed\xa0\x80", "???"},
    {"the_last_surrogate", "\xed\xbf\xbf", "???"},
    {"the_first_after_the_surrogates", "\xee\x80\x80", "\xee\x80\x80"},
    {"the_last_overlong_of_four_bytes", "\xf0\x8f\xbf\xbf", "????"},
    {"the_first_of_four_bytes", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
    {"the_last_continuations_of_four_bytes", "\xf3\xbf\xbf\xbf", "\xf3\xbf\xbf\xbf"},
    {"a_fourth_byte_below_the_continuations", "\xf1\x80\x80\x7f", "????"},
    {"a_fourth_byte_above_the_continuations", "\xf1\x80\x80\xc0", "????"},
    {"the_last_code_point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"the_first_past_the_last_code_point", "\xf4\x90\x80\x80", "????"},
    {"the_first_lead_past_the_last_code_point", "\xf5\x80\x80\x80", "????"},
    {"the_last_byte", "\xff", "?"},
    // The bidirectional embeddings and overrides, U+202A to U+202E, and the
    // isolates, U+2066 to U+2069, and what is next to them.
    {"before_the_embeddings", "\xe2\x80\xa9", "\xe2\x80\xa9"},
    {"the_first_embedding", "\xe2\x80\xaa", "?"},
    {"the_last_override", "\xe2\x80\xae", "?"},
    {"after_the_overrides", "\xe2\x80\xaf", "\xe2\x80\xaf"},
    {"before_the_isolates", "\xe2\x81\xa5", "\xe2\x81\xa5"},
    {"the_first_isolate", "\xe2\x81\xa6", "?"},
    {"the_last_isolate", "\xe2\x81\xa9", "?"},
    {"after_the_isolates", "\xe2\x81\xaa", "\xe2\x81\xaa"},
    {"an_isolate_third_byte_after_the_embeddings_second", "\xe2\x80\xa6", "\xe2\x80\xa6"},
    {"an_embedding_third_byte_after_the_isolates_second", "\xe2\x81\xad", "\xe2\x81\xad"},
    {"an_embedding_third_byte_after_another_second", "\xe2\x82\xaa", "\xe2\x82\xaa"},
    {"an_embedding_after_another_lead", "\xe3\x80\xaa", "\xe3\x80\xaa"},
    // Sequences that the end of the text cuts short, and a whole one at it.
    {"two_bytes_cut_short", "\xc3", "?"},
    {"three_bytes_cut_short", "\xe2\x80", "??"},
    {"four_bytes_cut_short", "\xf0\x9f\x98", "???"},
    {"a_whole_sequence_at_the_end", "caf\xc3\xa9", "caf\xc3\xa9"},
};

void PrintTo(const shown_case &c, std::ostream *out)
{
    *out << c.shows;
}

// What host_notice writes on standard error.
template <typename... Arguments>
std::string notice_of(const char *format, Arguments... arguments)
{
    testing::internal::CaptureStderr();
    host_notice(format, arguments...);
    return testing::internal::GetCapturedStderr();
}

class shown_text : public testing::TestWithParam<shown_case> {};

// The text shown inside a notice, and at its end, where the end of the text
// is the end of what is shown, with and without the line feed that ends the
// notice, which is the notice's own.
TEST_P(shown_text, in_a_notice)
{
    const shown_case &c = GetParam();
    EXPECT_EQ(notice_of("%s: %s\n", c.text.c_str(), "why"), "brevimar: " + c.shown + ": why\n");
    EXPECT_EQ(notice_of("%s\n", c.text.c_str()), "brevimar: " + c.shown + "\n");
    EXPECT_EQ(notice_of("%s", c.text.c_str()), "brevimar: " + c.shown);
}

INSTANTIATE_TEST_SUITE_P(host_notice, shown_text, testing::ValuesIn(shown_cases),
                         [](const testing::TestParamInfo<shown_case> &info) { return std::string(info.param.shows); });

// The text where it stands among other bytes: what is shown of it, and
// whether anything of it is shown as "?", depend on its own bytes alone. The
// bytes before it are printable and the bytes after it continue any
// sequence, so that a walk that strayed out of the text would be seen.
TEST_P(shown_text, among_other_bytes)
{
    const shown_case &c = GetParam();
    const std::string before(8, 'a');
    const std::string around = before + c.text + "\x80\xbf\xbf";
    const char *text = around.data() + before.size();
    std::string shown = "left over";
    host_internal::show_controls(text, c.text.size(), shown);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(host_internal::has_controls(text, c.text.size()), c.shown != c.text);
}

// The line feed that ends a notice is its own, and only the last one; a
// notice of one byte or none is shown whole.
TEST(host_notice, keeps_only_its_last_line_feed)
{
    EXPECT_EQ(notice_of("%s", ""), "brevimar: ");
    EXPECT_EQ(notice_of("%s", "x"), "brevimar: x");
    EXPECT_EQ(notice_of("%s", "\n"), "brevimar: \n");
    EXPECT_EQ(notice_of("%s", "\n\n"), "brevimar: ?\n");
    EXPECT_EQ(notice_of("%s: %d\n", "x.c", 42), "brevimar: x.c: 42\n");
}

// Each reason of the host's own has its text, and a thread of the pool short
// of memory tells what the system says of memory running out: no two
// reasons may share a number, whose text would then be the other's.
TEST(host_error_text, tells_each_reason_of_the_host_apart)
{
    struct reason_case {
        int error;
        const char *text;  // null: the system's own
    };
    const reason_case cases[] = {
        {host_not_regular, "not a regular file"},
        {host_being_read, "already being read"},
        {host_nested_too_deep, "nested more than 16 deep"},
        {host_short_of_memory, nullptr},
        {host_changed, "changed while being searched"},
    };
    std::set<std::string> texts;
    for (const reason_case &c : cases) {
        std::string text = host_error_text(c.error);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text) << c.error;
        } else {
#if !defined(_WIN32)
            EXPECT_EQ(text, std::strerror(ENOMEM)) << c.error;
#endif
        }
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
}

// The seconds since a reading of the clock an hour ago: the hour, and what
// little has passed since.
TEST(host_seconds_since, counts_from_the_earlier_reading)
{
    host_time_t start = host_now();
    start.nanoseconds -= std::int64_t{3600} * 1000000000;
    double seconds = host_seconds_since(start);
    EXPECT_GE(seconds, 3600.0);
    EXPECT_LT(seconds, 2 * 3600.0);
}

struct match_case {
    const char *pattern;
    const char *name;
    bool matches;
};

// "*" matches any run of bytes, none included, "?" exactly one, and every
// other byte itself; the walk goes back to the last "*" when what follows it
// fails further on.
TEST(host_wildcard_match, matches_each_byte_as_its_pattern_says)
{
    const match_case cases[] = {
        {"*", "", true},
        {"*", "any.c", true},
        {"**", "x", true},
        {"", "", true},
        {"", "a", false},
        {"a", "a", true},
        {"a", "b", false},
        {"a", "", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"??", "a", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*ab", "acb", false},
        {"*ab", "aab", true},
        {"*ab", "xab", true},
        {"*ab", "abab", true},
        {"*ab", "aba", false},
        {"a*", "a", true},
        {"a*b", "ab", true},
        {"a*b", "axxb", true},
        {"a*b", "axxbx", false},
        {"a*b*c", "abbc", true},
        {"a*b*c", "acb", false},
        {"a*?", "a", false},
        {"a*?", "ab", true},
        {"*?", "", false},
        {"*x", "", false},
        {"*x*", "abxcd", true},
        {"*.c", ".c", true},
        {"*.c", "a.c.c", true},
        {"*.c", "a.cc", false},
        {"*.c", "a.c", true},
        {"x*.c", "a.c", false},
    };
    for (const match_case &c : cases)
        EXPECT_EQ(host_wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(host_has_wildcards, finds_a_star_or_a_question_mark_anywhere)
{
    EXPECT_TRUE(host_has_wildcards("*"));
    EXPECT_TRUE(host_has_wildcards("a?"));
    EXPECT_TRUE(host_has_wildcards("ab*c"));
    EXPECT_FALSE(host_has_wildcards(""));
    EXPECT_FALSE(host_has_wildcards("[a].c"));
}

// Waits until the pool's state is one that HOLDS accepts.
template <typename Holds>
void wait_for_pool(Holds holds)
{
    while (!holds(host_count_pool()))
        std::this_thread::yield();
}

// A task that notes that it ran, and on which worker.
struct noted {
    host_task task{[](void *context, unsigned worker) {
                       auto &self = *static_cast<noted *>(context);
                       self.worker = worker;
                       self.ran.store(true);
                       host_wake_helpers();
                   },
                   this, nullptr};
    std::atomic<bool> ran{false};
    unsigned worker = ~0u;
};

bool has_run(const void *context)
{
    return static_cast<const noted *>(context)->ran.load();
}

// Submits a task and waits, without helping, until a thread of the pool has
// run it; returns that thread's worker number.
unsigned run_by_the_pool()
{
    noted task;
    host_submit(task.task);
    while (!task.ran.load())
        std::this_thread::yield();
    return task.worker;
}

struct pool_size_case {
    unsigned workers;
    unsigned granted;  // the threads that the system grants
    unsigned threads;  // the threads of the pool
};

// The pool has a thread for each worker but the thread that calls it, as
// many as the system grants, numbered from 1: each holds a task of its own
// at once. Shedding ends them all, and only a new pool makes threads again.
TEST(host_pool, has_a_thread_for_each_worker_but_the_caller_as_far_as_granted)
{
    const pool_size_case cases[] = {
        {1, ~0u, 0}, {2, ~0u, 1}, {4, ~0u, 3}, {4, 4, 3}, {4, 3, 3}, {4, 2, 2}, {4, 1, 1}, {4, 0, 0},
    };
    for (const pool_size_case &c : cases) {
        use_workers(c.workers, c.granted);
        // Every task waits until each thread of the pool holds one.
        struct together {
            std::atomic<unsigned> running{0};
            unsigned threads;
            std::vector<unsigned> workers;
            std::vector<host_task> tasks;
        } all;
        all.threads = c.threads;
        all.workers.assign(c.threads, 0);
        all.tasks.resize(c.threads);
        for (host_task &task : all.tasks) {
            task = {[](void *context, unsigned worker) {
                        auto &all = *static_cast<together *>(context);
                        all.workers[all.running.fetch_add(1)] = worker;
                        while (all.running.load() < all.threads)
                            std::this_thread::yield();
                    },
                    &all, nullptr};
            host_submit(task);
        }
        // Not helped, the tasks are the pool's threads' alone.
        while (all.running.load() < c.threads)
            std::this_thread::yield();
        noted last;
        host_submit(last.task);
        host_help_until(has_run, &last);
        wait_for_pool([&](host_pool_census census) { return census.idle == c.threads; });
        EXPECT_EQ(host_count_pool().threads, c.threads) << c.workers << " workers, " << c.granted << " granted";
        std::set<unsigned> numbers(all.workers.begin(), all.workers.end());
        std::set<unsigned> expected;
        for (unsigned number = 1; number <= c.threads; ++number)
            expected.insert(number);
        EXPECT_EQ(numbers, expected) << c.workers << " workers, " << c.granted << " granted";

        EXPECT_EQ(host_shed_threads(), c.threads > 0) << c.workers << " workers, " << c.granted << " granted";
        EXPECT_EQ(host_count_pool().threads, 0u);
        EXPECT_FALSE(host_shed_threads());
        // Shed, the pool makes no thread again: the caller runs what is queued.
        noted after;
        host_submit(after.task);
        EXPECT_EQ(host_count_pool().threads, 0u);
        host_help_until(has_run, &after);
        EXPECT_EQ(after.worker, 0u);
    }
    use_workers(0);
}

// A task queued while every thread of the pool waits for one wakes one of
// them: nobody else need help. The thread waits again when it is done.
TEST(host_pool, a_waiting_thread_takes_a_task_that_nobody_helps_with)
{
    use_workers(2);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(run_by_the_pool(), 1u) << "round " << round;
        wait_for_pool([](host_pool_census census) { return census.idle == 1; });
    }
    // A pool made anew after the end of the last one works the same.
    host_end_pool();
    EXPECT_EQ(run_by_the_pool(), 1u);
    use_workers(0);
}

// A task that a busy thread of the pool queues while every other thread is
// busy wakes the thread that waits in host_help_until, which runs it: the
// busy thread may wait for it. Whoever makes the helper's wait end wakes it.
TEST(host_pool, a_helper_asleep_takes_a_task_that_a_busy_thread_queues)
{
    use_workers(2);
    EXPECT_EQ(run_by_the_pool(), 1u);
    struct relay {
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        noted inner;
        unsigned worker = ~0u;
    } outer_state;
    host_task outer{[](void *context, unsigned worker) {
                        auto &state = *static_cast<relay *>(context);
                        state.worker = worker;
                        state.started.store(true);
                        wait_for_pool([](host_pool_census census) { return census.helpers_asleep == 1; });
                        host_submit(state.inner.task);
                        while (!state.inner.ran.load())
                            std::this_thread::yield();
                        state.finished.store(true);
                        host_wake_helpers();
                    },
                    &outer_state, nullptr};
    host_submit(outer);
    while (!outer_state.started.load())
        std::this_thread::yield();
    host_help_until([](const void *context) { return static_cast<const relay *>(context)->finished.load(); },
                    &outer_state);
    EXPECT_EQ(outer_state.worker, 1u);
    EXPECT_EQ(outer_state.inner.worker, 0u);
    EXPECT_EQ(host_count_pool().helpers_asleep, 0u);
    use_workers(0);
}

// Failures meant for the pool's threads leave the thread that runs main
// alone, which keeps the pool; the thread of the pool gets null for each
// failed allocation, of either kind, and memory again for the next.
TEST(host_allocate, failures_for_the_pool_alone_leave_the_main_thread_its_memory)
{
    use_workers(2);
    EXPECT_EQ(run_by_the_pool(), 1u);
    host_fail_allocations(2, true);
    void *memory = host_allocate(64);
    EXPECT_NE(memory, nullptr);
    host_release(memory);
    EXPECT_EQ(host_count_pool().threads, 1u);

    struct tries {
        void *first = nullptr;
        void *second = nullptr;
        void *third = nullptr;
        unsigned worker = 0;
        std::atomic<bool> done{false};
    } on_the_pool;
    host_task task{[](void *context, unsigned worker) {
                       auto &t = *static_cast<tries *>(context);
                       t.worker = worker;
                       t.first = host_allocate(64);
                       t.second = host_allocate_cleared(8, 8);
                       t.third = host_allocate_cleared(8, 8);
                       t.done.store(true);
                   },
                   &on_the_pool, nullptr};
    host_submit(task);
    while (!on_the_pool.done.load())
        std::this_thread::yield();
    host_fail_allocations(0, true);
    EXPECT_EQ(on_the_pool.worker, 1u);
    EXPECT_EQ(on_the_pool.first, nullptr);
    EXPECT_EQ(on_the_pool.second, nullptr);
    EXPECT_NE(on_the_pool.third, nullptr);
    host_release(on_the_pool.third);
    EXPECT_EQ(host_count_pool().threads, 1u);
    use_workers(0);
}

} // namespace
