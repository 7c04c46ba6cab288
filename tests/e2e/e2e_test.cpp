// The whole program, run as a user runs it: every case compares the complete
// standard output (the elapsed time masked) and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "harness.h"

namespace {

// One row of the first suite: the arguments of a run and what it must print and return. The rows
// fill the members by position, so a new member belongs at the end with a default, or every row
// has to change.
struct entry_case {
    // Becomes part of the test's name through the lambda that closes the instantiation, so it must
    // be unique among the rows and hold just letters, digits and underscores, as GoogleTest
    // demands of parameter names.
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    int status;
    // A row that leaves this out still makes a claim: the test compares standard error in each
    // case, so the default means that nothing may be written there.
    std::string err = "";
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, which is
// why it stands in the same namespace as the type. Without it a failing row would be shown as a
// dump of the object's bytes.
void PrintTo(const entry_case &c, std::ostream *out)
{
    *out << c.shows;
}

// Adds nothing to the base: it ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P below both refer to.
class entry : public testing::TestWithParam<entry_case> {};

TEST_P(entry, prints_exactly)
{
    temp_tree tree({{"foo.c", "int x;\n"}, {"-x", "not a switch\n"}, {"src/a.c", ""}});
    const entry_case &c = GetParam();
    run_result result = run_brevimar(tree.root, c.arguments);
    // EXPECT rather than ASSERT, so that a failing row reports its output, its status and its
    // standard error together.
    EXPECT_EQ(mask_elapsed(result.out), banner() + c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
}

// Expected where no argument was a name at all: no arguments, switches alone, or an empty string.
// A run that was given names which found nothing gets one message for each such name instead, and
// not this one.
const std::string no_specification = "brevimar: no file specification given; brevimar -h shows the usage\n";

// The complaint about an argument that begins with a hyphen but is neither a switch nor a file:
// no_switch("-rv") begins with "brevimar: -rv is no switch". A lone "-" is not reported this way,
// but as a file that does not exist.
std::string no_switch(const std::string &argument)
{
    return "brevimar: " + argument + " is no switch; the switches are -?, -h, -r, -s and -v, each given on its own\n";
}

INSTANTIATE_TEST_SUITE_P(
    switches, entry,
    testing::Values(
        entry_case{"no_arguments", {}, nothing_to_do, 1, no_specification},
        entry_case{"help", {"-h"}, usage_text, 0},
        entry_case{"question_mark", {"-?"}, usage_text, 0},
        entry_case{"help_after_a_file_evaluates_nothing", {"foo.c", "-h", "missing"}, usage_text, 0},
        entry_case{"help_ends_the_walk", {"-h", "-q"}, usage_text, 0},
        entry_case{"only_switches", {"-r", "-s", "-v"}, nothing_to_do, 1, no_specification},
        entry_case{"an_empty_argument_is_no_specification", {"-v", ""}, nothing_to_do, 1, no_specification},
        entry_case{"nothing_matches", {"missing.c", "\"*.pas\"", "", "src/*.h"}, nothing_to_do, 1,
                   "brevimar: missing.c: " + no_such_file() + "\n"
                   "brevimar: \"*.pas\" matches no file\n"
                   "brevimar: src/*.h matches no file\n"},
        entry_case{"upper_case_help_is_a_name", {"-H"}, nothing_to_do, 1, no_switch("-H")},
        entry_case{"combined_switches_are_a_name", {"-rv"}, nothing_to_do, 1, no_switch("-rv")},
        entry_case{"lone_hyphen_is_a_name", {"-"}, nothing_to_do, 1, "brevimar: -: " + no_such_file() + "\n"},
        entry_case{"a_directory", {"src", "src/", "./"}, nothing_to_do, 1,
                   "brevimar: src is a directory; give -r \"src/*\" to count the files below it\n"
                   "brevimar: src/ is a directory; give -r \"src/*\" to count the files below it\n"
                   "brevimar: ./ is a directory; give -r \"./*\" to count the files below it\n"},
        entry_case{"the_root_directory", {"/"}, nothing_to_do, 1,
                   "brevimar: / is a directory; give -r \"/*\" to count the files below it\n"},
        entry_case{"a_backslash_written_directory", {"src\\"}, nothing_to_do, 1,
                   "brevimar: src\\ is a directory; give -r \"src/*\" to count the files below it\n"},
        entry_case{"no_regular_file", {device_path()}, nothing_to_do, 1,
                   "brevimar: " + device_path() + " is not a regular file\n"},
        entry_case{"a_lookup_that_fails", {"foo.c/x.c"}, nothing_to_do, 1,
                   "brevimar: foo.c/x.c: " + not_a_directory() + "\n"}),
    [](const testing::TestParamInfo<entry_case> &info) { return std::string(info.param.shows); });

} // namespace

namespace {

using namespace std::string_literals;

const std::string demo_c = "/* demo */\n\nint main()\n{\n    return 0; // ok\n}\n";
// 15 bytes: "#util" is 5 comment characters, "print 4;" without its space 7 code characters, and
// the space with the two line feeds 3 of whitespace.
const std::string util_pl = "#util\nprint 4;\n";

// The sums of the two blocks below: 19 + 7 = 26 code, 15 + 5 = 20 comment and 13 + 3 = 16
// whitespace characters, 62 in all. Characters are shares of 62 and lines shares of 8, so 26 gives
// 41.9% and 5 code lines give 62.5%. The skipped notes.txt adds nothing to either side.
const std::string sample_totals =
    "\nTotals:\n"
    "Code characters:              26 ( 41.9%)   Lines of code:         5 ( 62.5%)\n"
    "Comment characters:           20 ( 32.3%)   Comment lines:         2 ( 25.0%)\n"
    "Whitespace characters:        16 ( 25.8%)   Empty lines:           1 ( 12.5%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             62            Total lines:           8\n"
    "\n";

// Has no heading and starts with a line feed, so the same text can follow "./demo.c ..." under -s
// and "Totals:" when demo.c is the one file evaluated. Each percentage is rounded by itself: 4, 1
// and 1 of 6 lines show 66.7, 16.7 and 16.7, which add up to 100.1.
const std::string demo_block =
    "\n"
    "Code characters:              19 ( 40.4%)   Lines of code:         4 ( 66.7%)\n"
    "Comment characters:           15 ( 31.9%)   Comment lines:         1 ( 16.7%)\n"
    "Whitespace characters:        13 ( 27.7%)   Empty lines:           1 ( 16.7%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             47            Total lines:           6\n"
    "\n";

// The block for util.pl, usable in the same two places. A kind of line that does not occur keeps
// its row, with 0 and 0.0%.
const std::string util_block =
    "\n"
    "Code characters:               7 ( 46.7%)   Lines of code:         1 ( 50.0%)\n"
    "Comment characters:            5 ( 33.3%)   Comment lines:         1 ( 50.0%)\n"
    "Whitespace characters:         3 ( 20.0%)   Empty lines:           0 (  0.0%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             15            Total lines:           2\n"
    "\n";

// One row of the suite for runs that get as far as processing entries. Unlike in entry_case, the
// error text comes before the status, since most rows here need neither; a row with another status
// has to spell out the error text first.
struct run_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // after the banner
    std::string err = "";
    // The default is success. The rows with 2 are those in which an argument was refused as a
    // switch although a file was still counted.
    int status = 0;
};

void PrintTo(const run_case &c, std::ostream *out)
{
    *out << c.shows;
}

class run : public testing::TestWithParam<run_case> {};

// Runs one row in a fresh directory, so no row can see files of another, and compares both streams
// and the status in full.
TEST_P(run, prints_exactly)
{
    // Each file has a part to play: notes.txt has an extension that is skipped, readme has none,
    // and src.c/readme has a dot in its directory alone. empty.c holds no bytes, sub/deep.h can be
    // found by "*.h" through recursion only, and the last name has a percent sign, spaces and
    // quotes, which would come out changed if a name were ever used as a format.
    temp_tree tree({{"demo.c", demo_c},
                    {"notes.txt", "anything\n"},
                    {"util.pl", util_pl},
                    {"empty.c", ""},
                    {"readme", "x\n"},
                    {"src.c/readme", "x\n"},
                    {"sub/deep.h", "int y;\n"},
                    {"100% sure 'quoted'.c", "x\n"}});
    const run_case &c = GetParam();
    run_result result = run_brevimar(tree.root, c.arguments);
    // The elapsed time differs from run to run, so it is masked in the actual output, and the rows
    // end in masked_elapsed to match.
    EXPECT_EQ(mask_elapsed(result.out), banner() + c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
}

// Whether totals appear depends on -s and on the number of files evaluated: without -s they stand
// even for none, as empty_totals; with -s they are left out for none or one, because that file's
// own block already says the same. With -s alone a skipped file leaves its line open, so
// "./notes.txt ..." runs straight into the next name; -v completes it. Names without a directory
// are shown with "./" in front, while src.c/readme stays as it is. A pattern given before -r adds
// no entry from a subdirectory.
INSTANTIATE_TEST_SUITE_P(
    program, run,
    testing::Values(
        run_case{"sample_without_switches", {"demo.c", "notes.txt", "util.pl"},
                 "Processing 3 file(s)...\n" + dots + "     2 file(s) evaluated.\n" + sample_totals + masked_elapsed},
        run_case{"sample_verbose", {"-v", "demo.c", "notes.txt", "util.pl"},
                 "Processing 3 file(s)...\n"
                 "./demo.c ... OK\n"
                 "./notes.txt ... SKIPPED (unrecognized file type).\n"
                 "./util.pl ... OK\n"
                 "-------------------------\n"
                 "     2 file(s) evaluated.\n" + sample_totals + masked_elapsed},
        run_case{"sample_single_file_stats", {"demo.c", "notes.txt", "util.pl", "-s"},
                 "Processing 3 file(s)...\n"
                 "./demo.c ..." + demo_block + "./notes.txt ..../util.pl ..." + util_block +
                 "     2 file(s) evaluated.\n" + sample_totals + masked_elapsed},
        run_case{"verbose_and_single_file_stats_complete_every_line", {"-v", "-s", "demo.c", "notes.txt"},
                 "Processing 2 file(s)...\n"
                 "./demo.c ..." + demo_block +
                 "./notes.txt ... SKIPPED (unrecognized file type).\n"
                 "-------------------------\n"
                 "     1 file(s) evaluated.\n" + masked_elapsed},
        run_case{"combined_switch_letters_are_a_name", {"-vs", "demo.c"},
                 "Processing 1 file(s)...\n" + dots + "     1 file(s) evaluated.\n" + "\nTotals:" + demo_block + masked_elapsed,
                 no_switch("-vs"), 2},
        run_case{"upper_case_switch_is_a_name", {"-V", "demo.c"},
                 "Processing 1 file(s)...\n" + dots + "     1 file(s) evaluated.\n" + "\nTotals:" + demo_block + masked_elapsed,
                 no_switch("-V"), 2},
        run_case{"repeated_switch_acts_once", {"-v", "-v", "util.pl"},
                 "Processing 1 file(s)...\n./util.pl ... OK\n-------------------------\n"
                 "     1 file(s) evaluated.\n" "\nTotals:" + util_block + masked_elapsed},
        run_case{"only_skipped_entries", {"notes.txt", "readme"},
                 "Processing 2 file(s)...\n" + dots + "     0 file(s) evaluated.\n" + empty_totals + masked_elapsed},
        run_case{"only_skipped_entries_with_single_file_stats", {"-s", "notes.txt", "readme"},
                 "Processing 2 file(s)...\n./notes.txt ..../readme ...     0 file(s) evaluated.\n" + masked_elapsed},
        run_case{"one_file_with_single_file_stats_has_no_totals", {"-s", "util.pl"},
                 "Processing 1 file(s)...\n./util.pl ..." + util_block + "     1 file(s) evaluated.\n" + masked_elapsed},
        run_case{"zero_byte_file_is_evaluated", {"-s", "empty.c"},
                 "Processing 1 file(s)...\n./empty.c ...\nTotal characters: 0            Total lines: 0\n\n"
                 "     1 file(s) evaluated.\n" + masked_elapsed},
        run_case{"dot_in_the_directory_part_gives_no_extension", {"-v", "src.c/readme", "readme"},
                 "Processing 2 file(s)...\n"
                 "src.c/readme ... SKIPPED (unrecognized file type).\n"
                 "./readme ... SKIPPED (unrecognized file type).\n"
                 "-------------------------\n"
                 "     0 file(s) evaluated.\n" + empty_totals + masked_elapsed},
        run_case{"recursion_reaches_only_patterns_after_the_switch", {"-v", "\"*.h\"", "-r", "*.h"},
                 "Processing 1 file(s)...\n./sub/deep.h ... OK\n-------------------------\n"
                 "     1 file(s) evaluated.\n" "\nTotals:"
                 "\n"
                 "Code characters:               5 ( 71.4%)   Lines of code:         1 (100.0%)\n"
                 "Comment characters:            0 (  0.0%)   Comment lines:         0 (  0.0%)\n"
                 "Whitespace characters:         2 ( 28.6%)   Empty lines:           0 (  0.0%)\n"
                 "-----------------------------------------   ---------------------------------\n"
                 "Total characters:              7            Total lines:           1\n"
                 "\n" + masked_elapsed},
        run_case{"names_are_printed_as_they_are", {"-v", "100% sure 'quoted'.c"},
                 "Processing 1 file(s)...\n./100% sure 'quoted'.c ... OK\n-------------------------\n"
                 "     1 file(s) evaluated.\n" "\nTotals:"
                 "\n"
                 "Code characters:               1 ( 50.0%)   Lines of code:         1 (100.0%)\n"
                 "Comment characters:            0 (  0.0%)   Comment lines:         0 (  0.0%)\n"
                 "Whitespace characters:         1 ( 50.0%)   Empty lines:           0 (  0.0%)\n"
                 "-----------------------------------------   ---------------------------------\n"
                 "Total characters:              2            Total lines:           1\n"
                 "\n" + masked_elapsed}),
    [](const testing::TestParamInfo<run_case> &info) { return std::string(info.param.shows); });

// After the k-th of n entries floor(50 k / n) dots stand, so 51 entries still
// make exactly 50.
TEST(progress, fifty_one_entries_print_fifty_dots)
{
    // Starts empty, since the loop below writes the files while it builds the argument list from
    // the same names.
    temp_tree tree;
    std::vector<std::string> names;
    // One more entry than there are dots. By the formula the first entry prints none, as 50 * 1 /
    // 51 is 0, the second brings the count to 1, and the last one brings it to 50 * 51 / 51 = 50.
    for (int i = 0; i < 51; ++i) {
        // Counting from 100 gives f100.txt to f150.txt. The extension is one that is skipped, so
        // the expected text has 0 files evaluated: the dots follow the entries dealt with, not the
        // files counted.
        names.push_back(std::string("f").append(std::to_string(100 + i)).append(".txt"));
        tree.write(names.back(), "");
    }
    run_result result = run_brevimar(tree.root, names);
    // A rounding that gave every entry its own dot would print 51 here, and one that lost the
    // remainder would print fewer than 50; either breaks the comparison.
    EXPECT_EQ(mask_elapsed(result.out),
              banner() + "Processing 51 file(s)...\n" + dots + "     0 file(s) evaluated.\n" + empty_totals + masked_elapsed);
}

// On a terminal the text ends with a line feed, so that the shell's prompt
// starts on a line of its own; to a pipe or a file it ends in "s", and
// nothing else differs. A fatal message and the usage text end as they did.
TEST(terminal, gets_a_line_feed_after_the_elapsed_time_and_a_pipe_none)
{
    // GTEST_SKIP returns from the test, so nothing below runs where no pseudo-terminal can be
    // made.
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "the harness makes pseudo-terminals on POSIX only";
    temp_tree tree({{"demo.c", demo_c}, {"util.pl", util_pl}});
    // The one difference between the two runs that each loop compares; the arguments and the
    // directory are the same.
    run_options terminal;
    terminal.terminal_output = true;
    // The three lists end in different ways: with totals, with a single file's block and no
    // totals, and with both switches and totals. The first is written out as a vector so that the
    // type of the braced list can be deduced; the others are converted to it.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"demo.c", "util.pl"}, {"-s", "demo.c"}, {"-v", "-s", "demo.c", "util.pl"}}) {
        run_result on_pipe = run_brevimar(tree.root, arguments);
        run_result on_terminal = run_brevimar(tree.root, arguments, terminal);
        // Looks at the raw output, not the masked one, to establish that the pipe's text really
        // ends in the unit. Only then does the next comparison show that the terminal adds a line
        // feed and nothing more.
        ASSERT_EQ(on_pipe.out.substr(on_pipe.out.size() - 2), " s");
        // Both sides are masked because they come from two runs, each with an elapsed time of its
        // own.
        EXPECT_EQ(mask_elapsed(on_terminal.out), mask_elapsed(on_pipe.out) + "\n");
        EXPECT_EQ(on_terminal.status, 0);
    }
    // Neither run gets as far as an elapsed time, so the outputs are compared byte for byte
    // without a mask. The status is compared with the pipe's instead of a constant, as -h ends
    // with 0 and a missing file with 1.
    for (const std::vector<std::string> &arguments : {std::vector<std::string>{"-h"}, {"missing.c"}}) {
        run_result on_pipe = run_brevimar(tree.root, arguments);
        run_result on_terminal = run_brevimar(tree.root, arguments, terminal);
        EXPECT_EQ(on_terminal.out, on_pipe.out);
        EXPECT_EQ(on_terminal.status, on_pipe.status);
    }
}

// The texts here are what GTEST_SKIP prints for a row marked only_on::posix when the suite runs on
// Windows; the rows store them in why_not.
const char *const no_full_device = "Windows has no device that is always full";
const char *const no_failing_reads = "no Windows file opens and then fails its reads; one that another process "
                                     "has locked would, but wine does not enforce such locks";
const char *const no_closed_streams = "the Windows runs start with all three standard handles open";

// The helpers here each set one member and leave the rest at its default, so that a table row can
// give its options as a single expression. With this one the program's output goes to the path,
// and the test below then has no output to compare.
run_options output_to(const std::string &path)
{
    run_options options;
    options.standard_output = path;
    return options;
}

// For a run whose output goes to a pipe that nobody reads; the rows expect the system's broken
// pipe message and status 1.
run_options closed_pipe()
{
    run_options options;
    options.closed_pipe = true;
    return options;
}

// For a run that starts without a standard output: its writes then fail with "Bad file
// descriptor", which the row expects as a write error.
run_options closed_output()
{
    run_options options;
    options.closed_output = true;
    return options;
}

// For a run that starts without a standard input. POSIX gives a newly opened file the lowest free
// descriptor, so the first file opened could otherwise take the number of standard input.
run_options closed_input()
{
    run_options options;
    options.closed_input = true;
    return options;
}

// The text is passed on as a string with its length, so it may hold NUL bytes, as the NUL lists of
// the response suite do.
run_options input_of(const std::string &text)
{
    run_options options;
    options.standard_input = text;
    return options;
}

// One row of the suite for runs that fail or start with a stream missing. Where the options take
// standard output away, out is left empty and is not looked at, so such a row rests on its status
// and its error text.
struct failure_case {
    const char *shows;
    std::vector<std::string> arguments;
    run_options options;
    std::string out;  // after the banner
    int status;
    std::string err;
    only_on only = only_on::any;
    // Needed with only_on::posix, as it is the reason printed for the skip; a row that runs
    // everywhere keeps the empty default.
    const char *why_not = "";
    bool endless = false;  // kmsg.c, a link to a regular file whose read would wait for ever, is needed
};

void PrintTo(const failure_case &c, std::ostream *out)
{
    *out << c.shows;
}

class failure : public testing::TestWithParam<failure_case> {};

// Skips come before anything is compared: first for a platform that cannot stage the failure, then
// for a machine that cannot supply the endless file.
TEST_P(failure, ends_with_its_message_and_status)
{
    const failure_case &c = GetParam();
    if (!runs_here(c.only))
        GTEST_SKIP() << c.why_not;
    temp_tree tree({{"a.c", "int a;\n"}, {"b.c", "int b;\n"}});
    // Made for every row, though it matters only to those that name it. Its name ends in .c so
    // that it is taken for a source file and opened; a skipped type would never reach the failing
    // read.
    make_read_failing_link(tree.root / "mem.c");
    // The link is attempted for the row that asks for it alone, so a machine without the needed
    // rights skips that row and still runs the others.
    if (c.endless && !make_endless_file_link(tree.root / "kmsg.c"))
        GTEST_SKIP() << "no file here is regular and endless: /proc/kmsg needs root";
    run_result result = run_brevimar(tree.root, c.arguments, c.options);
    // With output sent to a device, a closed pipe or nowhere, there is nothing to hold against the
    // banner, so the check applies only when all three options are unset.
    if (c.options.standard_output.empty() && !c.options.closed_pipe && !c.options.closed_output) {
        EXPECT_EQ(mask_elapsed(result.out), banner() + c.out);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
}

// A fatal error in a verbose run lands on the line left open for its file, after "./mem.c ...",
// and b.c behind it is never mentioned although the first line announced 3 files. The reason goes
// to standard error with the file's name. A write error counts as failure even after the usage
// text, which would otherwise end with 0, and it follows any message already given. The row for
// the endless file expects the text of EAGAIN, that is, a read that reports no data yet instead of
// waiting.
INSTANTIATE_TEST_SUITE_P(
    program, failure,
    testing::Values(
        failure_case{"a_read_error_keeps_what_was_printed", {"-v", "a.c", "mem.c", "b.c"}, {},
                     "Processing 3 file(s)...\n./a.c ... OK\n./mem.c ...Fatal error: Error reading file.\n", 1,
                     "brevimar: ./mem.c: Input/output error\n", only_on::posix, no_failing_reads},
        failure_case{"a_regular_file_that_never_ends_is_not_waited_on", {"-v", "a.c", "kmsg.c", "b.c"}, {},
                     "Processing 3 file(s)...\n./a.c ... OK\n./kmsg.c ...Fatal error: Error reading file.\n", 1,
                     "brevimar: ./kmsg.c: " + std::string(std::strerror(EAGAIN)) + "\n", only_on::posix,
                     "no Windows file is regular and never ends", true},
        failure_case{"a_full_disk_is_no_success", {"a.c"}, output_to("/dev/full"), "", 1,
                     "brevimar: write error: No space left on device\n", only_on::posix, no_full_device},
        failure_case{"a_full_disk_after_the_usage_text", {"-h"}, output_to("/dev/full"), "", 1,
                     "brevimar: write error: No space left on device\n", only_on::posix, no_full_device},
        failure_case{"a_full_disk_after_a_fatal_message", {}, output_to("/dev/full"), "", 1,
                     "brevimar: no file specification given; brevimar -h shows the usage\n"
                     "brevimar: write error: No space left on device\n", only_on::posix, no_full_device},
        failure_case{"a_closed_pipe_with_sigpipe_ignored", {"-v", "a.c", "b.c"}, closed_pipe(), "", 1,
                     "brevimar: write error: " + broken_pipe() + "\n"},
        // The run ends at the first write that fails: the file that fails to
        // read further on is never reached, and tells nothing.
        failure_case{"a_closed_pipe_ends_the_run_at_once", {"a.c", "b.c", "mem.c"}, closed_pipe(), "", 1,
                     "brevimar: write error: " + broken_pipe() + "\n", only_on::posix, no_failing_reads},
        failure_case{"a_standard_output_closed_at_start", {"-s", "a.c"}, closed_output(), "", 1,
                     "brevimar: write error: Bad file descriptor\n", only_on::posix, no_closed_streams},
        // The first file opened must not become standard input.
        failure_case{"standard_input_closed_at_start", {"-v", "a.c"}, closed_input(),
                     "Processing 1 file(s)...\n./a.c ... OK\n-------------------------\n"
                     "     1 file(s) evaluated.\n\nTotals:\n"
                     "Code characters:               5 ( 71.4%)   Lines of code:         1 (100.0%)\n"
                     "Comment characters:            0 (  0.0%)   Comment lines:         0 (  0.0%)\n"
                     "Whitespace characters:         2 ( 28.6%)   Empty lines:           0 (  0.0%)\n"
                     "-----------------------------------------   ---------------------------------\n"
                     "Total characters:              7            Total lines:           1\n"
                     "\n" + masked_elapsed, 0, "", only_on::posix, no_closed_streams}),
    [](const testing::TestParamInfo<failure_case> &info) { return std::string(info.param.shows); });

// One row of the suite for arguments read from "@" files. The rows give files, arguments and
// standard input, and out is a part of the output only: the lines for the entries, without the
// banner, the count or the totals.
struct response_case {
    const char *shows;
    std::vector<fixture_file> files;
    std::vector<std::string> arguments;
    std::string standard_input;
    std::string out;  // the lines that -v prints for the entries
    // Kept apart from files because these are created by make_fifo and hold no text. The explicit
    // default lets the many rows without one stop after out.
    std::vector<std::string> fifos = {};
    only_on only = only_on::any;
    const char *why_not = "";
};

void PrintTo(const response_case &c, std::ostream *out)
{
    *out << c.shows;
}

// Two instantiations below feed this one suite; their different prefixes keep the test names
// apart.
class response : public testing::TestWithParam<response_case> {};

// Each case runs with -v and no other file, and compares the list of entries.
TEST_P(response, expands_in_place)
{
    const response_case &c = GetParam();
    if (!runs_here(c.only))
        GTEST_SKIP() << c.why_not;
    temp_tree tree(c.files);
    // A failed creation ends the test here. Otherwise "@ff" would name a missing file, and the row
    // would pass without having met a FIFO.
    for (const std::string &fifo : c.fifos)
        ASSERT_TRUE(make_fifo(tree.root / fifo));
    // Present in every row, so the rows list only the files that are special to them. The files
    // are empty, which still counts as evaluated and gives an "OK" line.
    tree.write("a.pl", "");
    tree.write("b.pl", "");
    tree.write("sub/c.pl", "");
    // Goes first, so that it is in force before any entry and each of them gets a line to compare,
    // in the order in which the arguments expanded.
    std::vector<std::string> arguments = {"-v"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    run_result result = run_brevimar(tree.root, arguments, input_of(c.standard_input));
    std::string out = mask_elapsed(result.out);
    // Steps past the four bytes that end "Processing N file(s)...". The lines of entries cannot be
    // taken for that end, since their dots are followed by a space.
    std::size_t from = out.find("...\n") + 4;
    std::size_t to = out.find("-------------------------\n");
    // The rule of hyphens is printed after the last entry, so a run that found nothing has none.
    // Stopping here shows the whole output instead of cutting at a place that does not exist.
    ASSERT_NE(to, std::string::npos) << out;
    EXPECT_EQ(out.substr(from, to - from), c.out);
}

// The files f FIRST to f (END - 1), each naming the next and a.pl.
std::vector<fixture_file> chain_from(int first, int end)
{
    // chain_from(1, 3) gives f1 with "@f2 a.pl" and f2 with "@f3 a.pl". The last file names one
    // that is not in the chain, so a test of the depth limit must make the chain longer than the
    // limit.
    std::vector<fixture_file> chain;
    for (int i = first; i < end; ++i)
        chain.push_back({std::string("f").append(std::to_string(i)),
                         std::string("@f").append(std::to_string(i + 1)).append(" a.pl")});
    return chain;
}

// Builds the expected lines of a chain, one a.pl for each level; zero times gives the empty
// string.
std::string repeated(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Expansion is in place and depth first: what a nested file yields comes before the words that
// follow it. What is refused is a file inside itself, not a second reading: @s given three times
// yields a.pl three times, while standard input yields its names once. A NUL anywhere in the text
// makes it a list in which quotes and spaces belong to the names and empty items vanish. Those
// texts carry the s suffix, because a plain literal would end at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    arguments, response,
    testing::Values(
        response_case{"names_from_a_file", {{"list", "a.pl\nb.pl\r\n"}}, {"@list"}, "",
                      "./a.pl ... OK\n./b.pl ... OK\n"},
        // One file for each pattern: files that one pattern finds in one
        // directory come in the order that the file system lists them.
        response_case{"switches_and_patterns_in_a_file", {{"list", "-r 'c*.pl' 'b*.pl'"}}, {"@list"}, "",
                      "./sub/c.pl ... OK\n./b.pl ... OK\n"},
        response_case{"quotes_group_and_are_removed", {{"my file.pl", ""}, {"list", "\"my file.pl\" 'a'.pl"}},
                      {"@list"}, "", "./my file.pl ... OK\n./a.pl ... OK\n"},
        response_case{"one_kind_of_quote_is_a_byte_inside_the_other",
                      {{"it's.pl", ""}, {"say \"hi\".pl", ""}, {"list", "\"it's.pl\" 'say \"hi\".pl'"}},
                      {"@list"}, "", "./it's.pl ... OK\n./say \"hi\".pl ... OK\n", {}, only_on::posix,
                      "a name with a double quote in it is impossible on Windows"},
        response_case{"an_open_quote_runs_to_the_end", {{"list", "b.pl \"a.pl"}}, {"@list"}, "",
                      "./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"in_place_between_other_arguments", {{"list", "b.pl"}}, {"a.pl", "@list", "a.pl"}, "",
                      "./a.pl ... OK\n./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"a_missing_file_stays_a_name", {}, {"@missing", "a.pl"}, "", "./a.pl ... OK\n"},
        response_case{"a_name_that_begins_with_at", {{"@b.pl", ""}}, {"@./@b.pl", "./@b.pl"}, "",
                      "./@b.pl ... OK\n"},
        // What a shell makes of *.c beside a file named @x.c: that file, and
        // the words in x.c are no arguments.
        response_case{"an_argument_that_names_an_entry_is_that_entry", {{"@x.c", ""}, {"x.c", "// -v b.pl\n"}},
                      {"@x.c", "x.c"}, "", "./@x.c ... OK\n./x.c ... OK\n"},
        response_case{"a_file_named_at_dash_is_that_file", {{"@-", ""}}, {"@-", "a.pl"}, "b.pl\n",
                      "./@- ... SKIPPED (unrecognized file type).\n./a.pl ... OK\n"},
        response_case{"nested_files", {{"one", "@two a.pl"}, {"two", "b.pl"}}, {"@one"}, "",
                      "./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"a_file_that_names_itself_is_not_read_inside_itself", {{"self", "@self a.pl @self"}},
                      {"@self"}, "", "./a.pl ... OK\n"},
        response_case{"a_file_that_names_itself_three_times", {{"s", "@s @s @s a.pl"}}, {"@s", "@s", "@s"}, "",
                      "./a.pl ... OK\n./a.pl ... OK\n./a.pl ... OK\n"},
        response_case{"a_cycle_of_two_files", {{"one", "@two a.pl"}, {"two", "@one b.pl"}}, {"@one"}, "",
                      "./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"a_chain_deeper_than_sixteen_files_stops_there",
                      [] {
                          // Built by a lambda called on the spot, since a row is one expression
                          // and cannot hold a loop.
                          std::vector<fixture_file> chain;
                          // Makes f0 to f17, two files more than the limit of sixteen, so the
                          // expansion has to stop at the limit and not because a file is missing.
                          for (int i = 0; i < 18; ++i)
                              chain.push_back({std::string("f").append(std::to_string(i)),
                                               std::string("@f").append(std::to_string(i + 1)).append(" a.pl")});
                          return chain;
                      }(),
                      {"@f0"}, "",
                      [] {
                          std::string lines;
                          // One line for each of f0 to f15. Their a.pl stands after the nested
                          // name, so the sixteen lines appear as the levels are left again; f16
                          // exists but contributes nothing.
                          for (int i = 0; i < 16; ++i)
                              lines += "./a.pl ... OK\n";
                          return lines;
                      }()},
        response_case{"a_fifo_is_no_response_file", {}, {"@ff", "a.pl"}, "", "./a.pl ... OK\n", {"ff"},
                      only_on::posix, "Windows has no FIFOs: a device is the row after"},
        response_case{"a_device_is_no_response_file", {}, {"@" + device_path(), "a.pl"}, "", "./a.pl ... OK\n"},
        response_case{"a_nul_list_keeps_every_name_as_written",
                      {{"my file.pl", ""}, {"it's.pl", ""}, {"\"q\".pl", ""},
                       {"list", "my file.pl\0it's.pl\0\"q\".pl\0"s}},
                      {"@list"}, "", "./my file.pl ... OK\n./it's.pl ... OK\n./\"q\".pl ... OK\n", {},
                      only_on::posix, "no Windows name holds a double quote"},
        response_case{"a_nul_list_from_standard_input", {{"my file.pl", ""}, {"it's.pl", ""}}, {"@-"},
                      "my file.pl\0it's.pl"s, "./my file.pl ... OK\n./it's.pl ... OK\n"},
        response_case{"a_nul_list_skips_empty_items", {{"list", "\0\0sub/c.pl\0\0a.pl\0\0"s}}, {"@list"}, "",
                      "sub/c.pl ... OK\n./a.pl ... OK\n"},
        response_case{"standard_input", {}, {"@-"}, "b.pl\na.pl\n", "./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"standard_input_is_read_once", {}, {"@-", "@-"}, "a.pl\n", "./a.pl ... OK\n"}),
    [](const testing::TestParamInfo<response_case> &info) { return std::string(info.param.shows); });

// In the chain, standard input is the first level and f1 to f15 the other fifteen, which makes
// sixteen lines of a.pl although files up to f17 exist. The block in question is 65536 bytes: 4 +
// 65528 + 4 fills it exactly, and with 70000 spaces the second name lies wholly beyond it, so
// losing the later part would lose a.pl. In the last row b.pl in the output would mean that the
// response file had been read.
INSTANTIATE_TEST_SUITE_P(
    depths_lengths_and_lookups, response,
    testing::Values(
        // Standard input is one level of the chain as a file is: sixteen
        // levels, standard input and fifteen files.
        response_case{"a_chain_from_standard_input_stops_at_the_same_depth", chain_from(1, 18), {"@-"}, "@f1 a.pl",
                      repeated("./a.pl ... OK\n", 16)},
        // A file's text is read in blocks: one that fills a block exactly, and
        // one that needs a second, keep every word.
        response_case{"a_file_of_exactly_one_read", {{"list", "b.pl" + std::string(65536 - 8, ' ') + "a.pl"}},
                      {"@list"}, "", "./b.pl ... OK\n./a.pl ... OK\n"},
        response_case{"a_file_longer_than_one_read", {{"list", "b.pl" + std::string(70000, ' ') + "a.pl"}},
                      {"@list"}, "", "./b.pl ... OK\n./a.pl ... OK\n"},
        // A word that names an entry once its backslashes are read as
        // separators is that entry, not the response file that its bytes
        // name.
        response_case{"an_argument_that_names_an_entry_through_a_backslash",
                      {{"@sub/x.pl", ""}, {"sub\\x.pl", "b.pl"}}, {"@sub\\x.pl"}, "", "@sub\\x.pl ... OK\n", {},
                      only_on::posix, "a backslash is no byte of a Windows name"}),
    [](const testing::TestParamInfo<response_case> &info) { return std::string(info.param.shows); });

} // namespace
