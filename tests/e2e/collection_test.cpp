// What the search collects beyond a pattern: a directory named with -r, which
// is searched as "DIRECTORY/*" is, and what --exclude leaves out (what a
// search finds, never what was named). Each case compares the whole output
// with -v, standard error and the status, on one processor and on all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// What -v prints for ENTRIES, each an empty C file.
std::string listed(const std::vector<std::string> &entries)
{
    std::string out = banner() + "Processing " + std::to_string(entries.size()) + " file(s)...\n";
    for (const std::string &entry : entries)
        out += entry + " ... OK\n";
    return out + "-------------------------\n     " + std::to_string(entries.size()) + " file(s) evaluated.\n" +
           empty_totals + masked_elapsed;
}

std::string directory_line(const std::string &name)
{
    return "brevimar: " + name + " is a directory; give -r \"" + name + "/*\" to count the files below it\n";
}

struct collection_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // whole, the elapsed time masked
    std::string err;
    int status;
    std::string standard_input = "";
};

void PrintTo(const collection_case &c, std::ostream *out)
{
    *out << c.shows;
}

// Each directory holds at most one subdirectory and one file, so that the
// order of the search is the same whatever the order of the listings:
// a subdirectory's whole tree, then the directory's own file.
void fill(const temp_tree &tree)
{
    for (const char *name : {"top.c", "src/a.c", "src/sub/b.c", "src/sub/deep/c.c", "lib/x.c", "lib/x.h"})
        tree.write(name, "");
    fs::create_directory(tree.root / "empty");
}

class collection : public testing::TestWithParam<collection_case> {};

TEST_P(collection, prints_exactly)
{
    const collection_case &c = GetParam();
    temp_tree tree;
    fill(tree);
    for (bool alone : {true, false}) {
        run_options options;
        options.one_processor = alone;
        options.standard_input = c.standard_input;
        run_result result = run_brevimar(tree.root, c.arguments, options);
        EXPECT_EQ(mask_elapsed(result.out), c.out) << (alone ? "one processor" : "all processors");
        EXPECT_EQ(result.err, c.err) << (alone ? "one processor" : "all processors");
        EXPECT_EQ(result.status, c.status) << (alone ? "one processor" : "all processors");
    }
}

const std::vector<std::string> src_tree = {"src/sub/deep/c.c", "src/sub/b.c", "src/a.c"};

INSTANTIATE_TEST_SUITE_P(
    named_directories, collection,
    testing::Values(
        collection_case{"a_pattern_below_a_directory", {"-v", "-r", "src/*"}, listed(src_tree), "", 0},
        collection_case{"a_directory_named_with_recursion", {"-v", "-r", "src"}, listed(src_tree), "", 0},
        collection_case{"a_trailing_separator_is_not_doubled", {"-v", "-r", "src/"}, listed(src_tree), "", 0},
        collection_case{"a_directory_below_a_directory", {"-v", "-r", "src/sub"},
                        listed({"src/sub/deep/c.c", "src/sub/b.c"}), "", 0},
        collection_case{"the_current_directory", {"-v", "-r", "./src"},
                        listed({"./src/sub/deep/c.c", "./src/sub/b.c", "./src/a.c"}), "", 0},
        collection_case{"a_directory_before_the_switch_keeps_its_line", {"-v", "top.c", "src", "-r"},
                        listed({"./top.c"}), directory_line("src"), 2},
        // It is searched as a pattern is, and may rightly find nothing.
        collection_case{"an_empty_directory_beside_a_file", {"-v", "-r", "top.c", "empty"}, listed({"./top.c"}),
                        "", 0},
        collection_case{"an_empty_directory_alone", {"-r", "empty"}, banner() + nothing_to_do,
                        "brevimar: empty matches no file\n", 1}),
    [](const testing::TestParamInfo<collection_case> &info) { return std::string(info.param.shows); });

INSTANTIATE_TEST_SUITE_P(
    exclusions, collection,
    testing::Values(
        collection_case{"a_directory_is_not_entered", {"-v", "-r", "src", "--exclude=sub"}, listed({"src/a.c"}), "",
                        0},
        collection_case{"a_directory_deeper_down", {"-v", "--exclude=deep", "-r", "src/*"},
                        listed({"src/sub/b.c", "src/a.c"}), "", 0},
        collection_case{"each_pattern_given_counts", {"-v", "-r", "*.c", "--exclude=src", "--exclude=lib"},
                        listed({"./top.c"}), "", 0},
        collection_case{"a_file_below_a_directory", {"-v", "-r", "src", "--exclude=b.c"},
                        listed({"src/sub/deep/c.c", "src/a.c"}), "", 0},
        collection_case{"files_by_a_pattern", {"-v", "-r", "src", "--exclude=a*"},
                        listed({"src/sub/deep/c.c", "src/sub/b.c"}), "", 0},
        collection_case{"a_file_of_a_pattern_without_recursion", {"-v", "lib/x.*", "--exclude=*.h"},
                        listed({"lib/x.c"}), "", 0},
        collection_case{"a_pattern_with_every_file_left_out", {"-v", "top.c", "lib/x.*", "--exclude=x*"},
                        listed({"./top.c"}), "", 0},
        // What was given whole is never left out.
        collection_case{"names_given_whole", {"-v", "src/a.c", "lib/x.h", "--exclude=*.c", "--exclude=*.h"},
                        listed({"src/a.c", "lib/x.h"}), "", 0},
        collection_case{"names_of_a_list", {"-v", "@-", "--exclude=*.c"}, listed({"src/sub/b.c", "./top.c"}), "",
                        0, std::string("src/sub/b.c\0top.c\0", 18)},
        collection_case{"the_directory_part_of_a_pattern", {"-v", "-r", "src/sub/*", "--exclude=sub"},
                        listed({"src/sub/deep/c.c", "src/sub/b.c"}), "", 0},
        collection_case{"a_directory_named_with_recursion", {"-v", "-r", "src", "--exclude=src"},
                        listed(src_tree), "", 0},
        collection_case{"matching_as_the_system_matches", {"-v", "-r", "src", "--exclude=B.C"},
                        listed(names_ignore_case() ? std::vector<std::string>{"src/sub/deep/c.c", "src/a.c"}
                                                   : src_tree),
                        "", 0}),
    [](const testing::TestParamInfo<collection_case> &info) { return std::string(info.param.shows); });

// In a tree whose directories hold several subdirectories and files, the
// order is the listings': a directory named with -r gives what its pattern
// "*" gives, in the same order.
TEST(a_named_directory, is_searched_in_the_order_of_its_pattern)
{
    temp_tree tree;
    for (const char *name : {"src/a.c", "src/b.pl", "src/c.h", "src/one/x.c", "src/one/y.c", "src/two/z.c",
                             "src/two/deep/w.c", "src/three/v.sql"})
        tree.write(name, "int x;\n");
    run_result pattern = run_brevimar(tree.root, {"-v", "-r", "src/*"});
    run_result named = run_brevimar(tree.root, {"-v", "-r", "src"});
    EXPECT_NE(pattern.out.find("Processing 8 file(s)"), std::string::npos) << pattern.out;
    EXPECT_EQ(mask_elapsed(named.out), mask_elapsed(pattern.out));
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.status, 0);
}

} // namespace
