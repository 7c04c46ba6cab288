// The parallel run under the limits of containers, sandboxes and shared
// machines: whatever limit a one-thread run survives, the run on all
// processors prints the same, byte for byte, with the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

#if defined(_WIN32)
TEST(limits, leave_the_output_of_the_one_thread_run)
{
    GTEST_SKIP() << "the limits are POSIX's resource limits and its user without privileges; Windows starts a "
                    "process under none of them (a refused thread is tested in process)";
}
#else
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct limit_case {
    const char *shows;
    std::vector<std::string> arguments;
    run_options options;
    bool past_path_max = false;  // the tree holds a file whose whole path the system does not take
};

void PrintTo(const limit_case &c, std::ostream *out)
{
    *out << c.shows;
}

run_options limited(int resource, unsigned long long value)
{
    run_options options;
    options.limits.push_back({resource, value});
    return options;
}

run_options no_new_threads()
{
    run_options options;
    options.no_new_threads = true;
    return options;
}

// As on a kernel that cannot refuse what is no regular file: each file is
// opened as a path, looked at, and opened again through /proc or, without
// it, by its name.
run_options older_kernel(run_options options = {})
{
    options.openat2_refused = true;
    return options;
}

run_options without_proc(run_options options)
{
    options.without_proc = true;
    return options;
}

// A tree of many small directories, one 1,000 levels deep, and a response
// file naming every file of the top directory.
void fill_tree(const temp_tree &tree)
{
    std::string names;
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = std::string("top").append(number).append(i % 3 == 0 ? ".pl" : ".c");
        tree.write(name, std::string("int x; /* ").append(number).append(" */\n"));
        names.append(name).append("\n");
        std::string header = std::string("d").append(std::to_string(i % 40)).append("/s");
        header.append(std::to_string(i % 7)).append("/f").append(number).append(".h");
        tree.write(header, std::string("// header\n#define X ").append(number).append("\n"));
    }
    tree.write("names", names);
    std::string deep;
    for (int level = 0; level < 1000; ++level) {
        deep.push_back('v');
        deep.push_back('/');
    }
    tree.write(deep + "bottom.c", "int bottom;\n");
    // Everyone may read it, for the run that drops to another user.
    open_to_everyone(tree);
}

// A chain of directories "w" below ROOT, as deep as a path that the system
// still takes, with a file at its bottom whose whole path it does not take.
// It is made through descriptors, and cut in two when it goes, so that the
// tree's removal, which goes by whole paths, can remove both halves.
struct past_path_max {
    explicit past_path_max(const fs::path &root) : root(root)
    {
        int directory = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < levels; ++level) {
            if (mkdirat(directory, "w", 0755) != 0)
                throw std::runtime_error("the chain of directories cannot be made");
            int below = openat(directory, "w", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(directory);
            directory = below;
        }
        int file = openat(directory, "bottom.c", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        static const char text[] = "int bottom; /* past PATH_MAX */\n";
        if (file < 0 || write(file, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1))
            throw std::runtime_error("the file at the bottom cannot be written");
        close(file);
        close(directory);
    }
    ~past_path_max()
    {
        int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int directory = dup(top);
        for (int level = 0; level < levels / 2; ++level) {
            int below = openat(directory, "w", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(directory);
            directory = below;
        }
        renameat(directory, "w", top, "lower half");
        close(directory);
        close(top);
    }
    past_path_max(const past_path_max &) = delete;
    past_path_max &operator=(const past_path_max &) = delete;

    // "w/" for each level: the directory at the bottom, without its last
    // "/", is 4,091 bytes long, and the file in it 4,100.
    static constexpr int levels = 2046;
    fs::path root;
};

class limits : public testing::TestWithParam<limit_case> {};

// Each limit is one that the one-thread run survives, with the output it has
// without the limit.
TEST_P(limits, leave_the_output_of_the_one_thread_run)
{
    const limit_case &c = GetParam();
    const char *reason = why_limits_cannot_be_tested();
    if (reason != nullptr && (!c.options.limits.empty() || c.options.no_new_threads))
        GTEST_SKIP() << reason;
    if (c.options.without_proc && (reason = why_proc_cannot_be_hidden()) != nullptr)
        GTEST_SKIP() << reason;
#if defined(BREVIMAR_EMULATOR)
    if (c.options.openat2_refused)
        GTEST_SKIP() << "the emulator runs no seccomp filter of the guest's; it knows no openat2 either, so "
                        "every row runs the way of older kernels here";
#endif
    temp_tree tree;
    fill_tree(tree);
    std::optional<past_path_max> deep;
    if (c.past_path_max)
        deep.emplace(tree.root);
    run_result free_run = run_brevimar(tree.root, c.arguments);
    run_options alone = c.options;
    alone.one_processor = true;
    run_result one = run_brevimar(tree.root, c.arguments, alone);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(mask_elapsed(one.out), mask_elapsed(free_run.out));
    run_result all = run_brevimar(tree.root, c.arguments, c.options);
    EXPECT_EQ(mask_elapsed(all.out), mask_elapsed(one.out));
    EXPECT_EQ(all.err, one.err);
    EXPECT_EQ(all.status, one.status);
}

// A response file that names itself again and again is opened each time,
// found to be the one being read, and closed again: with few descriptors it
// is still told as being read every time, never as out of descriptors.
TEST(limits, a_response_file_that_names_itself_gives_its_descriptor_back)
{
    if (const char *reason = why_limits_cannot_be_tested())
        GTEST_SKIP() << reason;
    std::string selfish, told;
    for (int i = 0; i < 20; ++i) {
        selfish.append("@selfish ");
        told.append("brevimar: @selfish: already being read\n");
    }
    temp_tree tree({{"selfish", selfish + "a.c\n"}, {"a.c", "int a;\n"}});
    run_result result = run_brevimar(tree.root, {"-v", "@selfish"}, limited(RLIMIT_NOFILE, 8));
    EXPECT_EQ(result.err, told);
    EXPECT_EQ(result.status, 2);
}

constexpr unsigned long long mib = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    run, limits,
    testing::Values(
        // Threads with the default stacks of 8 MiB would not fit.
        limit_case{"an_address_space_limit", {"-s", "-r", "*"}, limited(RLIMIT_AS, 48 * mib)},
        limit_case{"a_small_stack_with_a_response_file", {"-v", "@names"}, limited(RLIMIT_STACK, 64 * 1024)},
        limit_case{"a_small_stack_on_a_deep_tree", {"-v", "-r", "*.c"}, limited(RLIMIT_STACK, 32 * 1024)},
        limit_case{"few_descriptors_with_many_names", {"-v", "@names"}, limited(RLIMIT_NOFILE, 8)},
        limit_case{"few_descriptors_on_a_tree", {"-v", "-r", "*"}, limited(RLIMIT_NOFILE, 5)},
        limit_case{"one_descriptor_to_spare", {"-v", "-r", "*", "@names"}, limited(RLIMIT_NOFILE, 4)},
        limit_case{"a_process_limit", {"-v", "-r", "*"}, no_new_threads()},
        limit_case{"a_file_whose_path_the_system_does_not_take_whole", {"-v", "-r", "*"}, {}, true},
        limit_case{"an_older_kernel", {"-v", "-r", "*", "@names"}, older_kernel()},
        limit_case{"an_older_kernel_without_proc", {"-v", "-r", "*", "@names"}, without_proc(older_kernel())},
        limit_case{"one_descriptor_to_spare_on_an_older_kernel", {"-v", "-r", "*", "@names"},
                   older_kernel(limited(RLIMIT_NOFILE, 4))},
        limit_case{"few_descriptors_on_a_tree_on_an_older_kernel", {"-v", "-r", "*"},
                   older_kernel(limited(RLIMIT_NOFILE, 5))},
        limit_case{"a_file_whose_path_the_system_does_not_take_whole_on_an_older_kernel", {"-v", "-r", "*"},
                   older_kernel(), true}),
    [](const testing::TestParamInfo<limit_case> &info) { return std::string(info.param.shows); });

} // namespace
#endif
