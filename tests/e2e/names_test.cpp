// Every name given is counted once or told: items of a NUL-separated list are
// file names exactly as written, a name that finds nothing while others find
// files gets its line on standard error and ends the run with status 2, as
// does a count that lacks what could not be read. Each case compares the whole output, the
// whole standard error and the status, on one processor and on all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The lines that count the entries and the evaluated files. (Appended piece
// by piece: GCC 12 takes a chain of + on strings for an overlapping copy.)
std::string processing_line(std::size_t files)
{
    return std::string("Processing ").append(std::to_string(files)).append(" file(s)...\n");
}

// The number is set flush right in six columns: 5 gives five spaces and "5", 16 gives four spaces
// and "16".
std::string evaluated_line(std::size_t files)
{
    std::string figure = std::to_string(files);
    // The subtraction is unsigned, so the figure may have at most six digits; a seventh would wrap
    // the count of spaces round to a huge number and the string constructor would throw.
    return std::string(6 - figure.size(), ' ').append(figure).append(" file(s) evaluated.\n");
}

// What a run over N empty C files prints without switches.
std::string counted(std::size_t files)
{
    // One number serves both lines because every entry counted here is also evaluated. A case with
    // a skipped file needs listed(), which takes the two numbers apart.
    return processing_line(files).append(dots).append(evaluated_line(files)).append(empty_totals).append(masked_elapsed);
}

// What a run with -v prints for the entry lines ENTRIES, of which EVALUATED
// were evaluated.
std::string listed(const std::vector<std::string> &entries, std::size_t evaluated)
{
    // Skipped entries count here too. With "./-h" skipped and "./ab.c" evaluated, this line says 2
    // while the evaluated line below says 1.
    std::string out = processing_line(entries.size());
    for (const std::string &entry : entries)
        out.append(entry).append("\n");
    return out.append("-------------------------\n").append(evaluated_line(evaluated)).append(empty_totals).append(
        masked_elapsed);
}

std::string directory_line(const std::string &name, const std::string &base)
{
    return "brevimar: " + name + " is a directory; give -r \"" + base + "/*\" to count the files below it\n";
}

// The fields from unprivileged on have defaults, so a row that needs none of them ends at its
// status. The rows are positional: a new field belongs at the end, or every longer row shifts.
struct names_case {
    // This also becomes the test's name through the generator at the end of each suite, so it must
    // be unique within its suite and hold only letters, digits and underscores.
    const char *shows;
    std::vector<std::string> arguments;
    // Lists with NULs in them are written with the s suffix, which keeps the literal's full
    // length; a plain literal would end at its first NUL.
    std::string standard_input;
    std::string out;  // after the banner
    std::string err;
    // The rows expect 0 when nothing is missing from the count, 2 when files were counted but
    // something was told, and 1 when no file was found at all.
    int status;
    // Runs the program as a user whom the removed permissions really stop, as a privileged user
    // would pass them. It also limits the case to POSIX, whatever the field only says.
    bool unprivileged = false;
    std::string input_path = "";  // standard input read from this path of the tree instead
    only_on only = only_on::any;
    // Shown when only rules the system out; an unprivileged case has a reason of its own and does
    // not use this one.
    const char *why_not = "";
};

const char *const no_wildcard_names = "no Windows name holds a \"*\" or a \"?\"";
const char *const no_backslash_names = "a backslash separates on Windows: no name holds one";

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// names_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const names_case &c, std::ostream *out)
{
    *out << c.shows;
}

// A path longer than the system takes, made of folders that do not exist.
const std::string too_long_path = [] {
    std::string path;
    // Each round adds two bytes, so 2,500 rounds reach 5,000 and the file name makes it 5,003.
    // Every single component stays short: it is the length of the whole path that is refused, not
    // that of one name.
    while (path.size() < 5000)
        path += "d/";
    return path + "x.c";
}();

// The tree of every case: names that look like patterns, a backslash and
// switches, a folder, response files that name themselves, that nest 18 deep
// and that cannot be read, and a folder and a response file that nobody but
// their owner may read, with everything else open to everyone.
void fill(const temp_tree &tree)
{
    // All files are empty, which is why empty_totals fits every count. Six names at the top end in
    // ".c", and sub/z.c makes seven: the number expected of "-r *.c" when locked cannot be listed.
    for (const char *name : {"a*.c", "ab.c", "x?.c", "xy.c", "a\\b.c", "-h", "@q.c", "sub/z.c", "locked/q.c"})
        tree.write(name, "");
    // Bait for the item "@x" of a NUL-separated list: were it read as a response file, xy.c would
    // be counted as well, and the expected count of 1 would fail.
    tree.write("x", "xy.c\n");
    // The name after "@self" shows that reading goes on once the repeated file is refused: ab.c is
    // still counted.
    tree.write("self", "@self ab.c\n");
    // Each file names the next one and then ab.c. From @f0, the files f0 to f15 are read, 16 in
    // all, and @f16 is refused; each file read adds ab.c once, hence counted(16). The last one
    // names f18, which does not exist, but the refusal comes before it.
    for (int i = 0; i < 18; ++i)
        tree.write(std::string("f").append(std::to_string(i)), std::string("@f").append(std::to_string(i + 1)).append(" ab.c\n"));
    // It names ab.c so that reading it by mistake would show as a count of 2 instead of 1.
    tree.write("secret", "ab.c\n");
    make_read_failing_link(tree.root / "mem");
    // Opening a FIFO to read normally waits for a writer, and none ever comes here, so the case
    // also needs the program not to block on it.
    make_fifo(tree.root / "ff");
    // This has to come before the two removals below, since it opens the tree to everyone and
    // would undo them. The removals in turn come after all the writing, because locked/q.c could
    // not be made in a closed folder.
    open_to_everyone(tree);
    fs::permissions(tree.root / "locked", fs::perms::none);
    fs::permissions(tree.root / "secret", fs::perms::none);
}

class names : public testing::TestWithParam<names_case> {};

TEST_P(names, are_each_counted_once_or_told)
{
    const names_case &c = GetParam();
    // The check stands before the tree is made, so that a system that cannot hold these names
    // skips the case without trying to write them.
    if (!runs_here(c.unprivileged ? only_on::posix : c.only))
        GTEST_SKIP() << (c.unprivileged ? "permissions that keep a user out are POSIX's here" : c.why_not);
    temp_tree tree;
    fill(tree);
    // Both runs use the same tree and are held to the same literal text, so they are also proved
    // equal to each other.
    for (bool alone : {true, false}) {
        run_options options;
        options.standard_input = c.standard_input;
        options.one_processor = alone;
        options.unprivileged = c.unprivileged;
        // The path is made absolute within this case's own temporary tree, as the row can only
        // give the part below its root.
        if (!c.input_path.empty())
            options.standard_input_path = (tree.root / c.input_path).string();
        run_result result = run_brevimar(tree.root, c.arguments, options);
        // Only the elapsed time differs from run to run, so it is masked; the banner is put in
        // front here because the rows leave it out.
        EXPECT_EQ(mask_elapsed(result.out), banner() + c.out) << (alone ? "one processor" : "all processors");
        EXPECT_EQ(result.err, c.err) << (alone ? "one processor" : "all processors");
        EXPECT_EQ(result.status, c.status) << (alone ? "one processor" : "all processors");
    }
}

// Items found at the top are listed with "./" in front, while sub/z.c keeps its own folder. "-h"
// is found since the tree has such a file, and is skipped for its type; "-v" and "-r" have none
// and are told as missing.
INSTANTIATE_TEST_SUITE_P(
    nul_lists, names,
    testing::Values(
        names_case{"every_found_file_once", {"-v", "@-"}, "./a*.c\0./ab.c\0./x?.c\0./xy.c\0./a\\b.c\0"s,
                   listed({"./a*.c ... OK", "./ab.c ... OK", "./x?.c ... OK", "./xy.c ... OK", "./a\\b.c ... OK"}, 5),
                   "", 0,
                   false, "", only_on::posix, no_wildcard_names},
        names_case{"a_star_is_a_byte_of_the_name", {"-v", "@-"}, "a*.c\0"s, listed({"./a*.c ... OK"}, 1), "", 0,
                   false, "", only_on::posix, no_wildcard_names},
        names_case{"a_question_mark_is_a_byte_of_the_name", {"-v", "@-"}, "x?.c\0"s, listed({"./x?.c ... OK"}, 1),
                   "", 0,
                   false, "", only_on::posix, no_wildcard_names},
        names_case{"a_backslash_is_a_byte_of_the_name", {"-v", "@-"}, "a\\b.c\0"s, listed({"./a\\b.c ... OK"}, 1),
                   "", 0,
                   false, "", only_on::posix, no_backslash_names},
        names_case{"a_name_in_a_subdirectory_keeps_its_directory", {"-v", "@-"}, "sub/z.c\0"s,
                   listed({"sub/z.c ... OK"}, 1), "", 0},
        names_case{"switches_are_names", {"-v", "@-"}, "-h\0-v\0-r\0ab.c\0"s,
                   listed({"./-h ... SKIPPED (unrecognized file type).", "./ab.c ... OK"}, 1),
                   "brevimar: -v: " + no_such_file() + "\nbrevimar: -r: " + no_such_file() + "\n", 2},
        names_case{"a_response_file_is_a_name", {"-v", "@-"}, "@x\0ab.c\0"s, listed({"./ab.c ... OK"}, 1),
                   "brevimar: @x: " + no_such_file() + "\n", 2},
        names_case{"recursion_does_not_apply", {"-r", "-v", "@-"}, "*.c\0ab.c\0"s, listed({"./ab.c ... OK"}, 1),
                   "brevimar: *.c: " + no_such_file() + "\n", 2,
                   false, "", only_on::posix, no_wildcard_names},
        names_case{"a_directory_and_a_missing_name", {"-v", "@-"}, "sub\0nothere.c\0ab.c\0"s,
                   listed({"./ab.c ... OK"}, 1),
                   directory_line("sub", "sub") + "brevimar: nothere.c: " + no_such_file() + "\n", 2},
        names_case{"a_directory_named_with_a_backslash_where_it_separates", {"@-"}, "sub\\\0ab.c\0"s, counted(1),
                   directory_line("sub\\", "sub"), 2, false, "", only_on::windows,
                   "a backslash separates only on Windows"},
        names_case{"nothing_found", {"@-"}, "sub/\0nothere.c\0"s, nothing_to_do,
                   directory_line("sub/", "sub") + "brevimar: nothere.c: " + no_such_file() + "\n", 1},
        names_case{"a_name_that_cannot_be_looked_up_makes_the_count_partial", {"@-"}, "ab.c\0locked/q.c\0"s,
                   counted(1), "brevimar: locked/q.c: Permission denied\n", 2, true}),
    [](const testing::TestParamInfo<names_case> &info) { return std::string(info.param.shows); });

// A pattern that matches nothing is silent as long as another argument finds a file, whereas a
// plain name is always told. An unlistable folder is told as the search spells it: "./locked" when
// met below "*.c", "locked" when the argument names it.
INSTANTIATE_TEST_SUITE_P(
    command_lines, names,
    testing::Values(
        names_case{"a_missing_name", {"ab.c", "nothere.c"}, "", counted(1),
                   "brevimar: nothere.c: " + no_such_file() + "\n", 2},
        names_case{"a_directory_without_recursion", {"ab.c", "sub", "sub/"}, "", counted(1),
                   directory_line("sub", "sub") + directory_line("sub/", "sub"), 2},
        names_case{"no_regular_file", {"ab.c", device_path()}, "", counted(1),
                   "brevimar: " + device_path() + " is not a regular file\n", 2},
        names_case{"a_would_be_switch", {"ab.c", "-rs"}, "", counted(1),
                   "brevimar: -rs is no switch; the switches are -?, -h, -r, -s and -v, each given on its own\n", 2},
        names_case{"an_at_sign_alone_is_a_name", {"ab.c", "@"}, "", counted(1),
                   "brevimar: @: " + no_such_file() + "\n", 2},
        names_case{"an_empty_argument_and_a_pattern_are_silent", {"ab.c", "", "*.pas", "-r", "sub/*.h"}, "",
                   counted(1), "", 0},
        names_case{"the_lines_follow_the_argument_order", {"nothere.c", "ab.c", "sub"}, "", counted(1),
                   "brevimar: nothere.c: " + no_such_file() + "\n" + directory_line("sub", "sub"), 2},
        names_case{"a_path_too_long_for_the_system", {"ab.c", too_long_path}, "", counted(1),
                   "brevimar: " + too_long_path + ": File name too long\n", 2,
                   false, "", only_on::posix, "the limit of a path and its reason are POSIX's here"},
        names_case{"a_name_below_a_folder_without_search_permission", {"ab.c", "locked/q.c"}, "", counted(1),
                   "brevimar: locked/q.c: Permission denied\n", 2, true},
        names_case{"a_folder_that_cannot_be_listed_under_recursion", {"-r", "*.c"}, "", counted(7),
                   "brevimar: ./locked: Permission denied\n", 2, true},
        names_case{"a_pattern_in_a_folder_that_cannot_be_listed", {"ab.c", "locked/*.c"}, "", counted(1),
                   "brevimar: locked: Permission denied\n", 2, true},
        names_case{"the_top_of_a_tree_that_cannot_be_listed", {"ab.c", "-r", "locked/*.c"}, "", counted(1),
                   "brevimar: locked: Permission denied\n", 2, true}),
    [](const testing::TestParamInfo<names_case> &info) { return std::string(info.param.shows); });

// Except for the last row, a response file that fails costs only its own names: what else was
// named is still counted, and the status is 2. In the last row "@q.c" exists under its whole name
// while q.c does not, so it is counted as a file and nothing is told.
INSTANTIATE_TEST_SUITE_P(
    response_files, names,
    testing::Values(
        names_case{"one_that_names_itself", {"@self"}, "", counted(1), "brevimar: @self: already being read\n", 2},
        names_case{"a_chain_deeper_than_sixteen", {"@f0"}, "", counted(16),
                   "brevimar: @f16: nested more than 16 deep\n", 2},
        names_case{"a_missing_one", {"ab.c", "@nolist"}, "", counted(1),
                   "brevimar: @nolist: " + no_such_file() + "\n", 2},
        names_case{"a_directory", {"ab.c", "@sub"}, "", counted(1), "brevimar: @sub: not a regular file\n", 2},
        names_case{"a_fifo", {"ab.c", "@ff"}, "", counted(1), "brevimar: @ff: not a regular file\n", 2,
                   false, "", only_on::posix, "Windows has no FIFOs"},
        names_case{"one_the_user_may_not_read", {"ab.c", "@secret"}, "", counted(1),
                   "brevimar: @secret: Permission denied\n", 2, true},
        names_case{"a_read_that_fails_after_the_open", {"ab.c", "@mem"}, "", counted(1),
                   "brevimar: @mem: Input/output error\n", 2,
                   false, "", only_on::posix, "no Windows file opens and then fails its reads"},
        names_case{"standard_input_that_is_a_directory", {"ab.c", "@-"}, "", counted(1),
                   "brevimar: @-: Is a directory\n", 2, false, "sub", only_on::posix,
                   "Windows gives no directory as standard input"},
        names_case{"a_file_named_like_a_missing_response_file", {"@q.c"}, "", counted(1), "", 0}),
    [](const testing::TestParamInfo<names_case> &info) { return std::string(info.param.shows); });

} // namespace
