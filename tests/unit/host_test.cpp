// What the host layer reads off the system: the CPU quota of a control group,
// what an open finds where a regular file was listed, and whose descriptors a
// thread of the pool sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "host/host.h"

namespace {

struct quota_case {
    const char *shows;
    std::optional<std::string> cpu_max;      // cgroup v2; none: no such file
    std::optional<std::string> cfs_quota;    // cgroup v1
    std::optional<std::string> cfs_period;
    unsigned processors;                     // 0: no quota
};

void PrintTo(const quota_case &c, std::ostream *out)
{
    *out << c.shows;
}

class cgroup_quota : public testing::TestWithParam<quota_case> {};

TEST_P(cgroup_quota, is_read_in_whole_processors)
{
    const quota_case &c = GetParam();
    temp_tree group;
    if (c.cpu_max)
        group.write("cpu.max", *c.cpu_max);
    if (c.cfs_quota)
        group.write("cpu.cfs_quota_us", *c.cfs_quota);
    if (c.cfs_period)
        group.write("cpu.cfs_period_us", *c.cfs_period);
    EXPECT_EQ(host_cgroup_quota(group.root.c_str()), c.processors);
}

const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    host, cgroup_quota,
    testing::Values(
        quota_case{"v2_unlimited", "max 100000\n", none, none, 0},
        quota_case{"v2_two_processors", "200000 100000\n", none, none, 2},
        quota_case{"v2_a_fraction_rounds_up", "150000 100000\n", none, none, 2},
        quota_case{"v2_less_than_one_is_one", "5000 100000\n", none, none, 1},
        quota_case{"v2_another_period", "300000 50000\n", none, none, 6},
        quota_case{"v2_without_a_line_feed", "200000 100000", none, none, 2},
        quota_case{"v2_garbage", "lots\n", none, none, 0},
        quota_case{"v2_a_quota_without_period", "200000\n", none, none, 0},
        quota_case{"v2_trailing_text", "200000 100000 more\n", none, none, 0},
        quota_case{"v2_a_zero_period", "200000 0\n", none, none, 0},
        quota_case{"v2_empty", "", none, none, 0},
        quota_case{"v2_too_long_a_number", "99999999999999999999999 100000\n", none, none, 0},
        quota_case{"v1_unlimited", none, "-1\n", "100000\n", 0},
        quota_case{"v1_two_and_a_half", none, "250000\n", "100000\n", 3},
        quota_case{"v1_without_the_period", none, "250000\n", none, 0},
        quota_case{"v1_garbage", none, "x\n", "100000\n", 0},
        quota_case{"v2_before_v1", "100000 100000\n", "400000\n", "100000\n", 1},
        quota_case{"no_files", none, none, none, 0}),
    [](const testing::TestParamInfo<quota_case> &info) { return std::string(info.param.shows); });

// A FIFO where a regular file was listed must not block the run: the open
// returns at once, and the reason says what happened.
TEST(host_open, a_fifo_fails_at_once)
{
    temp_tree tree;
    std::string fifo = (tree.root / "pipe.c").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(host_open(fifo.c_str()), -1);
    EXPECT_EQ(host_last_error(), host_not_regular);
    EXPECT_STREQ(host_error_text(host_last_error()), "not a regular file");
}

// What a task saw of the descriptors on the thread of the pool that ran it.
struct descriptor_probe {
    int theirs;                  // opened by the test's thread before the pool was made
    int flags_of_theirs = 0;     // fcntl(F_GETFD) on it
    int error_of_theirs = 0;
    int own = -1;                // what an open gave the task
    unsigned worker = 0;
    std::atomic<bool> done{false};
};

void probe_descriptors(void *context, unsigned worker)
{
    auto &probe = *static_cast<descriptor_probe *>(context);
    probe.worker = worker;
    probe.flags_of_theirs = fcntl(probe.theirs, F_GETFD);
    probe.error_of_theirs = errno;
    probe.own = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe.own >= 0)
        close(probe.own);
    probe.done.store(true);
    probe.done.notify_all();
}

// A thread of the pool opens and closes in a descriptor table of its own, so
// that the threads do not queue on one lock, and starts it without the
// descriptors of the other threads; the table it leaves is untouched.
TEST(host_pool, a_thread_of_the_pool_keeps_a_descriptor_table_of_its_own)
{
    host_end_pool();
    host_set_worker_limit(2);
    descriptor_probe probe;
    probe.theirs = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe.theirs, 3);
    host_task task{probe_descriptors, &probe, nullptr};
    // The test's thread waits without helping, so a thread of the pool runs it.
    host_submit(task);
    probe.done.wait(false);
    host_end_pool();
    host_set_worker_limit(0);

    EXPECT_EQ(probe.worker, 1u);
    EXPECT_GE(probe.own, 3);
#if defined(BREVIMAR_HAVE_CLOSE_RANGE_UNSHARE)
    EXPECT_EQ(probe.flags_of_theirs, -1);
    EXPECT_EQ(probe.error_of_theirs, EBADF);
#else
    EXPECT_NE(probe.flags_of_theirs, -1);
#endif
    EXPECT_NE(fcntl(probe.theirs, F_GETFD), -1) << "the test's own table lost its descriptor";
    close(probe.theirs);
}

} // namespace
