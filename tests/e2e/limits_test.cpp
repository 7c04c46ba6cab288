// The parallel run under the limits of containers, sandboxes and shared
// machines: whatever limit a one-thread run survives, the run on all
// processors prints the same, byte for byte, with the same status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

#if defined(_WIN32)
TEST(limits, leave_the_output_of_the_one_thread_run)
{
    GTEST_SKIP() << "the limits are POSIX's resource limits and its user without privileges; Windows starts a "
                    "process under none of them (a refused thread is tested in process)";
}
#else
#include <sys/resource.h>

namespace {

struct limit_case {
    const char *shows;
    std::vector<std::string> arguments;
    run_options options;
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

class limits : public testing::TestWithParam<limit_case> {};

// Each limit is one that the one-thread run survives, with the output it has
// without the limit.
TEST_P(limits, leave_the_output_of_the_one_thread_run)
{
    if (const char *reason = why_limits_cannot_be_tested())
        GTEST_SKIP() << reason;
    temp_tree tree;
    fill_tree(tree);
    const limit_case &c = GetParam();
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
        limit_case{"a_process_limit", {"-v", "-r", "*"}, no_new_threads()}),
    [](const testing::TestParamInfo<limit_case> &info) { return std::string(info.param.shows); });

} // namespace
#endif
