// The whole program, run as a user runs it: every case compares the complete
// standard output (the elapsed time masked) and the exit status.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string usage_text =
    "Usage: brevimar [-switches] files\n"
    "Where:\n"
    "switches can be any one of the following\n"
    "    -?, -h   shows this help screen\n"
    "    -r       recurse subdirectories, -r must be specified before any wildcard\n"
    "             string, you must enclose your wildcard strings in '\"' characters\n"
    "    -s       show statistics for every evaluated file\n"
    "    -v       verbose mode, list every file that is evaluated\n";

const std::string nothing_to_do = "Fatal error: No files to process.\n";

struct entry_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    int status;
};

void PrintTo(const entry_case &c, std::ostream *out)
{
    *out << c.shows;
}


class entry : public testing::TestWithParam<entry_case> {};

TEST_P(entry, prints_exactly)
{
    temp_tree tree({{"foo.c", "int x;\n"}, {"-x", "not a switch\n"}});
    const entry_case &c = GetParam();
    run_result result = run_brevimar(tree.root, c.arguments);
    EXPECT_EQ(mask_elapsed(result.out), banner() + c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    switches, entry,
    testing::Values(
        entry_case{"no_arguments", {}, nothing_to_do, 1},
        entry_case{"help", {"-h"}, usage_text, 0},
        entry_case{"question_mark", {"-?"}, usage_text, 0},
        entry_case{"help_after_a_file_evaluates_nothing", {"foo.c", "-h", "missing"}, usage_text, 0},
        entry_case{"help_ends_the_walk", {"-h", "-q"}, usage_text, 0},
        entry_case{"only_switches", {"-r", "-s", "-v"}, nothing_to_do, 1},
        entry_case{"nothing_matches", {"missing.c", "\"*.pas\""}, nothing_to_do, 1},
        entry_case{"upper_case_help_is_a_name", {"-H"}, nothing_to_do, 1},
        entry_case{"double_hyphen_help_is_a_name", {"--help"}, nothing_to_do, 1},
        entry_case{"lone_hyphen_is_a_name", {"-"}, nothing_to_do, 1}),
    [](const testing::TestParamInfo<entry_case> &info) { return std::string(info.param.shows); });

} // namespace
