// The long options and "--": --help and --version, the usage errors that end
// the run before anything is searched for or printed, and the end of the
// options, after which every argument is a file. Each case compares the whole
// output, the whole standard error and the status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace std::string_literals;

namespace {

// A function, since the usage text is another file's and a static of this
// one might be made before it.
std::string help_text()
{
    return usage_text +
        "Long options, each a whole argument, wherever it stands:\n"
        "    --help             shows this help and the long options\n"
        "    --version          shows the version and the licence\n"
        "    --json             prints one JSON document instead of the text\n"
        "    --csv              prints a CSV table instead, a row for each evaluated file\n"
        "    --by-family        adds a totals block for each language family\n"
        "    --exclude=PATTERN  leaves out each file and folder found whose name PATTERN\n"
        "                       matches (names given whole are kept); may be repeated\n"
        "    --                 ends the options and switches: each argument after it\n"
        "                       is a file\n"
        "With -r, a folder given by name is searched as \"FOLDER/*\" is.\n";
}

const std::string version_text =
    "brevimar " BREVIMAR_VERSION "\n"
    "Copyright (C) 2026 the brevimar developers, under the MIT licence; no warranty.\n";

std::string no_option(const std::string &argument)
{
    return "brevimar: " + argument + " is no option; brevimar --help lists them\n";
}

std::string missing(const std::string &name)
{
    return "brevimar: " + name + ": " + no_such_file() + "\n";
}

// The totals of N files of one line "int x;".
std::string totals(std::size_t n)
{
    auto field = [](std::size_t value) {
        std::string figure = std::to_string(value);
        return std::string(9 - figure.size(), ' ') + figure;
    };
    return "\nTotals:\n"
           "Code characters:       " + field(5 * n) + " ( 71.4%)   Lines of code: " + field(n) + " (100.0%)\n"
           "Comment characters:            0 (  0.0%)   Comment lines:         0 (  0.0%)\n"
           "Whitespace characters: " + field(2 * n) + " ( 28.6%)   Empty lines:           0 (  0.0%)\n"
           "-----------------------------------------   ---------------------------------\n"
           "Total characters:      " + field(7 * n) + "            Total lines:   " + field(n) + "\n\n";
}

// What -v prints for ENTRIES, each a file of one line "int x;".
std::string listed(const std::vector<std::string> &entries)
{
    std::string out = banner() + "Processing " + std::to_string(entries.size()) + " file(s)...\n";
    for (const std::string &entry : entries)
        out += entry + " ... OK\n";
    return out + "-------------------------\n     " + std::to_string(entries.size()) + " file(s) evaluated.\n" +
           totals(entries.size()) + masked_elapsed;
}

struct option_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // whole, the elapsed time masked
    std::string err;
    int status;
    std::string standard_input = "";
};

void PrintTo(const option_case &c, std::ostream *out)
{
    *out << c.shows;
}

class long_option : public testing::TestWithParam<option_case> {};

TEST_P(long_option, prints_exactly)
{
    const option_case &c = GetParam();
    temp_tree tree({{"a.c", "int a;\n"},
                    {"-x.c", "int x;\n"},
                    {"sub/ab.c", "int b;\n"},
                    {"misspelt", "a.c --jsno\n"},
                    {"ending", "-- -r\n"}});
    run_options options;
    options.standard_input = c.standard_input;
    run_result result = run_brevimar(tree.root, c.arguments, options);
    EXPECT_EQ(mask_elapsed(result.out), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    options, long_option,
    testing::Values(
        option_case{"help", {"--help"}, help_text(), "", 0},
        option_case{"help_looks_at_no_file", {"missing.c", "-r", "*.c", "--help"}, help_text(), "", 0},
        option_case{"version", {"--version"}, version_text, "", 0},
        option_case{"the_first_of_help_and_version_decides", {"--version", "--help"}, version_text, "", 0},
        // Nothing is searched for and nothing printed: not even the banner.
        option_case{"an_unknown_option", {"a.c", "--jsno"}, "", no_option("--jsno"), 1},
        option_case{"an_unknown_option_before_help", {"--jsno", "--help"}, "", no_option("--jsno"), 1},
        option_case{"options_are_case_sensitive", {"--HELP"}, "", no_option("--HELP"), 1},
        option_case{"an_option_takes_no_value_it_has_not", {"--json=yes"}, "", no_option("--json=yes"), 1},
        option_case{"a_triple_hyphen", {"---"}, "", no_option("---"), 1},
        option_case{"two_formats", {"--json", "a.c", "--csv"}, "",
                    "brevimar: --json and --csv cannot both be given; brevimar --help lists the options\n", 1},
        option_case{"two_formats_named_in_their_order", {"--csv", "--json"}, "",
                    "brevimar: --csv and --json cannot both be given; brevimar --help lists the options\n", 1},
        option_case{"an_empty_exclusion", {"a.c", "--exclude="}, "",
                    "brevimar: --exclude= needs a pattern, as in --exclude=PATTERN; brevimar --help lists the "
                    "options\n",
                    1},
        option_case{"an_exclusion_without_its_pattern", {"--exclude", "a.c"}, "",
                    "brevimar: --exclude needs a pattern, as in --exclude=PATTERN; brevimar --help lists the "
                    "options\n",
                    1},
        option_case{"an_exclusion_of_a_path", {"--exclude=sub/ab.c", "a.c"}, "",
                    "brevimar: --exclude=sub/ab.c: a pattern matches one name, never a path; brevimar --help "
                    "lists the options\n",
                    1},
        // A backslash is a separator only where the system takes it for one:
        // elsewhere it is a byte of a name, and the pattern is a name's.
        option_case{"an_exclusion_with_a_backslash", {"-v", "--exclude=sub\\ab.c", "a.c"},
                    runs_here(only_on::windows) ? "" : listed({"./a.c"}),
                    runs_here(only_on::windows) ? "brevimar: --exclude=sub\\ab.c: a pattern matches one name, never a "
                                                  "path; brevimar --help lists the options\n"
                                                : "",
                    runs_here(only_on::windows) ? 1 : 0},
        option_case{"an_unknown_option_in_a_response_file", {"@misspelt"}, "", no_option("--jsno"), 1},
        // -h ends the walk where it stands: what follows is not looked at.
        option_case{"after_h_nothing_is_looked_at", {"-h", "--jsno"}, banner() + usage_text, "", 0},
        option_case{"before_h_an_unknown_option_is_found", {"--jsno", "-h"}, "", no_option("--jsno"), 1},
        option_case{"after_the_end_of_options_a_file", {"-v", "a.c", "--", "--jsno", "-x.c"},
                    listed({"./a.c", "./-x.c"}), missing("--jsno"), 2},
        // The lookup's line, not the "no switch" line: it is a file's name.
        option_case{"after_the_end_of_options_a_switch_is_a_file", {"-v", "--", "-r", "-h", "a.c"},
                    listed({"./a.c"}), missing("-r") + missing("-h"), 2},
        option_case{"the_end_of_options_before_recursion", {"-v", "--", "-r", "a*.c"}, listed({"./a.c"}),
                    missing("-r"), 2},
        option_case{"recursion_before_the_end_of_options", {"-v", "-r", "--", "a*.c"},
                    listed({"./sub/ab.c", "./a.c"}), "", 0},
        option_case{"a_second_end_of_options_is_a_file", {"-v", "--", "--", "a.c"}, listed({"./a.c"}),
                    missing("--"), 2},
        option_case{"the_end_of_options_in_a_response_file", {"-v", "@ending", "a.c"}, listed({"./a.c"}),
                    missing("-r"), 2},
        option_case{"an_item_of_a_list_is_never_an_option", {"-v", "@-", "a.c"}, listed({"./a.c"}),
                    missing("--help") + missing("--"), 2, "--help\0--\0"s}),
    [](const testing::TestParamInfo<option_case> &info) { return std::string(info.param.shows); });

// A notice of a response file that could not be read comes after the banner,
// as every notice of the run does, where both streams go to one pipe.
TEST(notices_and_output, come_in_the_order_they_were_written)
{
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "no Windows file opens and then fails its reads, and the harness joins the streams on "
                        "POSIX only";
    temp_tree tree(std::vector<fixture_file>{{"a.c", "int a;\n"}});
    make_read_failing_link(tree.root / "mem");
    run_options joined;
    joined.joined_output = true;
    run_result result = run_brevimar(tree.root, {"-v", "@mem", "a.c", "missing.c"}, joined);
    std::string expected = listed({"./a.c"});
    std::size_t after_banner = banner().size();
    expected.insert(after_banner, "brevimar: @mem: Input/output error\n" + missing("missing.c"));
    EXPECT_EQ(mask_elapsed(result.out), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
}

// A usage error ends the run before anything is printed, but what reading the
// command line found is told first.
TEST(notices_and_output, of_reading_come_before_a_usage_error)
{
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "no Windows file opens and then fails its reads";
    temp_tree tree(std::vector<fixture_file>{{"a.c", "int a;\n"}});
    make_read_failing_link(tree.root / "mem");
    run_result result = run_brevimar(tree.root, {"@mem", "a.c", "--jsno"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "brevimar: @mem: Input/output error\n" + no_option("--jsno"));
    EXPECT_EQ(result.status, 1);
}

} // namespace
