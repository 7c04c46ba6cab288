// The reasons on standard error: a directory that cannot be listed is told
// once, in the order in which a one-thread search meets it, with one thread
// and with many; standard output stays as it was, and the count is partial.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const std::string too_long = ": File name too long\n";

// Under BRANCH, a chain of directories so deep that the last of them has a
// path longer than the system allows; every level holds a file. Returns the
// stored spelling of the first directory that cannot be opened, "./" and the
// levels joined by "/".
std::string deep_branch(const temp_tree &tree, const std::string &branch)
{
    const std::string level(200, 'd');
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    fs::create_directory(branch);
    fs::current_path(branch);
    std::string stored = "./" + branch;
    std::string failing;
    for (int depth = 0; depth < 22; ++depth) {
        fs::create_directory(level);
        fs::current_path(level);
        stored.append("/").append(level);
        if (failing.empty() && stored.size() >= 4096)
            failing = stored;
        FILE *file = std::fopen("x.c", "w");
        std::fputs("int x;\n", file);
        std::fclose(file);
    }
    fs::current_path(previous);
    return failing;
}

// The entries of DIRECTORY in the order in which the listing gives them.
std::vector<std::string> listing_order(const fs::path &directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

run_options alone()
{
    run_options options;
    options.one_processor = true;
    return options;
}

const char *const posix_path_limit = "the limit of a path and the listing it fails are POSIX's here";

TEST(notices, a_directory_that_cannot_be_listed_is_told_once_in_search_order)
{
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << posix_path_limit;
    temp_tree tree(std::vector<fixture_file>{{"top.c", "int top;\n"}});
    std::vector<std::string> failing;
    for (const char *branch : {"a", "b", "c"})
        failing.push_back(deep_branch(tree, branch));
    std::string expected;
    for (const std::string &name : listing_order(tree.root)) {
        if (name.size() == 1)
            expected += "brevimar: " + failing[static_cast<std::size_t>(name[0] - 'a')] + too_long;
    }
    run_result one = run_brevimar(tree.root, {"-r", "*.c"}, alone());
    run_result all = run_brevimar(tree.root, {"-r", "*.c"});
    EXPECT_EQ(one.err, expected);
    EXPECT_EQ(all.err, expected);
    // The totals lack what could not be listed: a partial count.
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(all.status, 2);
    EXPECT_EQ(mask_elapsed(all.out), mask_elapsed(one.out));
    EXPECT_NE(one.out.find("Processing "), std::string::npos);
}

TEST(notices, a_pattern_in_a_directory_that_cannot_be_listed)
{
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << posix_path_limit;
    temp_tree tree;
    std::string failing = deep_branch(tree, "a");
    run_result result = run_brevimar(tree.root, {failing + "/*.c"});
    EXPECT_EQ(result.err, "brevimar: " + failing + too_long + "brevimar: " + failing + "/*.c matches no file\n");
    EXPECT_EQ(result.out, banner() + "Fatal error: No files to process.\n");
    EXPECT_EQ(result.status, 1);
}

// A directory that does not exist, or a file named as one, is no failure to
// tell: a pattern there just matches nothing.
TEST(notices, a_missing_directory_is_not_told)
{
    temp_tree tree({{"a.c", "int a;\n"}, {"file", ""}});
    run_result result = run_brevimar(tree.root, {"a.c", "missing/*.c", "file/*.c"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

} // namespace
