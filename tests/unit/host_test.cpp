// What the host layer reads off the system: the CPU quota of a control group,
// what an open finds where a regular file was listed, what the files of a
// batch give, and whose descriptors a thread of the pool sees. What only
// POSIX has is marked as not applying on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#if defined(__linux__)
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#endif
#include <termios.h>
#include <unistd.h>
#endif

#include "harness.h"
#include "host/host.h"
#include "host/seams.h"
#if defined(BREVIMAR_OPENS_AHEAD)
#include <linux/openat2.h>

#include "played_kernel.h"
#else
struct played_kernel;
#endif

namespace {

#if defined(_WIN32)
TEST(cgroup_quota, is_read_in_whole_processors)
{
    GTEST_SKIP() << "control groups are Linux's: Windows caps a job object's CPU rate instead, which wine does "
                    "not implement";
}
#else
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
        quota_case{"v2_eighteen_digits", "999999999999999999 1\n", none, none, UINT_MAX},
        quota_case{"v2_nineteen_digits_are_too_long", "1000000000000000000 1\n", none, none, 0},
        quota_case{"v2_a_number_too_long_is_not_split", "1234567890123456789\n", none, none, 0},
        quota_case{"v2_separated_by_a_tab", "200000\t100000\n", none, none, 2},
        quota_case{"v2_every_digit", "987654321 123456789\n", none, none, 9},
        quota_case{"v2_ten_times_the_period", "1000000 100000\n", none, none, 10},
        quota_case{"v2_the_least_quota", "1 100000\n", none, none, 1},
        quota_case{"v2_the_least_period", "3 1\n", none, none, 3},
        quota_case{"v2_a_negative_quota", "-200000 100000\n", none, none, 0},
        quota_case{"v2_a_second_line", "200000 100000\n\n", none, none, 0},
        // The file is read in blocks of 512 bytes, to at most 4096 bytes: one
        // longer is not what the system writes, and is not read.
        quota_case{"v2_a_last_block_of_one_byte", "200000" + std::string(500, ' ') + "100000\n", none, none, 2},
        quota_case{"v2_the_longest_file", "200000" + std::string(4083, ' ') + "100000\n", none, none, 2},
        quota_case{"v2_a_file_too_long", "200000" + std::string(4084, ' ') + "100000\n", none, none, 0},
        quota_case{"v2_a_file_too_long_then_v1", "200000" + std::string(4900, ' ') + "100000\n", "250000\n",
                   "100000\n", 3},
        quota_case{"v1_unlimited", none, "-1\n", "100000\n", 0},
        quota_case{"v1_two_and_a_half", none, "250000\n", "100000\n", 3},
        quota_case{"v1_without_the_period", none, "250000\n", none, 0},
        quota_case{"v1_garbage", none, "x\n", "100000\n", 0},
        quota_case{"v1_text_after_the_quota", none, "250000 9\n", "100000\n", 0},
        quota_case{"v1_text_after_the_period", none, "250000\n", "100000 9\n", 0},
        quota_case{"v2_before_v1", "100000 100000\n", "400000\n", "100000\n", 1},
        quota_case{"no_files", none, none, none, 0}),
    [](const testing::TestParamInfo<quota_case> &info) { return std::string(info.param.shows); });

struct processors_case {
    const char *shows;
    std::string membership;            // what /proc/self/cgroup would say
    std::vector<fixture_file> groups;  // below the mount of the control groups
    unsigned quota;                    // the lowest quota that applies; 0: none
};

void PrintTo(const processors_case &c, std::ostream *out)
{
    *out << c.shows;
}

class processor_count : public testing::TestWithParam<processors_case> {};

// The processors are the affinity's, lowered to the lowest quota of the
// process's own control group and of every group above it.
TEST_P(processor_count, is_the_affinity_lowered_to_every_quota_above)
{
    const processors_case &c = GetParam();
    temp_tree tree(c.groups);
    tree.write("cgroup", c.membership);
    const std::string mount = tree.root.string();
    host_set_cgroup_files((tree.root / "no such file").c_str(), mount.c_str());
    const unsigned affinity = host_processor_count();
    host_set_cgroup_files((tree.root / "cgroup").c_str(), mount.c_str());
    const unsigned count = host_processor_count();
    host_set_cgroup_files(nullptr, nullptr);
    EXPECT_GE(affinity, 1u);
    EXPECT_EQ(count, c.quota == 0 ? affinity : std::min(affinity, c.quota)) << "affinity " << affinity;
}

INSTANTIATE_TEST_SUITE_P(
    host, processor_count,
    testing::Values(
        processors_case{"v2_a_quota_on_the_own_group", "0::/a/b\n", {{"a/b/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"v2_a_quota_on_a_parent", "0::/a/b\n",
                        {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}}, 1},
        processors_case{"v2_a_lower_quota_above_a_higher_one", "0::/a/b\n",
                        {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "200000 100000\n"}}, 1},
        processors_case{"v2_a_quota_on_the_root_group", "0::/a\n", {{"cpu.max", "150000 200000\n"}}, 1},
        processors_case{"v2_a_path_with_a_trailing_slash", "0::/a/b/\n", {{"a/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"v2_a_quota_above_the_affinity_leaves_it", "0::/a\n",
                        {{"a/cpu.max", "100000000 100000\n"}}, 1000},
        processors_case{"v2_no_quota_anywhere", "0::/a/b\n", {{"a/b/cpu.max", "max 100000\n"}}, 0},
        processors_case{"v1_a_cpu_controller_mounted_with_another", "4:cpu,cpuacct:/x/y\n",
                        {{"cpu,cpuacct/x/cpu.cfs_quota_us", "50000\n"},
                         {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}}, 1},
        processors_case{"v1_other_controllers_have_no_quota", "5:cpuset:/x\n3:memory:/x\n",
                        {{"cpuset/x/cpu.cfs_quota_us", "50000\n"}, {"cpuset/x/cpu.cfs_period_us", "100000\n"},
                         {"memory/x/cpu.cfs_quota_us", "50000\n"}, {"memory/x/cpu.cfs_period_us", "100000\n"}},
                        0},
        processors_case{"v1_and_v2_together", "4:cpu:/x\n0::/y\n",
                        {{"cpu/x/cpu.cfs_quota_us", "-1\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"},
                         {"y/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"a_line_without_its_fields_and_a_last_line_without_a_line_feed", "nonsense\n0::/a",
                        {{"a/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"a_line_with_one_colon", "4:cpu\n0::/a\n", {{"a/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"v1_cpu_amid_other_controllers", "3:cpuset,cpu,cpuacct:/x\n",
                        {{"cpuset,cpu,cpuacct/x/cpu.cfs_quota_us", "50000\n"},
                         {"cpuset,cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}}, 1},
        processors_case{"v1_only_a_controller_named_cpu", "3:cpuacct,cpuset:/x\n",
                        {{"cpuacct,cpuset/x/cpu.cfs_quota_us", "50000\n"},
                         {"cpuacct,cpuset/x/cpu.cfs_period_us", "100000\n"}}, 0},
        processors_case{"a_membership_too_long_is_not_read", "0::/a\n" + std::string(4096, '\n'),
                        {{"a/cpu.max", "100000 100000\n"}}, 0},
        processors_case{"no_group_listed", "", {{"cpu.max", "100000 100000\n"}}, 0},
        // The kernel writes no line with an empty hierarchy ID, but the
        // fields are what the colons part, first line or not.
        processors_case{"an_empty_hierarchy_id_on_the_first_line", "::/a\n", {{"a/cpu.max", "100000 100000\n"}}, 1},
        processors_case{"an_empty_hierarchy_id_on_a_later_line", "4:memory:/m\n::/a\n",
                        {{"a/cpu.max", "100000 100000\n"}}, 1}),
    [](const testing::TestParamInfo<processors_case> &info) { return std::string(info.param.shows); });

// A FIFO in place of a quota file makes no read wait.
TEST(cgroup_quota, a_fifo_in_place_of_the_file_does_not_wait)
{
    temp_tree group;
    ASSERT_EQ(mkfifo((group.root / "cpu.max").c_str(), 0600), 0);
    EXPECT_EQ(host_cgroup_quota(group.root.c_str()), 0u);
}

// The descriptors the process has open, as /proc lists them.
unsigned long long descriptors_open()
{
    unsigned long long open_now = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    while (const dirent *entry = readdir(dir))
        open_now += entry->d_name[0] != '.';
    closedir(dir);
    return open_now - 1;
}

// The worker limit is the processors, as far as the descriptors left allow
// three to each worker; at least one. It is measured at its first reading
// and then kept, until it is set again (0: measured anew).
TEST(host_worker_limit, is_the_processors_as_far_as_the_descriptors_allow)
{
    if (!std::filesystem::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "the descriptors open are counted through /proc";
    host_end_pool();
    temp_tree tree({{"cgroup", "0::/a\n"}, {"a/cpu.max", "100000 100000\n"}});
    const std::string mount = tree.root.string();
    host_set_cgroup_files((tree.root / "cgroup").c_str(), mount.c_str());
    host_set_worker_limit(0);
    EXPECT_EQ(host_worker_limit(), 1u);
    tree.write("a/cpu.max", "max 100000\n");
    EXPECT_EQ(host_worker_limit(), 1u) << "measured again";
    host_set_worker_limit(3);
    EXPECT_EQ(host_worker_limit(), 3u);
    const unsigned processors = host_processor_count();

    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    // Eight, nine and eleven left: two, three and three workers.
    for (unsigned left : {8u, 9u, 11u}) {
        struct rlimit lowered = previous;
        lowered.rlim_cur = descriptors_open() + left;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        host_set_worker_limit(0);
        EXPECT_EQ(host_worker_limit(), std::min(processors, left / 3)) << left << " left";
    }
    // None left: still one.
    struct rlimit lowered = previous;
    lowered.rlim_cur = descriptors_open() - 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    host_set_worker_limit(0);
    EXPECT_EQ(host_worker_limit(), 1u);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
    host_set_worker_limit(0);
    host_set_cgroup_files(nullptr, nullptr);
}

// Without /proc, the descriptors open are counted one number at a time,
// below the limit: the worker limit is the same as where /proc lists them.
TEST(host_worker_limit, is_the_same_where_proc_cannot_list_the_descriptors)
{
    if (const char *reason = why_proc_cannot_be_hidden())
        GTEST_SKIP() << reason;
    host_end_pool();
    temp_tree tree({{"cgroup", "0::/a\n"}, {"a/cpu.max", "max 100000\n"}});
    const std::string mount = tree.root.string();
    host_set_cgroup_files((tree.root / "cgroup").c_str(), mount.c_str());
    const unsigned processors = host_processor_count();
    // The run goes on in a child of one thread, whose mounts are its own; it
    // ends with exit, so that a build that measures coverage keeps its counts.
    EXPECT_EXIT(
        {
            std::vector<int> open_now;
            for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
                open_now.push_back(std::stoi(entry.path().filename().string()));
            // Less the listing's own descriptor, closed by now.
            std::erase_if(open_now, [](int fd) { return fcntl(fd, F_GETFD) == -1; });
            if (!hide_proc())
                _exit(3);
            struct rlimit limit;
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(4);
            bool all_right = true;
            // Eight, nine and eleven left: two, three and three workers;
            // none left: still one.
            for (long long left : {8, 9, 11, -1}) {
                limit.rlim_cur = static_cast<rlim_t>(static_cast<long long>(open_now.size()) + left);
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(5);
                // Only a descriptor below the limit takes a number that an
                // open could get.
                long long below = std::count_if(open_now.begin(), open_now.end(), [&](int fd) {
                    return static_cast<rlim_t>(fd) < limit.rlim_cur;
                });
                long long headroom = std::max(0ll, static_cast<long long>(limit.rlim_cur) - below);
                host_set_worker_limit(0);
                unsigned got = host_worker_limit();
                unsigned expected = std::max(1u, std::min(processors, static_cast<unsigned>(headroom / 3)));
                std::fprintf(stderr, "%lld left: %u workers, %u expected\n", left, got, expected);
                all_right = all_right && got == expected;
            }
            std::exit(all_right ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    host_set_cgroup_files(nullptr, nullptr);
    host_set_worker_limit(0);
}

// A pattern in the root directory lists the root, not the directory the run
// stands in: every real directory there ("." and ".." too) and every regular
// file, after links; each directory that is not hidden with its own identity,
// a mount point's too (/proc, say), whose inode in the listing is the one of
// the directory below what is mounted there.
TEST(host_findfirst, a_pattern_in_the_root_directory_lists_the_root)
{
#if defined(BREVIMAR_EMULATOR)
    GTEST_SKIP() << "under qemu-user the root is the target's folder to some calls, and not to others";
#endif
    namespace fs = std::filesystem;
    std::vector<std::string> expected = {".", ".."};
    for (const fs::directory_entry &entry : fs::directory_iterator("/")) {
        std::error_code ignored;
        if (entry.symlink_status(ignored).type() == fs::file_type::directory ||
            entry.status(ignored).type() == fs::file_type::regular)
            expected.push_back(entry.path().filename().string());
    }
    temp_tree tree({{"only_here/x.c", ""}, {"only_here.c", ""}});
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    constexpr unsigned everything = attribute_directory | attribute_read_only | attribute_hidden |
                                    attribute_system | attribute_archive;
    std::vector<std::string> found, not_itself;
    find_t record;
    for (int more = host_findfirst("/*", record, everything); more == 0; more = host_findnext(record)) {
        found.push_back(record.name);
        struct stat info;
        if ((record.attributes & attribute_directory) != 0 && (record.attributes & attribute_hidden) == 0 &&
            (stat((std::string("/") + record.name).c_str(), &info) != 0 || record.identity.volume != info.st_dev ||
             record.identity.index != info.st_ino))
            not_itself.push_back(record.name);
    }
    fs::current_path(previous);

    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(not_itself, std::vector<std::string>{}) << "directories without their own identity";
}

// What a search found, one line an entry, sorted: its name, its attributes,
// for a file "link" when it is a link to a regular file, and its identity: "=" the identity of
// what its name leads to, "any", or "?" for another.
std::vector<std::string> searched_entries(find_t &record, int more, const std::string &directory)
{
    std::vector<std::string> found;
    for (; more == 0; more = host_findnext(record)) {
        char attributes[8];
        std::snprintf(attributes, sizeof attributes, "%02x", record.attributes);
        struct stat info;
        std::string identity = record.identity == host_any_directory ? "any"
                             : stat((directory + record.name).c_str(), &info) == 0 && record.identity.volume == info.st_dev &&
                                       record.identity.index == info.st_ino
                                 ? "="
                                 : "?";
        found.push_back(std::string(record.name) + " " + attributes + (record.link && (record.attributes & attribute_directory) == 0 ? " link " : " ") + identity);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct search_case {
    const char *shows;
    const char *path;      // searched from the tree's own folder
    unsigned mask;
    const char *pattern;   // the files' pattern of a tree search (host_findtree); null: host_findfirst
    std::vector<std::string> found;
    int error;             // host_last_error() once the search has ended
    // What the record expects the directory searched to be: any, the one
    // it is, or another one (the identity of d).
    enum { any, itself, another } expected = any;
    std::size_t name_length = 40000;  // of the directory searched, where PATH is null
};

void PrintTo(const search_case &c, std::ostream *out)
{
    *out << c.shows;
}

class search : public testing::TestWithParam<search_case> {};

constexpr unsigned files_only = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;
constexpr unsigned everything = attribute_directory | files_only;

// Every kind of entry against every bit of the mask, listed and looked up by
// name: a regular file, a hidden one, a directory, a hidden one, links to a
// file, to a directory and to nothing, and a FIFO, which is never a file
// that a search gives.
void check_search(const search_case &c)
{
    temp_tree tree({{"a.c", "a"}, {".h.c", "h"}, {"d/x.c", "x"}, {".hd/y.c", "y"}});
    namespace fs = std::filesystem;
    fs::create_symlink("a.c", tree.root / "ln.c");
    fs::create_directory_symlink("d", tree.root / "lnd");
    fs::create_symlink("nothing.c", tree.root / "gone.c");
    ASSERT_EQ(mkfifo((tree.root / "f.c").c_str(), 0600), 0);
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    // An entry found before leaves its identity, and a failure its reason,
    // which the search must not keep.
    find_t record;
    EXPECT_EQ(host_findname(".hd", record, attribute_directory | attribute_hidden), 0);
    EXPECT_NE(host_findfirst("no such file", record, attribute_archive), 0);
    struct stat info;
    ASSERT_EQ(stat(c.expected == search_case::itself ? "." : "d", &info), 0);
    if (c.expected != search_case::any)
        record.expected = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    const unsigned long long open_before = descriptors_open();
    const std::string path = c.path != nullptr ? c.path : std::string(c.name_length, 'd') + "/*";
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    int more = c.pattern != nullptr ? host_findtree(path.c_str(), c.pattern, record)
                                    : host_findfirst(path.c_str(), record, c.mask);
    std::vector<std::string> found = searched_entries(record, more, directory);
    int error = host_last_error();
    EXPECT_EQ(descriptors_open(), open_before) << "a descriptor left open";
    // An ended search stays ended, and the record searches again, with
    // nothing kept of the search before.
    EXPECT_NE(host_findnext(record), 0);
    EXPECT_EQ(host_last_error(), error);
    record.expected = host_any_directory;
    EXPECT_EQ(host_findfirst("l*", record, attribute_archive), 0);
    EXPECT_STREQ(record.name, "ln.c");
    // A search started again in the midst of a listing, or a record that
    // goes away there, closes the listing.
    ASSERT_EQ(host_findfirst("*", record, everything), 0);
    EXPECT_EQ(host_findfirst("a.c", record, attribute_archive), 0);
    EXPECT_STREQ(record.name, "a.c");
    {
        find_t gone;
        EXPECT_EQ(host_findfirst("*", gone, everything), 0);
    }
    EXPECT_EQ(descriptors_open(), open_before) << "a descriptor left open";
    fs::current_path(previous);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(error, c.error) << host_error_text(error);
}

TEST_P(search, gives_what_the_mask_asks_for_with_its_attributes)
{
    check_search(GetParam());
}

// Where the listing gives no entry types, each entry is looked up instead,
// with the same result.
TEST_P(search, gives_the_same_where_every_entry_is_looked_up)
{
    host_set_listing_types(false);
    check_search(GetParam());
    host_set_listing_types(true);
}

INSTANTIATE_TEST_SUITE_P(
    host, search,
    testing::Values(
        search_case{"files", "*", attribute_archive, nullptr, {"a.c 20 =", "ln.c 20 link ="}, 0},
        search_case{"files_by_the_read_only_bit", "*", attribute_read_only, nullptr,
                    {"a.c 20 =", "ln.c 20 link ="}, 0},
        search_case{"files_by_the_system_bit", "*", attribute_system, nullptr, {"a.c 20 =", "ln.c 20 link ="}, 0},
        search_case{"files_by_the_hidden_bit_hidden_ones_too", "*", attribute_hidden, nullptr,
                    {".h.c 22 =", "a.c 20 =", "ln.c 20 link ="}, 0},
        search_case{"directories", "*", attribute_directory, nullptr, {"d 10 ="}, 0},
        search_case{"directories_and_files", "*", attribute_directory | attribute_archive, nullptr,
                    {"a.c 20 =", "d 10 =", "ln.c 20 link ="}, 0},
        search_case{"everything", "*", everything, nullptr,
                    {". 12 any", ".. 12 any", ".h.c 22 =", ".hd 12 any", "a.c 20 =", "d 10 =", "ln.c 20 link ="},
                    0},
        search_case{"a_pattern_in_a_directory", "d/*.c", attribute_archive, nullptr, {"x.c 20 ="}, 0},
        search_case{"a_tree_search", "*", 0, "*.c",
                    {". 12 any", ".. 12 any", ".h.c 22 =", ".hd 12 any", "a.c 20 =", "d 10 =", "ln.c 20 link ="},
                    0},
        search_case{"a_tree_search_of_some_files", "*", 0, "a*", {". 12 any", ".. 12 any", ".hd 12 any",
                                                                 "a.c 20 =", "d 10 ="}, 0},
        search_case{"a_file_by_name", "a.c", attribute_archive, nullptr, {"a.c 20 any"}, 0},
        search_case{"a_hidden_file_by_name", ".h.c", attribute_archive, nullptr, {}, 0},
        search_case{"a_hidden_file_by_name_hidden_ones_too", ".h.c", attribute_archive | attribute_hidden,
                    nullptr, {".h.c 22 any"}, 0},
        search_case{"a_link_to_a_file_by_name", "ln.c", attribute_archive, nullptr, {"ln.c 20 link any"}, 0},
        search_case{"a_link_to_nothing_by_name", "gone.c", attribute_archive, nullptr, {}, ENOENT},
        search_case{"a_missing_file_by_name", "missing.c", attribute_archive, nullptr, {}, ENOENT},
        search_case{"a_fifo_by_name", "f.c", attribute_archive, nullptr, {}, 0},
        search_case{"a_directory_by_name", "d", attribute_directory, nullptr, {"d 10 ="}, 0},
        search_case{"a_directory_by_name_as_a_file", "d", attribute_archive, nullptr, {}, 0},
        search_case{"a_file_by_name_as_a_directory", "a.c", attribute_directory, nullptr, {}, 0},
        search_case{"a_link_to_a_directory_by_name", "lnd", attribute_directory, nullptr, {}, 0},
        search_case{"a_link_to_a_directory_by_name_as_a_file", "lnd", attribute_archive, nullptr, {}, 0},
        search_case{"a_hidden_directory_by_name", ".hd", attribute_directory, nullptr, {}, 0},
        search_case{"a_hidden_directory_by_name_hidden_ones_too", ".hd", attribute_directory | attribute_hidden,
                    nullptr, {".hd 12 ="}, 0},
        search_case{"an_empty_name", "d/", attribute_archive, nullptr, {}, 0},
        search_case{"an_empty_name_as_a_directory", "d/", attribute_directory, nullptr, {}, 0},
        search_case{"the_directory_expected", "*", attribute_archive, nullptr, {"a.c 20 =", "ln.c 20 link ="}, 0,
                    search_case::itself},
        search_case{"another_directory_than_expected", "*", attribute_archive, nullptr, {}, host_changed,
                    search_case::another},
        search_case{"a_tree_search_of_another_directory", "*", 0, "*.c", {}, host_changed, search_case::another},
        search_case{"in_a_missing_directory", "missing/*", everything, nullptr, {}, ENOENT},
        search_case{"in_a_file", "a.c/*", everything, nullptr, {}, ENOTDIR},
        search_case{"in_a_fifo", "f.c/*", everything, nullptr, {}, ENOTDIR},
        search_case{"in_a_directory_of_a_name_too_long", nullptr, everything, nullptr, {}, ENAMETOOLONG},
        // The longest name that the listing's buffer holds with its
        // terminator, which the system refuses, and one byte longer.
        search_case{"in_a_directory_of_the_longest_name_held", nullptr, everything, nullptr, {}, ENAMETOOLONG,
                    search_case::any, 32767},
        search_case{"in_a_directory_of_a_name_one_byte_too_long", nullptr, everything, nullptr, {}, ENAMETOOLONG,
                    search_case::any, 32768}),
    [](const testing::TestParamInfo<search_case> &info) { return std::string(info.param.shows); });

#endif

// What --exclude leaves out is what the system's search would find: for each
// pattern with a wildcard, a name matches exactly when a listing of the
// pattern gives it (case-sensitive on POSIX, without regard to case on
// Windows). The patterns keep to the rules that every Windows version and
// wine share. A name without wildcards is looked up, not listed, and the
// lookup may give it as written: it matches a name of another case only
// where names ignore case.
TEST(host_name_matches, matches_what_a_search_of_the_pattern_lists)
{
    namespace fs = std::filesystem;
    const std::vector<std::string> names = {"foo.c", "Bar.C", "readme", "abc.txt", "a.b.c",
                                            "\xc3\xa9t\xc3\xa9.c", "\xc3\x89T\xc3\x89.pl"};
    temp_tree tree;
    for (const std::string &name : names)
        tree.write(name, "");
    for (const char *pattern : {"*.c", "*.C", "*.*", "readme.*", "a?c.txt", "*c", "b*",
                                "\xc3\x89T\xc3\x89.*", "*t\xc3\xa9*", "a.*.c", "*"}) {
        std::vector<std::string> listed;
        find_t record;
        std::u8string spelled = (tree.root / fs::path(std::u8string(pattern, pattern + std::strlen(pattern))))
                                    .generic_u8string();
        std::string path(spelled.begin(), spelled.end());
        for (int more = host_findfirst(path.c_str(), record, attribute_archive); more == 0; more = host_findnext(record))
            listed.push_back(record.name);
        for (const std::string &name : names) {
            bool is_listed = std::find(listed.begin(), listed.end(), name) != listed.end();
            EXPECT_EQ(host_name_matches(pattern, name.c_str()), is_listed) << pattern << " against " << name;
        }
    }
    EXPECT_EQ(host_name_matches("FOO.C", "foo.c"), names_ignore_case());
    EXPECT_TRUE(host_name_matches("foo.c", "foo.c"));
    EXPECT_FALSE(host_name_matches("foo.c", "foo.cc"));
}

// A FIFO where a regular file was listed, or a device's name, must not
// block the run: the open returns at once, and the reason says what
// happened.
TEST(host_open, a_fifo_or_a_device_fails_at_once)
{
    temp_tree tree;
    std::string blocking = (tree.root / make_blocking_entry(tree.root)).string();
    host_file file;
    EXPECT_FALSE(host_open(blocking.c_str(), file));
    EXPECT_EQ(host_last_error(), host_not_regular);
    EXPECT_STREQ(host_error_text(host_last_error()), "not a regular file");
}

// What a read of an open FILE gives: its bytes, or that it failed.
std::string read_some(host_file &file)
{
    char buffer[64];
    std::int64_t got = host_read(file, buffer, sizeof buffer);
    return got < 0 ? "read failed" : std::string(buffer, static_cast<std::size_t>(got));
}

std::string failure()
{
    return std::string("error: ") + host_error_text(host_last_error());
}

// What host_open and a read give for PATH.
std::string open_and_read(const char *path)
{
    host_file file;
    if (!host_open(path, file))
        return failure();
    std::string got = read_some(file);
    host_close(file);
    return got;
}

#if !defined(_WIN32)
// A whole path is opened after a link in its last component too, by an open
// that the kernel refuses for what is no regular file and as a path first.
TEST(host_open, a_whole_path_follows_a_link)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    std::filesystem::create_symlink("a.c", tree.root / "ln.c");
    for (bool kernel_check : {true, false}) {
        host_set_kernel_regular_check(kernel_check);
        EXPECT_EQ(open_and_read((tree.root / "a.c").c_str()), "alpha") << kernel_check;
        EXPECT_EQ(open_and_read((tree.root / "ln.c").c_str()), "alpha") << kernel_check;
    }
    host_set_kernel_regular_check(true);
}

int descriptors_counted(const char *path);

// What opening the file NAME of the directory DIRECTORY of TREE gives, as a
// file that a listing of the directory found: its identity as listed, and
// the directory's, that of DIRECTORY itself or, where LISTED_ELSEWHERE, that
// of another directory, which the listing saw before it was swapped. No
// descriptor is counted as held after.
std::string open_as_listed(const temp_tree &tree, const char *directory, const char *name, bool listed_elsewhere)
{
    const std::string path = (tree.root / directory / name).string();
    const std::string directory_path = (tree.root / directory).string() + "/";
    struct stat listed;
    EXPECT_EQ(stat((listed_elsewhere ? tree.root : tree.root / directory).c_str(), &listed), 0);
    host_file_name file_name;
    file_name.path = path.c_str();
    file_name.directory = directory_path.c_str();
    file_name.name_in_directory = name;
    file_name.directory_identity = {static_cast<std::uint64_t>(listed.st_dev), static_cast<std::uint64_t>(listed.st_ino)};
    file_name.identity = {static_cast<std::uint64_t>(listed.st_dev), 1};
    int counted_before = descriptors_counted((tree.root / "counted.c").c_str());
    host_file file;
    std::string got;
    if (host_open(file_name, file)) {
        got = read_some(file);
        host_close(file);
    } else {
        got = failure();
    }
    EXPECT_EQ(descriptors_counted((tree.root / "counted.c").c_str()), counted_before) << path;
    return got;
}

// A listed file whose directory is gone is missing; one whose whole path is
// no regular file where the directory is no longer the one listed is in a
// directory that changed, as its open through the directory tells.
TEST(host_open, a_listed_file_is_opened_again_through_its_directory)
{
    temp_tree tree(std::vector<fixture_file>{{"counted.c", "int counted;\n"}, {"d/a.c", "alpha"}});
    ASSERT_TRUE(make_fifo(tree.root / "d" / "fifo.c"));
    EXPECT_EQ(open_as_listed(tree, "gone", "a.c", true), std::string("error: ") + host_error_text(ENOENT));
    EXPECT_EQ(open_as_listed(tree, "d", "fifo.c", false), "error: not a regular file");
    EXPECT_EQ(open_as_listed(tree, "d", "fifo.c", true), "error: changed while being searched");
    EXPECT_EQ(open_as_listed(tree, "d", "a.c", true), "error: changed while being searched");
}

// A directory named with a slash at its end is no regular file, as it is
// without one: the name that follows the slash is not looked for.
TEST(host_open, a_directory_named_with_a_slash_is_no_regular_file)
{
    temp_tree tree(std::vector<fixture_file>{{"sub/a.c", "alpha"}});
    for (const char *name : {"sub", "sub/"}) {
        EXPECT_EQ(open_and_read((tree.root.string() + "/" + name).c_str()), "error: not a regular file") << name;
    }
}
#endif

#if !defined(_WIN32) && !defined(BREVIMAR_LINUX_SYSTEM)
// Where the system cannot open nothing but a regular file, what is put in a
// regular file's place between its lookup and its open is opened for that
// instant only: without waiting, never as the controlling terminal, and
// closed again unread. A link put there where none is followed is no regular
// file either. Each case: what the seam puts in place of the file, whether
// the name follows a link, and the reason of the failure.
struct swapped_before_open {
    const char *shows;
    enum { fifo, link, terminal_link } put;
    bool follow;
};

swapped_before_open swapping;
std::filesystem::path swapped_target;  // the link's, or the terminal's
std::atomic<bool> swapped_now{false};

void swap_before_open(const char *path)
{
    if (swapped_now.exchange(true))
        return;
    std::filesystem::remove(path);
    if (swapping.put == swapped_before_open::fifo)
        make_fifo(path);
    else
        std::filesystem::create_symlink(swapped_target, path);
}

// What opening PATH gives while the seam swaps it as C says, the reason of
// an earlier failure still noted; no descriptor may be left open.
std::string open_swapped(const swapped_before_open &c, const std::string &path)
{
    temp_tree other(std::vector<fixture_file>{{"outside.c", "outside"}});
    if (c.put == swapped_before_open::link)
        swapped_target = other.root / "outside.c";
    swapping = c;
    swapped_now = false;
    host_file file;
    EXPECT_FALSE(host_open((other.root / "missing.c").c_str(), file));
    int before = open_descriptor_count();
    host_set_between_lookup_and_open(swap_before_open);
    host_file_name name;
    name.path = path.c_str();
    name.follow = c.follow;
    std::string got;
    if (host_open(name, file)) {
        got = read_some(file);
        host_close(file);
    } else {
        got = failure();
    }
    host_set_between_lookup_and_open(nullptr);
    EXPECT_EQ(open_descriptor_count(), before) << c.shows;
    EXPECT_TRUE(swapped_now.load()) << c.shows;
    return got;
}

TEST(host_open, what_is_put_in_place_between_lookup_and_open_is_not_read)
{
    const swapped_before_open cases[] = {
        {"a FIFO", swapped_before_open::fifo, false},
        {"a FIFO, where links are followed", swapped_before_open::fifo, true},
        {"a link, where none is followed", swapped_before_open::link, false},
    };
    for (const swapped_before_open &c : cases) {
        temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
        EXPECT_EQ(open_swapped(c, (tree.root / "a.c").string()), "error: not a regular file") << c.shows;
    }
}

// A terminal put in place is not made the controlling terminal of a process
// that has none.
TEST(host_open, a_terminal_put_in_place_between_lookup_and_open_is_not_made_the_controlling_one)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    const std::string path = (tree.root / "a.c").string();
    host_end_pool();
    EXPECT_EXIT(
        {
            if (setsid() < 0)
                _exit(3);
            int terminal = posix_openpt(O_RDWR | O_NOCTTY);
            if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
                _exit(4);
            swapped_target = ptsname(terminal);
            std::string got = open_swapped({"a terminal", swapped_before_open::terminal_link, true}, path);
            int controlling = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            std::fprintf(stderr, "%s, %s\n", got.c_str(), controlling >= 0 ? "controlling" : "not controlling");
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq("error: not a regular file, not controlling\n"));
}

#endif

#if !defined(_WIN32)
// A link that leads round to itself is no regular file, where the kernel
// refuses what is none and where the name is opened as a path first. The
// plain POSIX host opens it as the system does, and gives the system's reason.
TEST(host_open, a_link_that_leads_to_itself_is_no_regular_file)
{
    temp_tree tree;
    std::filesystem::create_symlink("loop.c", tree.root / "loop.c");
    std::string path = (tree.root / "loop.c").string();
#if defined(BREVIMAR_LINUX_SYSTEM)
    const std::string expected = "error: not a regular file";
#else
    const std::string expected = std::string("error: ") + host_error_text(ELOOP);
#endif
    for (bool kernel_check : {true, false}) {
        host_set_kernel_regular_check(kernel_check);
        std::string got = open_and_read(path.c_str());
        host_set_kernel_regular_check(true);
        EXPECT_EQ(got, expected) << (kernel_check ? "with the kernel's check" : "as a path first");
    }
}

// Every way of opening a file gives a descriptor that reads, never waits,
// and is not handed to a child: with the kernel's check, through a path
// first, and by the name again where no descriptor is left for the path's.
TEST(host_open, gives_a_descriptor_for_reading_that_never_waits_and_stays_in_the_process)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    std::string path = (tree.root / "a.c").string();
    struct way {
        const char *shows;
        bool kernel_check;
        unsigned limit;
    };
    const way ways[] = {{"with the kernel's check", true, 0}, {"as a path first", false, 0},
                        {"by the name again", false, 1}};
    for (const way &w : ways) {
        host_set_kernel_regular_check(w.kernel_check);
        host_limit_descriptors(w.limit, w.limit != 0);
        host_file file;
        bool opened = host_open(path.c_str(), file);
        int status = opened ? fcntl(static_cast<int>(file.descriptor), F_GETFL) : -1;
        int descriptor_flags = opened ? fcntl(static_cast<int>(file.descriptor), F_GETFD) : -1;
        if (opened)
            host_close(file);
        host_limit_descriptors(0, false);
        host_set_kernel_regular_check(true);

        ASSERT_TRUE(opened) << w.shows;
        EXPECT_EQ(status & O_ACCMODE, O_RDONLY) << w.shows;
        EXPECT_NE(status & O_NONBLOCK, 0) << w.shows;
        EXPECT_NE(descriptor_flags & FD_CLOEXEC, 0) << w.shows;
    }
}
#endif

// What taking the I-th file of BATCH and a read give.
std::string take_and_read(host_batch &batch, std::size_t i)
{
    host_file file;
    if (!host_batch_take(batch, i, file))
        return failure();
    std::string got = read_some(file);
    host_batch_close(batch, file);
    return got;
}

struct batch_case {
    const char *shows;
    std::vector<std::string> names;  // the names of the batch, in this order
    std::vector<std::size_t> taken;  // the files then taken, in this order
};

void PrintTo(const batch_case &c, std::ostream *out)
{
    *out << c.shows;
}

// How the batch may open ahead: allowed or not, and where allowed, which call
// of the system fails, after how many of it succeeded; whether the kernel
// may refuse what is no regular file, or each file is opened as a path first;
// and whether standard input is closed, so that a file may get descriptor 0.
// Where the system gives a ring, or the test plays its kernel (PLAYED), how
// many of the files that can be opened are opened ahead in the first group and
// in the second (every: all of them): none once a call of the ring failed, or
// the kernel cancelled an open; and whether the run GIVES_UP opening ahead,
// as it does after every failure of a call (host_fail_ring); and whether the
// files it opened ahead are closed at once, by a ring given up meanwhile;
// and whether the ring is refused as it is set up, and so given back at once.
constexpr int every = -1;
struct batch_means {
    const char *shows;
    bool allowed;
    host_ring_call failing;
    unsigned after;
    bool kernel_check;
    int first_ahead;
    int second_ahead;
    bool input_closed = false;
    const played_kernel *played = nullptr;
    bool gives_up = false;
    bool closed_at_once = false;
    bool refused_at_once = false;
};

#if defined(BREVIMAR_OPENS_AHEAD)
// The kernels that the tests play: as the system's, and with each of the
// answers that a batch must survive.
const played_kernel as_the_kernel{};
const played_kernel descriptor_high{.descriptor_high = true};
const played_kernel before_the_setup_flags{.flags_refused = true};
const played_kernel queues_apart{.queues_apart = true};
const played_kernel queues_refused{.mapping_refused = IORING_OFF_SQ_RING};
const played_kernel completions_refused_queues_apart{.queues_apart = true, .mapping_refused = IORING_OFF_CQ_RING};
const played_kernel entries_refused{.mapping_refused = IORING_OFF_SQES};
const played_kernel no_dropless_completions{.features_missing = IORING_FEAT_NODROP};
const played_kernel no_skipped_completions{.features_missing = IORING_FEAT_CQE_SKIP};
const played_kernel no_probe{.probe_refused = true};
const played_kernel no_openat{.operation_missing = IORING_OP_OPENAT};
const played_kernel no_openat2{.operation_missing = IORING_OP_OPENAT2};
const played_kernel no_close{.operation_missing = IORING_OP_CLOSE};
const played_kernel openat2_the_last{.last_operation = IORING_OP_OPENAT2};
// A call that a signal interrupts is made again, up to eight times a group.
const played_kernel interrupted_once{.interruptions = 1};
const played_kernel interrupted_seven_times{.interruptions = 7};
const played_kernel interrupted_eight_times{.interruptions = 8};
const played_kernel busy{.enter_error = EBUSY};
const played_kernel busy_after_a_close{.busy_after_a_close = true};
const played_kernel busy_after_an_open{.busy_after_an_open = true};
const played_kernel busy_after_two_files{.busy_after_files = 2};
const played_kernel one_entry_a_call{.one_at_a_time = true};
const played_kernel takes_no_entry{.takes_nothing = true};
const played_kernel completions_late{.late = true};
const played_kernel completions_late_one_entry_a_call{.one_at_a_time = true, .late = true};
const played_kernel completions_reversed{.reversed = true};
const played_kernel closes_fail{.close_result = -EIO};
const played_kernel closes_fail_late{.late = true, .close_result = -EIO};
const played_kernel opens_would_wait{.open_result = -EAGAIN};
const played_kernel opens_short_of_descriptors{.open_result = -EMFILE};
const played_kernel opens_short_of_descriptors_ring_high{.descriptor_high = true, .open_result = -EMFILE};
// Each open answers a descriptor that is not open, as a file would whose
// look (fstat) fails.
const played_kernel opens_give_what_cannot_be_looked_at{.open_result = 1 << 20};
const played_kernel opens_give_what_cannot_be_looked_at_ring_high{.descriptor_high = true, .open_result = 1 << 20};
#endif

const batch_means batch_means_cases[] = {
    {"", true, host_ring_call::none, 0, true, every, every},
    {"_not_allowed", false, host_ring_call::none, 0, true, 0, 0},
    {"_no_ring", true, host_ring_call::setup, 0, true, 0, 0},
    {"_no_mapping", true, host_ring_call::map, 0, true, 0, 0},
    {"_second_mapping_refused", true, host_ring_call::map, 1, true, 0, 0},
    // The kernels with every feature needed map both queues as one.
    {"_third_mapping_refused", true, host_ring_call::map, 2, true, every, every},
    {"_first_call_fails", true, host_ring_call::enter, 0, true, 0, 0},
    {"_later_call_fails", true, host_ring_call::enter, 1, true, every, 0},
    {"_opens_cancelled", true, host_ring_call::open, 0, true, 0, 0},
    {"_later_open_cancelled", true, host_ring_call::open, 1, true, 1, 0},
    {"_as_paths_first", true, host_ring_call::none, 0, false, every, every},
    {"_not_allowed_as_paths_first", false, host_ring_call::none, 0, false, 0, 0},
    {"_later_call_fails_as_paths_first", true, host_ring_call::enter, 1, false, every, 0},
    {"_standard_input_closed", true, host_ring_call::none, 0, true, every, every, true},
    {"_standard_input_closed_as_paths_first", true, host_ring_call::none, 0, false, every, every, true},
    {"_not_allowed_standard_input_closed", false, host_ring_call::none, 0, true, 0, 0, true},
#if defined(BREVIMAR_OPENS_AHEAD)
    {"_played", true, host_ring_call::none, 0, true, every, every, false, &as_the_kernel},
    {"_played_as_paths_first", true, host_ring_call::none, 0, false, every, every, false, &as_the_kernel},
    {"_played_standard_input_closed", true, host_ring_call::none, 0, true, every, every, true, &as_the_kernel},
    // A file opened ahead gets descriptor 0.
    {"_played_standard_input_closed_ring_high", true, host_ring_call::none, 0, true, every, every, true,
     &descriptor_high},
    {"_played_standard_input_closed_ring_high_as_paths_first", true, host_ring_call::none, 0, false, every, every,
     true, &descriptor_high},
    {"_played_later_open_cancelled_standard_input_closed_ring_high", true, host_ring_call::open, 1, true, 1, 0, true,
     &descriptor_high},
    {"_played_no_mapping", true, host_ring_call::map, 0, true, 0, 0, false, &as_the_kernel, false, false, true},
    {"_played_second_mapping_refused", true, host_ring_call::map, 1, true, 0, 0, false,
     &as_the_kernel, false, false, true},
    {"_played_third_mapping_refused", true, host_ring_call::map, 2, true, every, every, false, &as_the_kernel},
    {"_played_before_the_setup_flags", true, host_ring_call::none, 0, true, every, every, false,
     &before_the_setup_flags},
    {"_played_queues_apart", true, host_ring_call::none, 0, true, every, every, false, &queues_apart},
    {"_played_queues_apart_second_mapping_refused", true, host_ring_call::map, 1, true, 0, 0, false,
     &queues_apart, false, false, true},
    {"_played_queues_apart_third_mapping_refused", true, host_ring_call::map, 2, true, 0, 0, false,
     &queues_apart, false, false, true},
    {"_played_queues_refused", true, host_ring_call::none, 0, true, 0, 0, false, &queues_refused, false, false, true},
    {"_played_queues_apart_completions_refused", true, host_ring_call::none, 0, true, 0, 0, false,
     &completions_refused_queues_apart, false, false, true},
    {"_played_entries_refused", true, host_ring_call::none, 0, true, 0, 0, false, &entries_refused, false, false, true},
    {"_played_no_dropless_completions", true, host_ring_call::none, 0, true, 0, 0, false,
     &no_dropless_completions, false, false, true},
    {"_played_no_skipped_completions", true, host_ring_call::none, 0, true, 0, 0, false,
     &no_skipped_completions, false, false, true},
    {"_played_no_probe", true, host_ring_call::none, 0, true, 0, 0, false, &no_probe, false, false, true},
    {"_played_no_openat", true, host_ring_call::none, 0, true, 0, 0, false, &no_openat, false, false, true},
    {"_played_no_openat2", true, host_ring_call::none, 0, false, 0, 0, false, &no_openat2, false, false, true},
    {"_played_no_close", true, host_ring_call::none, 0, true, 0, 0, false, &no_close, false, false, true},
    {"_played_openat2_the_last", true, host_ring_call::none, 0, true, every, every, false, &openat2_the_last},
    {"_played_interrupted_once", true, host_ring_call::none, 0, true, every, every, false, &interrupted_once},
    {"_played_interrupted_seven_times", true, host_ring_call::none, 0, true, every, every, false,
     &interrupted_seven_times},
    {"_played_interrupted_eight_times", true, host_ring_call::none, 0, true, 0, 0, false, &interrupted_eight_times,
     true},
    {"_played_busy", true, host_ring_call::none, 0, true, 0, 0, false, &busy, true},
    {"_played_busy_after_a_close", true, host_ring_call::none, 0, true, every, 0, false, &busy_after_a_close, true},
    {"_played_busy_after_a_close_as_paths_first", true, host_ring_call::none, 0, false, every, 0, false,
     &busy_after_a_close, true},
    {"_played_busy_after_an_open", true, host_ring_call::none, 0, true, 1, 0, false, &busy_after_an_open, true, true},
    {"_played_busy_after_an_open_as_paths_first", true, host_ring_call::none, 0, false, 1, 0, false,
     &busy_after_an_open, true, true},
    {"_played_one_entry_a_call", true, host_ring_call::none, 0, true, every, every, false, &one_entry_a_call},
    {"_played_one_entry_a_call_as_paths_first", true, host_ring_call::none, 0, false, every, every, false,
     &one_entry_a_call},
    {"_played_takes_no_entry", true, host_ring_call::none, 0, true, 0, 0, false, &takes_no_entry, true},
    {"_played_completions_late", true, host_ring_call::none, 0, true, every, every, false, &completions_late},
    {"_played_completions_late_as_paths_first", true, host_ring_call::none, 0, false, every, every, false,
     &completions_late},
    {"_played_completions_late_one_entry_a_call", true, host_ring_call::none, 0, true, every, every, false,
     &completions_late_one_entry_a_call},
    {"_played_completions_reversed", true, host_ring_call::none, 0, true, every, every, false,
     &completions_reversed},
    {"_played_closes_fail", true, host_ring_call::none, 0, true, every, every, false, &closes_fail},
    {"_played_closes_fail_late", true, host_ring_call::none, 0, false, every, every, false, &closes_fail_late},
    {"_played_opens_would_wait", true, host_ring_call::none, 0, true, 0, 0, false, &opens_would_wait, true},
    {"_played_opens_short_of_descriptors", true, host_ring_call::none, 0, true, 0, 0, false,
     &opens_short_of_descriptors},
    // A file opened the usual way gets descriptor 0; as paths first, the
    // folder of the thread's descriptors does.
    {"_played_opens_short_of_descriptors_standard_input_closed_ring_high", true, host_ring_call::none, 0, true, 0, 0,
     true, &opens_short_of_descriptors_ring_high},
    {"_played_opens_short_of_descriptors_standard_input_closed_ring_high_as_paths_first", true, host_ring_call::none,
     0, false, 0, 0, true, &opens_short_of_descriptors_ring_high},
#endif
};

void PrintTo(const batch_means &m, std::ostream *out)
{
    *out << (m.shows[0] == '\0' ? "allowed" : m.shows + 1);
}

class batch : public testing::TestWithParam<std::tuple<batch_case, batch_means>> {};

#if defined(BREVIMAR_OPENS_AHEAD)
// Whether the batch's ring opens files here: the build opens ahead, and the
// system gives the process a ring.
bool ring_here()
{
    static const bool given = system_gives_io_uring();
    return given;
}

// Whether the kernel refuses what is no regular file (openat2's flag for it,
// which refuses the root directory): where it does not (an older kernel,
// qemu-user), the host opens each file as a path first whatever a test asks.
bool kernel_checks_regular()
{
    static const bool checks = [] {
        open_how how{};
        how.flags = O_RDONLY | O_CLOEXEC | (std::uint64_t{1} << 32);
        long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd >= 0)
            close(static_cast<int>(fd));
        constexpr int not_regular = 134;
        return fd < 0 && errno == not_regular;
    }();
    return checks;
}

// How many files of the COUNT that BATCH was just given it opened ahead.
int opened_ahead(const host_batch &batch, std::size_t count)
{
    return static_cast<int>(std::count_if(batch.opened, batch.opened + count, [](host_descriptor fd) { return fd >= 0; }));
}
#else
// The builds that do not open ahead test no count that depends on it.
bool kernel_checks_regular()
{
    return true;
}
#endif

#if !defined(_WIN32)
// How many descriptors the host counts as held by the run's threads: under a
// limit, that many fewer opens of PATH succeed. The limit is raised until one
// open succeeds and one fails, so that a count left too high, or below none,
// by an earlier fault is told exactly too.
int descriptors_counted(const char *path)
{
    for (int limit = 8;; limit *= 2) {
        host_limit_descriptors(static_cast<unsigned>(limit), true);
        std::vector<host_file> files;
        for (int i = 0; i < 2 * limit; ++i) {
            host_file file;
            if (!host_open(path, file))
                break;
            files.push_back(file);
        }
        for (host_file &file : files)
            host_close(file);
        host_limit_descriptors(0, false);
        bool all_opened = files.size() == static_cast<std::size_t>(2 * limit);
        if ((!files.empty() && !all_opened) || limit >= 1 << 16)
            return limit - static_cast<int>(files.size());
    }
}

// Whether FD is an open descriptor of the process.
bool is_open(host_descriptor fd)
{
    return fcntl(static_cast<int>(fd), F_GETFD) != -1;
}
#endif

// A batch changes no result: in the order of the batch or in another, for a
// name that fails or that is no longer a regular file, each file taken gives
// what an open alone gives; a second group closes what the first left; and
// once the batch ends no descriptor is left open, nor counted as held. The
// same holds where the system fails the batch at any of its calls, at the
// first group or later, and where a file gets descriptor 0. Where the system
// gives a ring, the files are opened ahead until a call of the ring fails,
// and from then on no batch of the run opens ahead; a file opened ahead is
// closed with the ring's next call, and one opened the usual way at once.
TEST_P(batch, gives_what_an_open_alone_gives)
{
    const auto &[c, means] = GetParam();
    const bool allowed = means.allowed;
    // Whether the files are opened with the kernel's check indeed.
    const bool kernel_check = means.kernel_check && kernel_checks_regular();
#if defined(_WIN32)
    if (means.input_closed)
        GTEST_SKIP() << "descriptor 0 is POSIX's";
#endif
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}, {"c.c", "charlie"}, {"d.c", ""}});
    std::string blocking = make_blocking_entry(tree.root);
    std::vector<std::string> paths;
    for (const std::string &name : c.names)
        paths.push_back((tree.root / (name == "blocking" ? blocking : name)).string());
    std::vector<host_file_name> names(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        names[i].path = paths[i].c_str();
    std::vector<std::string> expected;
    for (std::size_t i : c.taken)
        expected.push_back(open_and_read(paths[i].c_str()));
    // The files that an open ahead gives a descriptor: a FIFO only as a path.
    int can_open = 0;
    for (const std::string &name : c.names)
        can_open += name != "gone.c" && (name != "blocking" || !kernel_check);
    if (names.size() < 2)
        can_open = 0;
    auto ahead_of = [&](int wanted) { return wanted == every ? can_open : std::min(wanted, can_open); };
    std::string readable = (tree.root / "a.c").string();

#if !defined(_WIN32)
    int input = -1;
    if (means.input_closed) {
        input = fcntl(0, F_DUPFD_CLOEXEC, 3);
        ASSERT_GE(input, 0);
        close(0);
    }
    int counted_before = descriptors_counted(readable.c_str());
#endif
    host_set_kernel_regular_check(means.kernel_check);
    host_set_open_ahead(allowed);
    host_fail_ring(means.failing, means.after);
#if defined(BREVIMAR_OPENS_AHEAD)
    play_kernel(means.played);
#endif
    int before = open_descriptor_count();
    host_batch files;
    std::vector<std::string> got;
    std::vector<int> ahead;
    std::vector<bool> closed_with_next_call, taken_ahead;
    int paths_closed_at_once = 0;
    // Files closed that still hold a descriptor, and files opened ahead that
    // the batch still held when one was opened the usual way.
    int closed_holding = 0;
    int held_beside_a_usual_open = 0;
    // A ring refused as it is set up holds nothing once the first open has
    // returned: no mapping, and no descriptor, not even once the batch ends
    // (it closes no number that the process has given to another file since).
#if defined(BREVIMAR_OPENS_AHEAD)
    unsigned refused_mappings = 0;
    int refused_held = 0;
#endif
    int given_since = -1;
    for (int group = 0; group < 2; ++group) {
        host_batch_open(files, names.data(), names.size());
#if defined(BREVIMAR_OPENS_AHEAD)
        ahead.push_back(opened_ahead(files, names.size()));
        if (group == 0 && means.refused_at_once) {
            refused_mappings = played_mappings_left();
            refused_held = open_descriptor_count() - before;
            given_since = fcntl(2, F_DUPFD_CLOEXEC, 0);
        }
#endif
        for (std::size_t i : c.taken) {
#if defined(BREVIMAR_OPENS_AHEAD)
            bool was_ahead = files.opened[i] >= 0;
            // What was opened ahead as a path is closed with the ring's next
            // call too, whatever its take gives.
            host_descriptor located = !kernel_check ? files.opened[i] : -1;
#else
            bool was_ahead = false;
            host_descriptor located = -1;
#endif
            host_file file;
            bool taken = host_batch_take(files, i, file);
#if defined(BREVIMAR_OPENS_AHEAD)
            if (!was_ahead)
                held_beside_a_usual_open += opened_ahead(files, names.size());
#endif
#if !defined(_WIN32)
            paths_closed_at_once += located >= 0 && !is_open(located);
#else
            (void)located;
#endif
            if (!taken) {
                got.push_back(failure());
                continue;
            }
            got.push_back(read_some(file));
            host_descriptor fd = file.descriptor;
            host_batch_close(files, file);
            closed_holding += file.descriptor != -1;
            taken_ahead.push_back(was_ahead && !means.closed_at_once);
#if !defined(_WIN32)
            closed_with_next_call.push_back(is_open(fd));
#else
            (void)fd;
            closed_with_next_call.push_back(false);
#endif
        }
    }
    host_batch_flush(files);
    int flushed = open_descriptor_count() - (given_since >= 0);
    host_batch_end(files);
    bool ring_kept = files.ring != nullptr;
#if defined(BREVIMAR_OPENS_AHEAD)
    bool given_since_closed = false;
    if (given_since >= 0) {
        given_since_closed = !is_open(given_since);
        close(given_since);
    }
#endif
    int after = open_descriptor_count();
#if defined(BREVIMAR_OPENS_AHEAD)
    unsigned mappings_left = played_mappings_left();
#endif
    // The next batch of the run: after a failure, it opens nothing ahead,
    // and calls no ring to open or close.
    unsigned calls = host_ring_calls(host_ring_call::enter);
    bool failed = means.failing != host_ring_call::none || means.gives_up;
    host_batch next;
    host_batch_open(next, names.data(), names.size());
    std::vector<std::string> got_next;
#if defined(BREVIMAR_OPENS_AHEAD)
    int next_ahead = opened_ahead(next, names.size());
#endif
    for (std::size_t i : c.taken)
        got_next.push_back(take_and_read(next, i));
    host_batch_end(next);
    unsigned next_calls = host_ring_calls(host_ring_call::enter) - calls;
    unsigned ring_closes = host_ring_calls(host_ring_call::close);
    unsigned ring_opens = host_ring_calls(host_ring_call::open);
    int after_next = open_descriptor_count();
#if defined(BREVIMAR_OPENS_AHEAD)
    play_kernel(nullptr);
#endif
    host_set_open_ahead(true);
    host_fail_ring(host_ring_call::none, 0);
    host_set_kernel_regular_check(true);
#if !defined(_WIN32)
    int counted_after = descriptors_counted(readable.c_str());
    if (means.input_closed) {
        dup2(input, 0);
        close(input);
    }
#endif

    EXPECT_EQ(got_next, expected) << "in the next batch";
    std::vector<std::string> one_group = expected;
    expected.insert(expected.end(), one_group.begin(), one_group.end());
    EXPECT_EQ(got, expected);
#if defined(BREVIMAR_OPENS_AHEAD)
    if (ring_here() || means.played != nullptr) {
        EXPECT_EQ(ahead, (std::vector<int>{ahead_of(means.first_ahead), ahead_of(means.second_ahead)}))
            << "files opened ahead in each group";
        EXPECT_EQ(next_ahead, failed ? 0 : ahead_of(means.first_ahead)) << "files opened ahead by the next batch";
        if (failed) {
            EXPECT_EQ(next_calls, 0u) << "calls of a ring after a failure";
        } else {
            EXPECT_EQ(ring_opens, static_cast<unsigned>(ahead[0] + ahead[1] + next_ahead)) << "files that the ring opened";
            // Each file opened ahead is closed by a call of the ring.
            if (kernel_check) {
                EXPECT_EQ(ring_closes, static_cast<unsigned>(ahead[0] + ahead[1] + next_ahead))
                    << "files that the ring closed";
            }
        }
        EXPECT_EQ(mappings_left, 0u) << "mappings of the ring left once the batch ended";
        if (means.refused_at_once) {
            EXPECT_EQ(refused_mappings, 0u) << "mappings of a ring refused, once the first open returned";
            EXPECT_EQ(refused_held, 0) << "descriptors of a ring refused, once the first open returned";
            EXPECT_FALSE(given_since_closed) << "a descriptor given since closed by the batch's end";
        }
    }
#else
    (void)ahead_of;
    (void)failed;
    (void)next_calls;
    (void)ring_closes;
    (void)ring_opens;
#endif
    EXPECT_EQ(closed_with_next_call, taken_ahead) << "files left open for the ring to close";
    EXPECT_EQ(paths_closed_at_once, 0) << "path descriptors closed at once, not left for the ring to close";
    EXPECT_EQ(closed_holding, 0) << "files closed that still hold a descriptor";
    EXPECT_EQ(held_beside_a_usual_open, 0) << "files opened ahead still held by an open of the usual way";
    EXPECT_FALSE(ring_kept) << "a batch ended keeps its ring";
#if !defined(_WIN32)
    // A flushed batch holds no file, only the means it keeps for its next group:
    // its ring and, where files are opened as paths first, the folder of the
    // thread's descriptors that they are opened again through. (A Windows
    // process's count of handles also holds those that wine opens and closes
    // for itself now and then, so there it says nothing exact.)
    EXPECT_LE(flushed, before + (kernel_check ? 1 : 2)) << "files left open by a flush";
    EXPECT_EQ(after, before) << "descriptors left open";
    EXPECT_EQ(after_next, before) << "descriptors left open by the next batch";
    EXPECT_EQ(counted_before, 0) << "descriptors counted as held before the test: an earlier one left the count off";
    EXPECT_EQ(counted_after, counted_before) << "descriptors counted as held";
#else
    (void)before;
    (void)flushed;
    (void)after;
    (void)after_next;
#endif
}

const batch_case batch_cases[] = {
    {"in_order", {"a.c", "b.c", "c.c", "d.c"}, {0, 1, 2, 3}},
    {"some_never_taken", {"a.c", "b.c", "c.c", "d.c"}, {0, 2}},
    {"none_taken", {"a.c", "b.c", "c.c"}, {}},
    {"in_another_order", {"a.c", "b.c", "c.c"}, {2, 0, 1}},
    {"a_missing_file", {"a.c", "gone.c", "b.c"}, {0, 1, 2}},
    {"a_fifo_or_a_device", {"a.c", "blocking", "b.c"}, {0, 1, 2}},
    {"one_name", {"a.c"}, {0}},
    {"the_same_name_twice", {"a.c", "a.c"}, {0, 1}},
    {"the_same_file_taken_twice", {"a.c", "b.c"}, {0, 0, 1}},
    {"a_full_batch",
     {"a.c", "b.c", "c.c", "d.c", "a.c", "b.c", "c.c", "d.c", "a.c", "b.c", "c.c", "d.c", "a.c", "b.c", "c.c", "d.c"},
     {15, 0, 7}},
};

INSTANTIATE_TEST_SUITE_P(
    host, batch, testing::Combine(testing::ValuesIn(batch_cases), testing::ValuesIn(batch_means_cases)),
    [](const testing::TestParamInfo<std::tuple<batch_case, batch_means>> &info) {
        return std::string(std::get<0>(info.param).shows) + std::get<1>(info.param).shows;
    });

#if defined(BREVIMAR_OPENS_AHEAD)
// A ring lets the kernel open on one thread of its own at most the files that
// must wait for the disk, one at a time as the run's own opens would.
TEST(host_batch, asks_the_kernel_for_one_thread_at_most)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&as_the_kernel);
    host_batch files;
    host_batch_open(files, names, 2);
    std::string got = take_and_read(files, 1);
    host_batch_end(files);
    std::array<unsigned, 2> workers = played_workers();
    play_kernel(nullptr);

    EXPECT_EQ(got, "bravo");
    EXPECT_EQ(workers, (std::array<unsigned, 2>{1, 1})) << "the kernel's threads, bound and unbound";
}

struct batch_task {
    const host_file_name *names;
    std::string got[2];
    bool ring_made = false;
    std::atomic<bool> done{false};
};

void open_as_a_batch(void *context, unsigned)
{
    auto &task = *static_cast<batch_task *>(context);
    host_batch files;
    host_batch_open(files, task.names, 2);
    task.ring_made = files.ring != nullptr;
    for (std::size_t i = 0; i < 2; ++i)
        task.got[i] = take_and_read(files, i);
    host_batch_end(files);
    task.done.store(true);
    task.done.notify_all();
}

#if !defined(BREVIMAR_OPENS_AHEAD)
// Where the build opens nothing ahead, a batch opens each file as it is
// taken, and no call of opening ahead is ever counted.
TEST(host_batch, counts_no_call_of_opening_ahead_where_the_build_makes_none)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    host_fail_ring(host_ring_call::none, 0);
    host_batch files;
    host_batch_open(files, names, 2);
    EXPECT_EQ(take_and_read(files, 1), "bravo");
    EXPECT_EQ(take_and_read(files, 0), "alpha");
    host_batch_end(files);
    for (host_ring_call call : {host_ring_call::setup, host_ring_call::map, host_ring_call::enter,
                                host_ring_call::open, host_ring_call::close})
        EXPECT_EQ(host_ring_calls(call), 0u) << static_cast<int>(call);
}
#endif

// A thread of the pool that gets no memory for a batch's ring opens the
// batch's files the usual way.
TEST(host_batch, without_memory_for_its_ring_opens_the_usual_way)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    host_end_pool();
    host_set_worker_limit(2);
    batch_task task;
    task.names = names;
    host_fail_allocations(1, true);
    host_task work{open_as_a_batch, &task, nullptr};
    host_submit(work);
    task.done.wait(false);
    host_fail_allocations(0, false);
    host_end_pool();
    host_set_worker_limit(0);

    EXPECT_FALSE(task.ring_made);
    EXPECT_EQ(task.got[0], "alpha");
    EXPECT_EQ(task.got[1], "bravo");
}

// A group too small to open ahead closes at once what the group before left
// to the ring to close.
TEST(host_batch, a_group_of_one_closes_what_the_last_group_left)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&as_the_kernel);
    host_batch files;
    host_batch_open(files, names, 2);
    std::vector<host_descriptor> left;
    for (std::size_t i = 0; i < 2; ++i) {
        host_file file;
        ASSERT_TRUE(host_batch_take(files, i, file));
        left.push_back(file.descriptor);
        host_batch_close(files, file);
    }
    bool left_open = is_open(left[0]) && is_open(left[1]);
    host_batch_open(files, names + 1, 1);
    bool closed = !is_open(left[0]) && !is_open(left[1]);
    std::string got = take_and_read(files, 0);
    host_batch_end(files);
    play_kernel(nullptr);

    EXPECT_TRUE(left_open) << "the files taken were closed at once";
    EXPECT_TRUE(closed) << "the files of the last group are still open";
    EXPECT_EQ(got, "bravo");
}

// A ring that fails after two of a group's files have opened as paths is
// given up and called no more (the played kernel tells): the files are read
// all the same, and both path descriptors left to it are closed the usual way.
TEST(host_batch, a_ring_given_up_leaves_its_closes_to_the_usual_way)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}, {"c.c", "charlie"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string(), (tree.root / "c.c").string()};
    host_file_name names[3];
    for (std::size_t i = 0; i < 3; ++i)
        names[i].path = paths[i].c_str();
    int before = open_descriptor_count();
    host_set_kernel_regular_check(false);
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&busy_after_two_files);
    host_batch files;
    host_batch_open(files, names, 3);
    int ahead = opened_ahead(files, 3);
    std::string got[] = {take_and_read(files, 0), take_and_read(files, 1), take_and_read(files, 2)};
    host_batch_end(files);
    play_kernel(nullptr);
    host_fail_ring(host_ring_call::none, 0);
    host_set_kernel_regular_check(true);
    int after = open_descriptor_count();

    EXPECT_EQ(ahead, 2);
    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "bravo");
    EXPECT_EQ(got[2], "charlie");
    EXPECT_EQ(after, before) << "descriptors left open";
    EXPECT_EQ(descriptors_counted(paths[0].c_str()), 0) << "descriptors counted as held";
}

// A file that the ring opened and that cannot be looked at fails its take
// with the reason, opened ahead as a path or not, and leaves no descriptor
// open nor counted as held.
TEST(host_batch, a_file_opened_ahead_that_cannot_be_looked_at_fails_with_the_reason)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    const std::string bad = std::string("error: ") + host_error_text(EBADF);
    for (bool kernel_check : {true, false}) {
        const char *shows = kernel_check ? "with the kernel's check" : "as paths first";
        int before = open_descriptor_count();
        host_set_kernel_regular_check(kernel_check);
        host_fail_ring(host_ring_call::none, 0);
        play_kernel(&opens_give_what_cannot_be_looked_at);
        host_batch files;
        host_batch_open(files, names, 2);
        int ahead = opened_ahead(files, 2);
        std::string got[] = {take_and_read(files, 0), take_and_read(files, 1)};
        host_batch_end(files);
        play_kernel(nullptr);
        host_set_kernel_regular_check(true);
        int after = open_descriptor_count();

        EXPECT_EQ(ahead, 2) << shows;
        EXPECT_EQ(got[0], bad) << shows;
        EXPECT_EQ(got[1], bad) << shows;
        EXPECT_EQ(after, before) << shows << ": descriptors left open";
        EXPECT_EQ(descriptors_counted(paths[0].c_str()), 0) << shows << ": descriptors counted as held";
    }
}

// A take of a file opened ahead that failed leaves nothing for the ring to
// close: the file opened the usual way after it, on descriptor 0 here, is
// closed at once.
TEST(host_batch, a_failed_take_leaves_the_next_file_to_be_closed_at_once)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    int input = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(input, 0);
    close(0);
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&opens_give_what_cannot_be_looked_at_ring_high);
    host_batch files;
    host_batch_open(files, names, 2);
    std::string failed = take_and_read(files, 0);
    host_file file;
    bool taken = host_batch_take(files, 0, file);
    std::string got = taken ? read_some(file) : failure();
    host_descriptor fd = file.descriptor;
    if (taken)
        host_batch_close(files, file);
    bool left_open = taken && is_open(fd);
    host_batch_end(files);
    play_kernel(nullptr);
    dup2(input, 0);
    close(input);

    EXPECT_EQ(failed, std::string("error: ") + host_error_text(EBADF));
    EXPECT_EQ(got, "alpha");
    EXPECT_FALSE(left_open) << "the file opened the usual way, on descriptor " << fd << ", was left open";
}

// A file opened through the thread's own descriptors, where those got
// descriptor 0, is the file named, not one of the current folder that is
// named as the path descriptor's number.
TEST(host_batch, a_file_opened_through_descriptor_0_is_the_one_named)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    temp_tree decoys;
    for (int number = 0; number < 64; ++number)
        decoys.write(std::to_string(number), "decoy");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(decoys.root);
    int input = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(input, 0);
    close(0);
    host_set_kernel_regular_check(false);
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&opens_short_of_descriptors_ring_high);
    host_batch files;
    host_batch_open(files, names, 2);
    std::string got[] = {take_and_read(files, 0), take_and_read(files, 1)};
    host_batch_end(files);
    play_kernel(nullptr);
    host_set_kernel_regular_check(true);
    dup2(input, 0);
    close(input);
    std::filesystem::current_path(previous);

    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "bravo");
}

// Until a test asks for failures, no call of a ring fails, and a batch
// opens ahead: seen in a process of its own, in which no test before has
// asked for them (a death test that starts the tests' program again).
TEST(host_batch, opens_ahead_in_a_process_where_no_test_asked_for_failures)
{
#if defined(BREVIMAR_EMULATOR)
    GTEST_SKIP() << "a death test that starts the program again does not run under the emulator";
#else
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The tests' program itself is a regular file that is there.
            std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
            host_file_name names[2];
            names[0].path = names[1].path = path.c_str();
            play_kernel(&as_the_kernel);
            host_batch files;
            host_batch_open(files, names, 2);
            int ahead = opened_ahead(files, 2);
            host_batch_end(files);
            std::exit(ahead == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
#endif
}

// A call that the tests fail fails once, whatever errno held before it: a
// setup is not taken for one that a kernel from before its flags refused,
// nor a call of the ring for one that a signal interrupted.
TEST(host_batch, a_call_failed_by_the_tests_is_made_once)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    const std::pair<host_ring_call, int> rows[] = {{host_ring_call::setup, EINVAL}, {host_ring_call::enter, EINTR}};
    for (auto [call, error] : rows) {
        play_kernel(&as_the_kernel);
        // A batch before, so that what the first one measures (the
        // descriptors left, the workers) leaves errno alone in the next.
        host_batch before;
        host_batch_open(before, names, 2);
        host_batch_end(before);
        host_fail_ring(call, 0);
        host_batch files;
        errno = error;
        host_batch_open(files, names, 2);
        unsigned made = host_ring_calls(call);
        std::string got = take_and_read(files, 1);
        host_batch_end(files);
        play_kernel(nullptr);
        host_fail_ring(host_ring_call::none, 0);

        EXPECT_EQ(made, 1u) << "with errno " << error << " before";
        EXPECT_EQ(got, "bravo") << "with errno " << error << " before";
    }
}

// A file opened ahead as a path that cannot be opened again through it, for
// want of a descriptor, is opened by its name: it is read all the same, and
// the path given back then is not left to the ring to close again.
TEST(host_batch, a_path_opened_ahead_without_a_descriptor_to_spare_opens_by_the_name)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    int before = open_descriptor_count();
    host_set_kernel_regular_check(false);
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&as_the_kernel);
    host_batch files;
    host_batch_open(files, names, 2);
    int ahead = opened_ahead(files, 2);
    // The two paths and the folder of the thread's descriptors: no room for
    // a file opened through a path while its path is held.
    host_limit_descriptors(3, true);
    std::string got[] = {take_and_read(files, 0), take_and_read(files, 1)};
    host_limit_descriptors(0, false);
    host_batch_end(files);
    play_kernel(nullptr);
    host_set_kernel_regular_check(true);
    int after = open_descriptor_count();

    EXPECT_EQ(ahead, 2);
    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "bravo");
    EXPECT_EQ(after, before) << "descriptors left open";
    EXPECT_EQ(descriptors_counted(paths[0].c_str()), 0) << "descriptors counted as held";
}

// A ring that gets descriptor 0 is kept, whatever reason a failure before
// it left: it is not taken for one refused by a kernel from before its flags.
TEST(host_batch, a_ring_on_descriptor_0_is_kept)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    int input = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(input, 0);
    close(0);
    int before = open_descriptor_count();
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(&as_the_kernel);
    host_batch files;
    errno = EINVAL;
    host_batch_open(files, names, 2);
    int ahead = opened_ahead(files, 2);
    int during = open_descriptor_count();
    std::string got[] = {take_and_read(files, 0), take_and_read(files, 1)};
    host_batch_end(files);
    play_kernel(nullptr);
    int after = open_descriptor_count();
    dup2(input, 0);
    close(input);

    EXPECT_EQ(ahead, 2);
    EXPECT_EQ(during, before + 3) << "the ring and the two files opened ahead";
    EXPECT_EQ(got[0], "alpha");
    EXPECT_EQ(got[1], "bravo");
    EXPECT_EQ(after, before) << "descriptors left open";
}

// A batch opens ahead only as many files as the descriptors left allow the
// run's thread beside the four it needs anyway, one for each file where the
// kernel refuses what is no regular file and two where it opens path
// descriptors first, at most all of the batch; none where that is fewer than
// two. Where the system gives no ring, the test plays its kernel.
TEST(host_batch, opens_ahead_as_many_as_the_descriptors_left_allow)
{
    host_end_pool();
    temp_tree tree;
    std::vector<std::string> paths;
    for (unsigned i = 0; i < host_batch_most; ++i) {
        std::string name = std::to_string(i);
        name.append(".c");
        tree.write(name, "x");
        paths.push_back((tree.root / name).string());
    }
    std::vector<host_file_name> names(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        names[i].path = paths[i].c_str();
    host_set_open_ahead(true);
    host_fail_ring(host_ring_call::none, 0);
    play_kernel(ring_here() ? nullptr : &as_the_kernel);
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    // Whether the kernel checks, the descriptors left, and the files opened ahead.
    struct row {
        bool kernel_check;
        unsigned left;
        int ahead;
    };
    const row rows[] = {{false, 4, 0}, {false, 7, 0}, {false, 8, 2},  {false, 9, 2},  {false, 10, 3},
                        {false, 36, 16}, {false, 38, 16}, {true, 4, 0}, {true, 5, 0}, {true, 6, 2},
                        {true, 7, 3},   {true, 19, 15},  {true, 20, 16}, {true, 21, 16}};
    for (const row &r : rows) {
        if (r.kernel_check && !kernel_checks_regular())
            continue;
        host_set_kernel_regular_check(r.kernel_check);
        struct rlimit lowered = previous;
        lowered.rlim_cur = descriptors_open() + r.left;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        host_set_worker_limit(1);
        host_batch files;
        host_batch_open(files, names.data(), names.size());
        EXPECT_EQ(opened_ahead(files, names.size()), r.ahead)
            << r.left << " left" << (r.kernel_check ? "" : ", as paths first");
        host_batch_end(files);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
    }
    // The descriptors left are measured once, when first asked: a batch made
    // after the limit changed opens as many ahead as the first one did, none
    // where none were left.
    const std::array<unsigned, 3> measured_then_left[] = {{0, 38, 0}, {38, 20, 16}};
    for (auto [first, then, ahead] : measured_then_left) {
        struct rlimit lowered = previous;
        lowered.rlim_cur = descriptors_open() + first;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        host_set_worker_limit(1);
        host_batch files;
        host_batch_open(files, names.data(), names.size());
        host_batch_end(files);
        lowered.rlim_cur = descriptors_open() + then;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        host_batch_open(files, names.data(), names.size());
        EXPECT_EQ(opened_ahead(files, names.size()), static_cast<int>(ahead)) << first << " left, then " << then;
        host_batch_end(files);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
    }
    play_kernel(nullptr);
    host_set_kernel_regular_check(true);
    host_set_worker_limit(0);
}

// The files that a batch opened ahead are held by the thread that opened
// them: short of descriptors while it holds them, its open fails at once, as
// a one-thread run's would, instead of waiting for another thread to close
// one. A batch of a thread of the pool leaves none counted as held.
TEST(host_batch, files_opened_ahead_are_held_by_the_thread_that_opened_them)
{
    if (!ring_here())
        GTEST_SKIP() << "the system gives the process no ring";
    host_end_pool();
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}, {"c.c", "charlie"}});
    const std::string paths[] = {(tree.root / "a.c").string(), (tree.root / "b.c").string()};
    const std::string third = (tree.root / "c.c").string();
    host_file_name names[2];
    for (std::size_t i = 0; i < 2; ++i)
        names[i].path = paths[i].c_str();
    host_set_open_ahead(true);
    host_fail_ring(host_ring_call::none, 0);
    int counted_before = descriptors_counted(third.c_str());
    host_batch files;
    host_batch_open(files, names, 2);
    ASSERT_EQ(opened_ahead(files, 2), 2);
    host_limit_descriptors(2, true);
    host_file file;
    EXPECT_FALSE(host_open(third.c_str(), file));
    EXPECT_EQ(host_last_error(), EMFILE);
    host_limit_descriptors(0, false);
    host_batch_end(files);

    struct batch_task {
        host_file_name *names = nullptr;
        std::vector<std::string> got;
        std::atomic<bool> done{false};
    } task_context;
    task_context.names = names;
    host_set_worker_limit(2);
    host_task task{[](void *context, unsigned) {
                       auto &c = *static_cast<batch_task *>(context);
                       host_batch batch;
                       host_batch_open(batch, c.names, 2);
                       for (std::size_t i = 0; i < 2; ++i)
                           c.got.push_back(take_and_read(batch, i));
                       host_batch_end(batch);
                       c.done.store(true);
                       c.done.notify_all();
                   },
                   &task_context, nullptr};
    // The test's thread waits without helping, so a thread of the pool runs it.
    host_submit(task);
    task_context.done.wait(false);
    host_end_pool();
    host_set_worker_limit(0);
    EXPECT_EQ(task_context.got, (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(descriptors_counted(third.c_str()), counted_before);
}
#endif

// A thread of the pool that gets no memory returns null, for its caller to
// hand the work back; the thread that runs main ends the pool to free the
// memory its threads hold and tries again; with no pool to end, memory has
// run out and the run ends with the one message.
TEST(host_allocate, the_main_thread_ends_the_pool_before_memory_runs_out)
{
    host_end_pool();
    host_set_worker_limit(2);
    std::atomic<bool> ran{false};
    host_task task{[](void *context, unsigned) { static_cast<std::atomic<bool> *>(context)->store(true); }, &ran,
                   nullptr};
    host_submit(task);
    while (!ran.load())
        std::this_thread::yield();

    EXPECT_EQ(host_count_pool().threads, 1u);

    host_fail_allocations(1, false);
    void *memory = host_allocate(64);
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(host_count_pool().threads, 0u);
    host_release(memory);

    host_end_pool();
    ran.store(false);
    host_submit(task);
    while (!ran.load())
        std::this_thread::yield();
    EXPECT_EQ(host_count_pool().threads, 1u);
    host_fail_allocations(1, false);
    memory = host_allocate_cleared(8, 8);
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(host_count_pool().threads, 0u);
    host_release(memory);
    host_fail_allocations(0, false);
    host_end_pool();
    host_set_worker_limit(0);
}

// The death test forks the test as it is (no other thread is left once the
// pool has ended), which works under an emulator too.
TEST(host_allocate, with_nothing_to_give_up_ends_the_run)
{
    host_end_pool();
    EXPECT_EXIT(
        {
            host_fail_allocations(1, false);
            host_allocate_cleared(8, 8);
        },
        testing::ExitedWithCode(255), testing::Eq(std::string("brevimar: out of memory\n")));
}

#if !defined(_WIN32)
// What waits to be written when memory runs out is written before the run
// ends with the message.
TEST(host_allocate, output_waiting_when_memory_runs_out_is_written)
{
    temp_tree tree;
    const std::string out = (tree.root / "out").string();
    host_end_pool();
    host_flush();
    EXPECT_EXIT(
        {
            int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0)
                _exit(3);
            host_printf("%s", "counted so far\n");
            host_fail_allocations(1, false);
            host_allocate_cleared(8, 8);
        },
        testing::ExitedWithCode(255), testing::Eq(std::string("brevimar: out of memory\n")));
    EXPECT_EQ(read_file(out), "counted so far\n");
}
#endif

#if defined(_WIN32)
TEST(host_printf, text_that_cannot_be_formatted_fails_the_run)
{
    GTEST_SKIP() << "the Windows host formats its console output otherwise";
}
#else
// Text that the C library cannot format (a wide character that no multibyte
// character stands for) is output lost: the run's exit says so and fails,
// as for a write that the system refused.
TEST(host_printf, text_that_cannot_be_formatted_fails_the_run)
{
    host_end_pool();
    const wchar_t unpaired[] = {static_cast<wchar_t>(0xD800), 0};
    EXPECT_EXIT(
        {
            host_printf("%ls", unpaired);
            host_exit(0);
        },
        testing::ExitedWithCode(1), testing::Eq(std::string("brevimar: write error: ") + host_error_text(EILSEQ) + "\n"));
}
#endif

#if !defined(_WIN32)
// Text that is empty is no failure of the output.
TEST(host_printf, an_empty_text_is_no_failure)
{
    host_end_pool();
    EXPECT_EXIT(
        {
            host_printf("%s", "");
            host_exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq(std::string()));
}

// What standard output gets of TEXT printed behind FILL bytes already
// waiting to be written, through a pipe.
std::string printed_behind(std::size_t fill, const std::string &text)
{
    host_flush();
    int ends[2];
    if (pipe(ends) != 0)
        return "pipe failed";
    int output = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    std::string got;
    std::thread reader([&] {
        char bytes[4096];
        for (ssize_t read_now; (read_now = read(ends[0], bytes, sizeof bytes)) > 0;)
            got.append(bytes, static_cast<std::size_t>(read_now));
    });
    host_write(std::string(fill, '.').data(), fill);
    host_printf("%s", text.c_str());
    host_flush();
    dup2(output, STDOUT_FILENO);
    close(output);
    reader.join();
    close(ends[0]);
    return got;
}

// Text that fills what waits for output to its last byte, or goes one past
// it, is written whole and in its place.
TEST(host_printf, text_at_the_bounds_of_what_waits_is_written_whole)
{
    constexpr std::size_t waits = 8192;  // what the output gathers before a write
    EXPECT_EQ(printed_behind(0, "y"), "y");
    for (std::size_t fill : {std::size_t{0}, std::size_t{100}}) {
        for (std::size_t length : {waits - fill - 1, waits - fill, waits - fill + 1, 2 * waits}) {
            std::string text(length, 'x');
            text.back() = 'y';
            EXPECT_TRUE(printed_behind(fill, text) == std::string(fill, '.') + text)
                << length << " bytes behind " << fill;
        }
    }
}
#endif

#if !defined(_WIN32)
// What a terminal has been given of LINE, written with WRITE, by the time
// that a byte written to it directly comes: on a terminal the output is
// written line by line, so a line that has ended is there before the byte.
std::string on_the_terminal_before(const std::string &line, void (*write_line)(const std::string &))
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no pseudo-terminal";
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    host_flush();
    int output = dup(STDOUT_FILENO);
    dup2(terminal, STDOUT_FILENO);
    host_start();  // which learns that standard output is a terminal
    write_line(line);
    EXPECT_EQ(write(STDOUT_FILENO, "|", 1), 1);
    std::string got;
    char bytes[256];
    while (got.find('|') == std::string::npos) {
        ssize_t read_now = read(master, bytes, sizeof bytes);
        if (read_now <= 0)
            break;
        got.append(bytes, static_cast<std::size_t>(read_now));
    }
    host_flush();
    dup2(output, STDOUT_FILENO);
    close(output);
    host_start();
    close(terminal);
    close(master);
    return got.substr(0, got.find('|'));
}

TEST(host_printf, a_line_that_ends_reaches_a_terminal_at_once)
{
    EXPECT_EQ(on_the_terminal_before("a line\n", [](const std::string &line) { host_printf("%s", line.c_str()); }),
              "a line\n");
    EXPECT_EQ(on_the_terminal_before("a line\n", [](const std::string &line) { host_write(line.data(), line.size()); }),
              "a line\n");
    EXPECT_EQ(on_the_terminal_before("\n", [](const std::string &) { host_putchar('\n'); }), "\n");
}

// Elsewhere (a pipe) the output is gathered and written in blocks: lines that
// have ended wait for a flush, so a byte written to the pipe directly comes
// before them.
TEST(host_printf, lines_wait_for_a_flush_on_a_pipe)
{
    host_flush();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int output = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    host_start();  // which learns that standard output is no terminal
    host_printf("%s", "a line\n");
    host_write("more\n", 5);
    host_putchar('\n');
    EXPECT_EQ(write(STDOUT_FILENO, "|", 1), 1);
    host_flush();
    dup2(output, STDOUT_FILENO);
    close(output);
    host_start();
    std::string got;
    char bytes[256];
    for (ssize_t read_now; (read_now = read(ends[0], bytes, sizeof bytes)) > 0;)
        got.append(bytes, static_cast<std::size_t>(read_now));
    close(ends[0]);
    EXPECT_EQ(got, "|a line\nmore\n\n");
}

#if defined(__linux__)
// A write that the system refuses is reported with the system's own reason,
// whatever it is: here a file sealed against writing, which refuses with
// EPERM.
TEST(host_printf, a_refused_write_is_told_with_its_own_reason)
{
    int sealed = memfd_create("sealed", MFD_ALLOW_SEALING);
    bool refused = sealed >= 0 && fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE) == 0 && write(sealed, "x", 1) < 0 &&
                   errno == EPERM;
    if (!refused) {
        if (sealed >= 0)
            close(sealed);
        GTEST_SKIP() << "no file sealed against writing here";
    }
    host_end_pool();
    EXPECT_EXIT(
        {
            dup2(sealed, STDOUT_FILENO);
            host_printf("%s", "a line\n");
            host_exit(0);
        },
        testing::ExitedWithCode(1), testing::Eq(std::string("brevimar: write error: ") + host_error_text(EPERM) + "\n"));
    close(sealed);
}
#endif

// A reading of the clock is the monotonic clock's, in nanoseconds: it falls
// between the clock's own readings just before and just after it.
TEST(host_now, reads_the_monotonic_clock_in_nanoseconds)
{
    const auto nanoseconds = [](const timespec &reading) {
        return static_cast<std::int64_t>(reading.tv_sec) * 1000000000 + reading.tv_nsec;
    };
    for (int reading = 0; reading < 100; ++reading) {
        timespec before, after;
        ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
        const host_time_t now = host_now();
        ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
        ASSERT_LE(nanoseconds(before), now.nanoseconds);
        ASSERT_LE(now.nanoseconds, nanoseconds(after));
    }
}

// Each of the three standard descriptors that is closed at the start is
// opened on /dev/null, so that no file the run opens takes its number and
// gets what is written there; where one cannot be opened, the run ends at
// once, with no word (there is nowhere to write one).
TEST(host_start, opens_a_closed_standard_descriptor_on_the_null_device)
{
    host_end_pool();
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    for (int fd : {0, 1, 2}) {
        EXPECT_EXIT(
            {
                close(fd);
                host_start();
                struct stat info;
                _exit(fstat(fd, &info) == 0 && info.st_rdev == null_device.st_rdev ? 0 : 3);
            },
            testing::ExitedWithCode(0), "")
            << "descriptor " << fd;
    }
    EXPECT_EXIT(
        {
            // Descriptor 0 is open, and it is the only one allowed.
            close(STDOUT_FILENO);
            struct rlimit one;
            getrlimit(RLIMIT_NOFILE, &one);
            one.rlim_cur = 1;
            setrlimit(RLIMIT_NOFILE, &one);
            host_start();
            _exit(0);
        },
        testing::ExitedWithCode(255), "");
}

// An allocation of the C++ library that fails once the run has started ends
// it with the one message, as the host's own allocations do.
TEST(host_start, makes_a_failed_allocation_of_the_library_end_the_run)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the run itself on an allocation that large";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's allocator ends the run itself on an allocation that large";
#endif
#endif
    host_end_pool();
    EXPECT_EXIT(
        {
            std::set_new_handler(nullptr);
            host_start();
            // More than any allocator gives.
            volatile std::size_t too_much = static_cast<std::size_t>(PTRDIFF_MAX) + 1;
            ::operator delete(::operator new(too_much));
            _exit(0);
        },
        testing::ExitedWithCode(255), testing::Eq(std::string("brevimar: out of memory\n")));
}

#if defined(BREVIMAR_LINUX_SYSTEM)
// The arenas that the C library's allocator has made, as it lists them.
unsigned allocator_arenas()
{
    char *text = nullptr;
    std::size_t size = 0;
    FILE *listing = open_memstream(&text, &size);
    if (listing == nullptr)
        return 0;
    malloc_info(0, listing);
    std::fclose(listing);
    unsigned arenas = 0;
    for (const char *at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++arenas;
    std::free(text);
    return arenas;
}

// Once the run has started, a new thread takes an arena of the allocator that
// there is, rather than one of its own, which would reserve 64 MiB of address
// space. The death test runs in a process of its own, where no thread of
// another test has made arenas before.
TEST(host_start, has_new_threads_share_the_allocator_arena)
{
#if defined(BREVIMAR_EMULATOR)
    GTEST_SKIP() << "a death test in a process of its own starts the test's binary again, which the emulator "
                    "does not";
#endif
    host_end_pool();
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            host_start();
            const unsigned before = allocator_arenas();
            constexpr unsigned at_once = 3;
            std::atomic<unsigned> allocated{0};
            void *(*volatile allocate)(std::size_t) = std::malloc;
            std::vector<std::thread> threads;
            for (unsigned i = 0; i < at_once; ++i) {
                threads.emplace_back([&] {
                    void *block = allocate(1000);
                    allocated.fetch_add(1);
                    while (allocated.load() < at_once)
                        std::this_thread::yield();
                    std::free(block);
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            _exit(before >= 1 && allocator_arenas() == before ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
#endif
#endif

#if defined(_WIN32)
TEST(host_pool, a_thread_of_the_pool_keeps_a_descriptor_table_of_its_own)
{
    GTEST_SKIP() << "a Windows process has one table of handles for all its threads";
}
#else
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
#if defined(BREVIMAR_OWN_DESCRIPTOR_TABLES)
    EXPECT_EQ(probe.flags_of_theirs, -1);
    EXPECT_EQ(probe.error_of_theirs, EBADF);
#else
    EXPECT_NE(probe.flags_of_theirs, -1);
#endif
    EXPECT_NE(fcntl(probe.theirs, F_GETFD), -1) << "the test's own table lost its descriptor";
    close(probe.theirs);
}

// The address space of the process, in KiB (VmSize); 0 where /proc does not
// tell it.
unsigned long long address_space_kib()
{
    std::string status = read_file("/proc/self/status");
    std::size_t at = status.find("\nVmSize:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8));
}

void finish_task(void *context, unsigned)
{
    static_cast<std::atomic<bool> *>(context)->store(true);
    host_wake_helpers();
}

bool task_finished(const void *context)
{
    return static_cast<const std::atomic<bool> *>(context)->load();
}

// Makes a pool of two workers, has it run one task, and ends it: the threads
// that the pool had. Where the system refused its thread, the calling thread
// runs the task.
unsigned make_and_end_a_pool()
{
    host_set_worker_limit(2);
    std::atomic<bool> done{false};
    host_task task{finish_task, &done, nullptr};
    host_submit(task);
    unsigned threads = host_count_pool().threads;
    host_help_until(task_finished, &done);
    host_end_pool();
    host_set_worker_limit(0);
    return threads;
}

// How the address space grew over eight pools made and ended after a first
// one, in KiB, and the threads that they had: "THREADS threads, GROWTH KiB
// more"; the stack of each thread is 256 KiB.
std::string pools_made_and_ended()
{
    unsigned threads = make_and_end_a_pool();
    unsigned long long before = address_space_kib();
    for (int i = 0; i < 8; ++i)
        threads += make_and_end_a_pool();
    unsigned long long after = address_space_kib();
    return std::to_string(threads) + " threads, " + (after < before + 256 ? "less than a stack" : "stacks") + " more";
}

// A thread of the pool gives its stack back once the pool ends, and one that
// the system refuses, for a process limit or for want of address space for
// its stack, leaves nothing behind: pools made and ended again and again do
// not make the address space grow.
TEST(host_pool, leaves_no_stack_of_a_thread_behind)
{
    if (const char *reason = why_limits_cannot_be_tested())
        GTEST_SKIP() << reason;
    host_end_pool();
    EXPECT_EQ(pools_made_and_ended(), "9 threads, less than a stack more");
    // The refusals in a child of the test, whose limits are its own.
    EXPECT_EXIT(
        {
            struct rlimit limit;
            if (getrlimit(RLIMIT_NPROC, &limit) != 0)
                _exit(3);
            // Root is exempt from the process limit.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(4);
            limit.rlim_cur = 0;
            if (setrlimit(RLIMIT_NPROC, &limit) != 0)
                _exit(5);
            std::string refused = pools_made_and_ended();
            limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NPROC, &limit) != 0 || getrlimit(RLIMIT_AS, &limit) != 0)
                _exit(6);
            // Room for no stack of 256 KiB.
            limit.rlim_cur = address_space_kib() * 1024 + 128 * 1024;
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(7);
            std::string without_room = pools_made_and_ended();
            std::fprintf(stderr, "%s; %s\n", refused.c_str(), without_room.c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::Eq("0 threads, less than a stack more; 0 threads, less than a stack more\n"));
}

void wait_until_asleep(const std::atomic<pid_t> &thread);

// A thread of the pool that holds a descriptor until the test's thread waits
// for one, and sleeps in that wait: a close must wake it.
struct descriptor_holder {
    const char *path;
    std::atomic<pid_t> waiter{0};  // the test's thread
    std::atomic<bool> holding{false};
    std::atomic<bool> opened{false};
    std::atomic<bool> released{false};  // the test's thread gives up waiting
    std::atomic<bool> waited_for{false};  // another thread waited for a descriptor meanwhile
    std::atomic<bool> done{false};
};

void hold_until_waited_for(void *context, unsigned)
{
    auto &holder = *static_cast<descriptor_holder *>(context);
    host_file file;
    holder.opened.store(host_open(holder.path, file));
    holder.holding.store(true);
    holder.holding.notify_all();
    while (host_descriptor_waiters() == 0 && !holder.released.load())
        std::this_thread::yield();
    holder.waited_for.store(host_descriptor_waiters() != 0);
    if (holder.waited_for.load())
        wait_until_asleep(holder.waiter);
    if (holder.opened.load())
        host_close(file);
    holder.done.store(true);
    holder.done.notify_all();
}

// What an open of `wanted` read while a thread of the pool held `held`
// open, under a limit of `limit` descriptors (in one table for all threads
// when `shared`), and what the holder saw meanwhile.
struct held_open {
    std::string got;
    bool holder_opened;
    bool waited_for;
};

held_open open_while_another_holds(const std::string &held, const std::string &wanted, unsigned limit, bool shared)
{
    host_end_pool();
    host_set_worker_limit(2);
    host_limit_descriptors(limit, shared);
    descriptor_holder holder;
    holder.path = held.c_str();
    holder.waiter.store(static_cast<pid_t>(syscall(SYS_gettid)));
    host_task task{hold_until_waited_for, &holder, nullptr};
    host_submit(task);
    holder.holding.wait(false);
    std::string got = open_and_read(wanted.c_str());
    holder.released.store(true);
    holder.done.wait(false);
    host_limit_descriptors(0, false);
    host_end_pool();
    host_set_worker_limit(0);
    return {got, holder.opened.load(), holder.waited_for.load()};
}

// An open that fails for another reason than a want of descriptors fails at
// once, while another thread holds a descriptor: it waits for no close.
TEST(host_open, a_missing_file_waits_for_no_close)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    std::string held = (tree.root / "a.c").string();
    std::string missing = (tree.root / "missing.c").string();
    held_open result = open_while_another_holds(held, missing, 8, true);

    ASSERT_TRUE(result.holder_opened);
    EXPECT_FALSE(result.waited_for);
    EXPECT_EQ(result.got, std::string("error: ") + host_error_text(ENOENT));
}

// Out of descriptors while another thread that shares the table holds one,
// an open waits for that one to be closed and then succeeds, instead of
// failing a file that a one-thread run would read. It sleeps meanwhile, the
// second time as the first, and the close wakes it.
TEST(host_open, short_of_descriptors_waits_for_another_thread_to_close_one)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string held = (tree.root / "a.c").string();
    std::string wanted = (tree.root / "b.c").string();
    for (int time = 1; time <= 2; ++time) {
        held_open result = open_while_another_holds(held, wanted, 1, true);

        ASSERT_TRUE(result.holder_opened) << time;
        EXPECT_TRUE(result.waited_for) << time;
        EXPECT_EQ(result.got, "bravo") << time;
        EXPECT_EQ(host_descriptor_waiters(), 0u) << "a thread still counted as waiting, " << time;
    }
    // With no other thread to close one, the failure is real.
    host_limit_descriptors(1, true);
    host_file first, second;
    ASSERT_TRUE(host_open(held.c_str(), first));
    EXPECT_FALSE(host_open(wanted.c_str(), second));
    host_close(first);
    host_limit_descriptors(0, false);
}

// A thread of the pool with a descriptor table of its own holds its
// descriptors apart: another thread short of descriptors does not wait for
// them. Where the threads keep one table, it waits.
TEST(host_open, a_descriptor_of_another_table_is_not_waited_for)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string held = (tree.root / "a.c").string();
    std::string wanted = (tree.root / "b.c").string();
    held_open result = open_while_another_holds(held, wanted, 1, false);

    ASSERT_TRUE(result.holder_opened);
    EXPECT_EQ(result.got, "bravo");
#if defined(BREVIMAR_OWN_DESCRIPTOR_TABLES)
    EXPECT_FALSE(result.waited_for);
#else
    EXPECT_TRUE(result.waited_for);
#endif
}

// A whole path longer than the system takes is opened through its
// directory, whose path it does take; a file of the same name elsewhere is
// not read in its place.
TEST(host_open, a_path_too_long_for_the_system_is_opened_through_its_directory)
{
    temp_tree tree;
    const std::string component(100, 'd');
    const std::string name(200, 'f');
    std::string directory = tree.root.string();
    // The descriptors of the directories from the tree's own down, through
    // which they are made and removed.
    std::vector<int> levels{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(levels.back(), 0);
    while (directory.size() + 1 + name.size() <= PATH_MAX) {
        ASSERT_EQ(mkdirat(levels.back(), component.c_str(), 0700), 0);
        levels.push_back(openat(levels.back(), component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
        directory += "/" + component;
    }
    ASSERT_LT(directory.size() + 1, static_cast<std::size_t>(PATH_MAX));
    int file_fd = openat(levels.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file_fd, 0);
    ASSERT_EQ(write(file_fd, "deep", 4), 4);
    close(file_fd);

    EXPECT_EQ(open_and_read((directory + "/" + name).c_str()), "deep");
    EXPECT_EQ(open_and_read((directory + "/" + name.substr(1)).c_str()),
              std::string("error: ") + host_error_text(ENOENT));
    EXPECT_EQ(open_and_read(std::string(PATH_MAX + 1, 'f').c_str()),
              std::string("error: ") + host_error_text(ENAMETOOLONG));

    unlinkat(levels.back(), name.c_str(), 0);
    for (std::size_t level = levels.size() - 1; level > 0; --level) {
        close(levels[level]);
        unlinkat(levels[level - 1], component.c_str(), AT_REMOVEDIR);
    }
    close(levels[0]);
}

// A file whose read would wait (one of /proc that never ends, here a pipe
// left non-blocking with nothing in it) fails the read with that reason at
// once; only standard input is waited on until it has data.
TEST(host_read, fails_where_a_file_would_wait)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    host_file file;
    file.descriptor = ends[0];
    EXPECT_EQ(read_some(file), "read failed");
    EXPECT_EQ(host_last_error(), EAGAIN);
    std::thread writer([&] {
        // The one that waits has begun to, or will find the bytes there.
        write_to(ends[1], "later");
        close(ends[1]);
    });
    host_file waited_on;
    waited_on.descriptor = ends[0];
    waited_on.waited_on = true;
    EXPECT_EQ(read_some(waited_on), "later");
    writer.join();
    close(ends[0]);
}

// A file has ended once as many bytes came as its size said: no read is
// spent on learning that nothing follows. Here the next read would fail (a
// pipe left non-blocking with nothing more in it), so that a read past the
// size shows.
TEST(host_read, ends_once_the_size_has_come)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    write_to(ends[1], "alpha");
    host_file file;
    file.descriptor = ends[0];
    file.size = 5;
    char first[3];
    std::int64_t got = host_read(file, first, sizeof first);
    EXPECT_EQ(std::string(first, static_cast<std::size_t>(std::max<std::int64_t>(got, 0))), "alp");
    EXPECT_EQ(read_some(file), "ha");
    EXPECT_EQ(file.read, 5u);
    close(ends[1]);
    close(ends[0]);
}

std::atomic<bool> signal_handled{false};

extern "C" void note_signal(int)
{
    signal_handled.store(true);
}

// Waits until the thread whose id comes into THREAD sleeps (in a system call
// that waits).
void wait_until_asleep(const std::atomic<pid_t> &thread)
{
    while (thread.load() == 0)
        std::this_thread::yield();
    std::string state_path = "/proc/self/task/" + std::to_string(thread.load()) + "/stat";
    for (;;) {
        std::string stat = read_file(state_path);
        std::size_t after_name = stat.rfind(')');
        if (after_name != std::string::npos && stat.compare(after_name, 3, ") S") == 0)
            return;
        std::this_thread::yield();
    }
}

// A signal that interrupts a read (a handler installed without SA_RESTART,
// by whoever embeds the host) loses no bytes and fails nothing. The same
// for standard input that the parent left non-blocking, which the read
// waits on in poll, which the signal interrupts instead.
class interrupted_read : public testing::TestWithParam<bool> {};

TEST_P(interrupted_read, loses_nothing)
{
    const bool left_non_blocking = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (left_non_blocking) {
        ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    }
    struct sigaction interrupting {};
    interrupting.sa_handler = note_signal;
    signal_handled.store(false);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);
    std::atomic<pid_t> reader_id{0};
    std::string got;
    std::thread reader([&] {
        reader_id.store(static_cast<pid_t>(syscall(SYS_gettid)));
        host_file file;
        file.descriptor = ends[0];
        file.waited_on = left_non_blocking;
        got = read_some(file);
    });
    // Once the reader sleeps in its read, the signal interrupts that read.
    wait_until_asleep(reader_id);
    ASSERT_EQ(tgkill(getpid(), reader_id.load(), SIGUSR1), 0);
    // The bytes come only once the signal has ended the read's wait, so that
    // the read cannot take them instead of being interrupted.
    while (!signal_handled.load())
        std::this_thread::yield();
    ASSERT_EQ(write(ends[1], "after", 5), 5);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got, "after");
}

INSTANTIATE_TEST_SUITE_P(host_read, interrupted_read, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "in_a_wait_for_data" : "in_the_read");
                         });

// A signal that interrupts a write to standard output (a pipe that is full,
// with a handler installed without SA_RESTART) loses no bytes and fails
// nothing: the write is made again once the reader takes what waits. The
// same where the parent left the pipe non-blocking, and the run waits for
// room in poll, which the signal interrupts instead.
class interrupted_write : public testing::TestWithParam<bool> {};

TEST_P(interrupted_write, loses_nothing)
{
    const bool left_non_blocking = GetParam();
    host_flush();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The pipe is filled up to its last byte, so that the write waits
    // before it has written anything.
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    std::string filling;
    char block[4096];
    std::memset(block, '.', sizeof block);
    for (std::size_t size = sizeof block; size > 0;) {
        ssize_t put = write(ends[1], block, size);
        if (put > 0)
            filling.append(block, static_cast<std::size_t>(put));
        else
            size /= 2;
    }
    if (!left_non_blocking) {
        ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    }
    int output = dup(STDOUT_FILENO);
    ASSERT_GE(output, 0);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    close(ends[1]);
    struct sigaction interrupting {};
    interrupting.sa_handler = note_signal;
    signal_handled.store(false);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);
    // More than the output's buffer holds, so that host_printf writes it.
    const std::string text(10000, 'x');
    std::atomic<pid_t> writer_id{0};
    std::thread writer([&] {
        writer_id.store(static_cast<pid_t>(syscall(SYS_gettid)));
        host_printf("%s", text.c_str());
        host_flush();
    });
    wait_until_asleep(writer_id);
    EXPECT_EQ(tgkill(getpid(), writer_id.load(), SIGUSR1), 0);
    // The reader takes the bytes only once the signal has ended the write's
    // wait, so that the write cannot go on instead of being interrupted; it
    // reads until the pipe ends, once the writer is done.
    while (!signal_handled.load())
        std::this_thread::yield();
    std::string got;
    std::thread reader([&] {
        char bytes[4096];
        for (ssize_t read_now; (read_now = read(ends[0], bytes, sizeof bytes)) > 0;)
            got.append(bytes, static_cast<std::size_t>(read_now));
    });
    writer.join();
    dup2(output, STDOUT_FILENO);
    close(output);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got.size(), filling.size() + text.size());
    EXPECT_TRUE(got == filling + text) << "the bytes written differ";
}

// Where a file opened as a path first cannot be opened again through its path
// descriptor, for want of a descriptor, the path descriptor is given back and
// the name opened again by itself: the file is read all the same, descriptor
// 0 included, and no other descriptor is closed or left open.
TEST(host_open, with_one_descriptor_to_spare_opens_a_path_first_again_by_name)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    std::string path = (tree.root / "a.c").string();
    for (bool input_closed : {false, true}) {
        int input = -1;
        if (input_closed) {
            input = fcntl(0, F_DUPFD_CLOEXEC, 3);
            ASSERT_GE(input, 0);
            close(0);
        }
        bool input_open = is_open(0);
        int before = open_descriptor_count();
        host_set_kernel_regular_check(false);
        host_limit_descriptors(1, true);
        std::string got = open_and_read(path.c_str());
        host_limit_descriptors(0, false);
        host_set_kernel_regular_check(true);
        int after = open_descriptor_count();
        bool input_open_after = is_open(0);
        if (input_closed) {
            dup2(input, 0);
            close(input);
        }

        EXPECT_EQ(got, "alpha") << (input_closed ? "standard input closed" : "");
        EXPECT_EQ(after, before) << (input_closed ? "standard input closed" : "");
        EXPECT_EQ(input_open_after, input_open) << (input_closed ? "standard input closed" : "");
    }
}

// The names that a search of DIRECTORY/PATTERN lists, sorted; with FAIL_BETWEEN,
// a failed open between each two steps, which the search's end must not take
// for its own failure. ERROR is what the search ended with.
std::vector<std::string> listed_names(const std::filesystem::path &directory, const char *pattern, int &error,
                                      bool fail_between = false)
{
    std::string path = (directory / pattern).string();
    std::string missing = (directory / "missing").string();
    std::vector<std::string> found;
    find_t record;
    for (int more = host_findfirst(path.c_str(), record, attribute_archive); more == 0;
         more = host_findnext(record)) {
        found.push_back(record.name);
        host_file file;
        if (fail_between) {
            EXPECT_FALSE(host_open(missing.c_str(), file));
        }
    }
    error = host_last_error();
    std::sort(found.begin(), found.end());
    return found;
}

// A search lists every name of its directory, however many reads of the
// directory that takes, where the listing gets descriptor 0 too, and it ends
// with no reason of failure, whatever failed meanwhile; once it has ended, it
// holds no descriptor.
TEST(host_findfirst, lists_every_name_of_a_directory_once)
{
    struct listing_case {
        const char *shows;
        unsigned files;
        bool input_closed;
    };
    const listing_case cases[] = {
        {"a few names", 3, false},
        // Each entry takes 40 bytes of a read, 60 000 in all: two reads at least.
        {"more names than one read holds", 1500, false},
        {"standard input closed", 3, true},
    };
    for (const listing_case &c : cases) {
        temp_tree tree;
        std::vector<std::string> expected;
        for (unsigned i = 0; i < c.files; ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "a_file_with_a_long_name_%04u.c", i);
            tree.write(name, "");
            expected.push_back(name);
        }
        int input = -1;
        if (c.input_closed) {
            input = fcntl(0, F_DUPFD_CLOEXEC, 3);
            ASSERT_GE(input, 0);
            close(0);
        }
        int before = open_descriptor_count();
        int error = -1;
        std::vector<std::string> found = listed_names(tree.root, "*.c", error, true);
        int after = open_descriptor_count();
        if (c.input_closed) {
            dup2(input, 0);
            close(input);
        }

        EXPECT_EQ(found, expected) << c.shows;
        EXPECT_EQ(error, 0) << c.shows;
        EXPECT_EQ(after, before) << c.shows;
    }
}

// A search that was left before its end leaves nothing of its listing to the
// next search made with the same record.
TEST(host_findfirst, a_search_left_early_leaves_nothing_to_the_next)
{
    temp_tree tree({{"first/a.c", ""}, {"first/b.c", ""}, {"first/c.c", ""}, {"second/x.c", ""}});
    std::string first = (tree.root / "first" / "*.c").string();
    std::string second = (tree.root / "second" / "*.c").string();
    find_t record;
    ASSERT_EQ(host_findfirst(first.c_str(), record, attribute_archive), 0);
    std::vector<std::string> found;
    for (int more = host_findfirst(second.c_str(), record, attribute_archive); more == 0;
         more = host_findnext(record))
        found.push_back(record.name);

    EXPECT_EQ(found, (std::vector<std::string>{"x.c"}));
}

// A directory that changed after the listing read it, before the search came
// to it, is given as it is then: one removed, or replaced by a file or by a
// link to a directory, is no directory to enter, and one left unchanged is
// given with its own identity. The listing reads a directory this small
// whole with its first entry, so what changes after that entry changes
// between the listing and the lookups. The same where every entry is looked
// up.
TEST(host_findnext, gives_a_directory_as_it_is_when_the_search_comes_to_it)
{
    namespace fs = std::filesystem;
    enum change { kept, removed, made_a_file, made_a_link };
    // What becomes of the four directories that the search did not give first.
    const std::vector<std::vector<change>> plans = {{kept, removed, made_a_file, made_a_link},
                                                    {kept, removed, kept, removed}};
    for (bool types : {true, false}) {
        host_set_listing_types(types);
        for (const std::vector<change> &plan : plans) {
            temp_tree tree({{"d1/x.c", ""}, {"d2/x.c", ""}, {"d3/x.c", ""}, {"d4/x.c", ""}, {"d5/x.c", ""}});
            const std::string path = (tree.root / "*").string();
            find_t record;
            ASSERT_EQ(host_findfirst(path.c_str(), record, attribute_directory), 0);
            const std::string first = record.name;
            std::vector<std::string> others, expected;
            for (const char *name : {"d1", "d2", "d3", "d4", "d5"}) {
                if (name != first)
                    others.push_back(name);
            }
            ASSERT_EQ(others.size(), plan.size()) << first;
            for (std::size_t i = 0; i < plan.size(); ++i) {
                if (plan[i] == kept) {
                    expected.push_back(others[i]);
                    continue;
                }
                fs::remove_all(tree.root / others[i]);
                if (plan[i] == made_a_file)
                    tree.write(others[i], "a file now");
                else if (plan[i] == made_a_link)
                    fs::create_directory_symlink(first, tree.root / others[i]);
            }
            std::vector<std::string> rest;
            for (int more = host_findnext(record); more == 0; more = host_findnext(record)) {
                rest.push_back(record.name);
                struct stat info;
                EXPECT_TRUE(stat((tree.root / record.name).c_str(), &info) == 0 &&
                            record.identity.volume == info.st_dev && record.identity.index == info.st_ino)
                    << record.name;
            }
            std::sort(rest.begin(), rest.end());
            EXPECT_EQ(rest, expected) << (types ? "with" : "without") << " entry types";
            EXPECT_EQ(host_last_error(), 0);
        }
    }
    host_set_listing_types(true);
}

// Whether the listings of DIRECTORY give entry types, which a file system may
// not.
bool listing_gives_types(const std::filesystem::path &directory)
{
    bool typed = false;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(dir))
            typed = typed || (entry->d_name[0] != '.' && entry->d_type != DT_UNKNOWN);
        closedir(dir);
    }
    return typed;
}

// Where the listing gives an entry's type, a file costs no lookup: one
// removed after the listing read it is still given (its open then finds it
// missing). Where every entry is looked up, it is not.
TEST(host_findnext, takes_a_file_from_the_listing_where_it_gives_types)
{
    namespace fs = std::filesystem;
    for (bool types : {true, false}) {
        host_set_listing_types(types);
        temp_tree tree({{"a.c", ""}, {"b.c", ""}, {"c.c", ""}});
#if defined(BREVIMAR_READDIR_LISTING)
        constexpr bool readdir_listing = true;  // which the plain POSIX host reads without types
#else
        constexpr bool readdir_listing = false;
#endif
        const bool looked_up = readdir_listing || !types || !listing_gives_types(tree.root);
        const std::string path = (tree.root / "*.c").string();
        find_t record;
        ASSERT_EQ(host_findfirst(path.c_str(), record, attribute_archive), 0);
        std::vector<std::string> removed;
        for (const char *name : {"a.c", "b.c", "c.c"}) {
            if (name != std::string(record.name)) {
                fs::remove(tree.root / name);
                removed.push_back(name);
            }
        }
        std::vector<std::string> rest;
        for (int more = host_findnext(record); more == 0; more = host_findnext(record))
            rest.push_back(record.name);
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest, looked_up ? std::vector<std::string>{} : removed) << (types ? "with" : "without")
                                                                           << " entry types";
    }
    host_set_listing_types(true);
}

// Links to nothing among links to a file are not given, whatever the lookup
// of an entry before them found; the links to the file are, as links.
TEST(host_findfirst, a_link_to_nothing_is_not_given_whatever_was_looked_up_before)
{
    namespace fs = std::filesystem;
    temp_tree tree(std::vector<fixture_file>{{"a.c", "a"}});
    std::vector<std::string> expected = {"a.c"};
    for (char i = '1'; i <= '5'; ++i) {
        fs::create_symlink("a.c", tree.root / (std::string("link") + i + ".c"));
        fs::create_symlink("nothing.c", tree.root / (std::string("gone") + i + ".c"));
        expected.push_back(std::string("link") + i + ".c link");
    }
    const std::string path = (tree.root / "*.c").string();
    std::vector<std::string> found;
    find_t record;
    for (int more = host_findfirst(path.c_str(), record, attribute_archive); more == 0; more = host_findnext(record))
        found.push_back(std::string(record.name) + (record.link ? " link" : ""));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

#if defined(__linux__)
// A file that another is mounted on (a bind mount, as a container makes of
// one file) is given, where its entry is looked up, with the identity of
// what is mounted there, which its open finds, not with the listing's index
// of the file below. The mount is made in a child with a mount namespace of
// its own, which the mount leaves with it.
TEST(host_findfirst, a_file_looked_up_has_the_identity_of_what_is_mounted_on_it)
{
    temp_tree tree({{"d/a.c", "listed"}, {"other.c", "mounted"}});
    const std::string listed = (tree.root / "d" / "a.c").string();
    const std::string mounted = (tree.root / "other.c").string();
    const std::string path = (tree.root / "d" / "*.c").string();
    host_end_pool();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(mounted.c_str(), listed.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(2);
        host_set_listing_types(false);
        find_t record;
        struct stat info;
        const bool itself = host_findfirst(path.c_str(), record, attribute_archive) == 0 &&
                            stat(listed.c_str(), &info) == 0 && record.identity.volume == info.st_dev &&
                            record.identity.index == info.st_ino;
        _exit(itself ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no mount of its own may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not the identity of what is mounted";
}
#endif

#if defined(BREVIMAR_READDIR_LISTING)
// A listing that cannot have the memory it needs to start fails with that
// reason, holds no descriptor and lists nothing; the next one starts.
TEST(host_findfirst, a_listing_without_memory_fails_and_holds_nothing)
{
    temp_tree tree(std::vector<fixture_file>{{"d/a.c", ""}});
    const std::string path = (tree.root / "d" / "*.c").string();
    const int before = open_descriptor_count();
    find_t record;
    host_fail_listing_opens(1);
    EXPECT_NE(host_findfirst(path.c_str(), record, attribute_archive), 0);
    EXPECT_EQ(host_last_error(), ENOMEM) << host_error_text(host_last_error());
    EXPECT_EQ(open_descriptor_count(), before) << "a descriptor left open";
    EXPECT_NE(host_findnext(record), 0);
    ASSERT_EQ(host_findfirst(path.c_str(), record, attribute_archive), 0);
    EXPECT_STREQ(record.name, "a.c");
    host_fail_listing_opens(0);
}
#endif

std::string lookup_that_fails;

void fail_a_lookup(const char *)
{
    find_t other;
    host_findname(lookup_that_fails.c_str(), other, attribute_archive);
}

// A search ends with the reason that its listing ended with: none when it
// ran out, whatever the calls made at the end of the listing (by a test's
// hook) left; and where the directory was removed while it was listed,
// Linux's listing gives the system's reason, where the C library's readdir
// takes it for the end of the listing, as POSIX has it.
TEST(host_findnext, ends_with_the_reason_that_the_listing_ended_with)
{
    namespace fs = std::filesystem;
    for (bool removed : {false, true}) {
        temp_tree tree({{"d/a.c", ""}, {"file", ""}});
        lookup_that_fails = (tree.root / "file" / "x").string();
        const std::string path = (tree.root / "d" / "*.c").string();
        find_t record;
        ASSERT_EQ(host_findfirst(path.c_str(), record, attribute_archive), 0);
        EXPECT_STREQ(record.name, "a.c");
        if (removed)
            fs::remove_all(tree.root / "d");
        host_set_after_listing(fail_a_lookup);
        const int more = host_findnext(record);
        const int error = host_last_error();
        host_set_after_listing(nullptr);
        EXPECT_NE(more, 0);
#if defined(BREVIMAR_LINUX_SYSTEM)
        EXPECT_EQ(error, removed ? ENOENT : 0) << (removed ? "removed" : "kept");
#else
        EXPECT_EQ(error, 0) << (removed ? "removed" : "kept");
#endif
    }
}

#if defined(BREVIMAR_LINUX_SYSTEM)
// The kernel is asked once whether it refuses what is no regular file, for
// all the opens after; not at all where it may not be asked.
TEST(host_open, asks_the_kernel_once_how_files_are_checked)
{
    temp_tree tree({{"a.c", "alpha"}, {"b.c", "bravo"}});
    std::string a = (tree.root / "a.c").string();
    std::string b = (tree.root / "b.c").string();
    std::vector<unsigned> asked;
    std::vector<std::string> got;
    for (bool allowed : {true, false}) {
        host_set_kernel_regular_check(allowed);
        for (const std::string &path : {a, b, a})
            got.push_back(open_and_read(path.c_str()));
        asked.push_back(host_kernel_regular_checks_asked());
    }
    host_set_kernel_regular_check(true);

    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "bravo", "alpha", "alpha", "bravo", "alpha"}));
    EXPECT_EQ(asked, (std::vector<unsigned>{1, 0})) << "where it may be asked, and where not";
}
#endif

#if defined(BREVIMAR_LINUX_SYSTEM)
// The processors are those of the affinity; where the system gives none (it
// fails, or holds no processor), those online, and where that says nothing
// sensible, one.
TEST(host_processor_count, is_the_processors_online_where_the_affinity_says_nothing)
{
    struct row {
        host_processor_answers answers;
        unsigned count;
    };
    const row rows[] = {
        {{true, 3, 7}, 3},
        {{true, 1, 7}, 1},
        {{false, 3, 7}, 7},
        {{true, 0, 7}, 7},
        {{false, 0, 1}, 1},
        {{false, 0, 2}, 2},
        {{false, 0, 0}, 1},
        {{false, 0, -1}, 1},
        {{false, 0, INT_MAX - 1}, INT_MAX - 1},
        {{false, 0, INT_MAX}, 1},
    };
    temp_tree tree;
    host_set_cgroup_files((tree.root / "no such file").c_str(), tree.root.c_str());
    for (const row &r : rows) {
        host_set_processor_answers(&r.answers);
        unsigned got = host_processor_count();
        host_set_processor_answers(nullptr);
        EXPECT_EQ(got, r.count) << "affinity " << (r.answers.affinity_given ? "given" : "failed") << " with "
                                << r.answers.affinity << ", online " << r.answers.online;
    }
    host_set_cgroup_files(nullptr, nullptr);
}
#endif

#if defined(BREVIMAR_LINUX_SYSTEM)
// Where no control group sets a quota, the processors are those of the
// affinity (which taskset narrows), one of them too.
TEST(host_processor_count, is_the_affinity_however_narrow)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all))
            allowed.push_back(cpu);
    }
    if (allowed.size() < 3)
        GTEST_SKIP() << "the process may run on " << allowed.size() << " processors only";
    temp_tree tree;
    host_set_cgroup_files((tree.root / "no such file").c_str(), tree.root.c_str());
    std::vector<unsigned> got;
    for (std::size_t count : {1, 2}) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(allowed[i], &some);
        if (sched_setaffinity(0, sizeof some, &some) != 0)
            break;
        got.push_back(host_processor_count());
    }
    sched_setaffinity(0, sizeof all, &all);
    host_set_cgroup_files(nullptr, nullptr);
    if (got.empty())
        GTEST_SKIP() << "the affinity cannot be narrowed here";

    EXPECT_EQ(got, (std::vector<unsigned>{1, 2}));
}
#else
// The plain POSIX host reads no affinity: where no control group sets a
// quota, the processors are those online.
TEST(host_processor_count, is_the_processors_online)
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0)
        GTEST_SKIP() << "the system does not tell the processors online";
    temp_tree tree;
    host_set_cgroup_files((tree.root / "no such file").c_str(), tree.root.c_str());
    const unsigned count = host_processor_count();
    host_set_cgroup_files(nullptr, nullptr);
    EXPECT_EQ(count, static_cast<unsigned>(online));
}

// A count of processors online is taken from 1 to INT_MAX - 1; where the
// system cannot tell, or tells 0 or a count out of that range, the run has
// one processor.
TEST(host_processor_count, is_one_where_the_system_tells_no_count_of_processors)
{
    struct online_case {
        long online;
        unsigned processors;
    };
    const online_case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {INT_MAX - 1, INT_MAX - 1}, {INT_MAX, 1}};
    temp_tree tree;
    host_set_cgroup_files((tree.root / "no such file").c_str(), tree.root.c_str());
    for (const online_case &c : cases) {
        const host_processor_answers answers{false, 0, c.online};
        host_set_processor_answers(&answers);
        EXPECT_EQ(host_processor_count(), c.processors) << c.online << " online";
    }
    host_set_processor_answers(nullptr);
    host_set_cgroup_files(nullptr, nullptr);
}
#endif

#if defined(__linux__)
// A file named where a directory is to be listed is not opened at all, not
// even for an instant: were it a FIFO, the open would wait for a writer, and
// a device's driver would act.
TEST(host_findfirst, a_file_named_as_a_directory_is_not_opened)
{
    temp_tree tree(std::vector<fixture_file>{{"a.c", "alpha"}});
    int watching = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watching, 0);
    ASSERT_GE(inotify_add_watch(watching, (tree.root / "a.c").c_str(), IN_OPEN), 0);
    int error = -1;
    std::vector<std::string> found = listed_names(tree.root, "a.c/*.c", error);
    alignas(inotify_event) char events[4096];
    ssize_t got = read(watching, events, sizeof events);
    close(watching);

    EXPECT_EQ(found, std::vector<std::string>{});
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_LT(got, 0) << "the file was opened";
}
#endif

INSTANTIATE_TEST_SUITE_P(host_printf, interrupted_write, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "in_a_wait_for_room" : "in_the_write");
                         });

#endif

} // namespace
