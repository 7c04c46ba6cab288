// The output formats for scripts, --json and --csv, and the text's
// --by-family: each case compares the whole standard output (the seconds or
// the elapsed time masked), standard error and the status, on one processor
// and on all. Where the build runs natively on POSIX, Python's json and csv
// modules and jq read every JSON document and CSV table too, as a script
// would; tests/e2e/clients_test.py compares what they read with the text's
// counts on larger trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The version comes from the build as a macro that must be a string literal, because it is joined
// with its neighbours at compile time. The text stops inside the open array: each file's line
// follows with a line feed before it, or the array closes at once.
const std::string head = "{\"format\":1,\"version\":\"" BREVIMAR_VERSION "\",\"files\":[";
// Eight names, the number of columns that read_by_clients insists on. A run that counts nothing
// still prints this line, so it is also the whole expected table of several rows.
const std::string csv_header =
    "name,family,code_lines,comment_lines,empty_lines,code_chars,comment_chars,whitespace_chars\n";

// 4 code lines, 1 comment line and 1 empty line, with 19 code, 15 comment and 13 whitespace
// characters. The counts and blocks below are worked out from this text and must change with it.
const std::string demo_c = "/* demo */\n\nint main()\n{\n    return 0; // ok\n}\n";
// 1 code line and 1 comment line, with 7 code, 5 comment and 3 whitespace characters.
const std::string util_pl = "#util\nprint 4;\n";

// Written without braces, as the same six members stand in a file's object, in the totals and in a
// family's object. Their order is also the order of the CSV columns.
const std::string demo_counts = "\"code_lines\":4,\"comment_lines\":1,\"empty_lines\":1,"
                                "\"code_chars\":19,\"comment_chars\":15,\"whitespace_chars\":13";
const std::string util_counts = "\"code_lines\":1,\"comment_lines\":1,\"empty_lines\":0,"
                                "\"code_chars\":7,\"comment_chars\":5,\"whitespace_chars\":3";
// For the families that counted no file, and for the totals of a run that only skipped: the
// members stay, with zeros, and are not left out.
const std::string no_counts = "\"code_lines\":0,\"comment_lines\":0,\"empty_lines\":0,"
                              "\"code_chars\":0,\"comment_chars\":0,\"whitespace_chars\":0";

// The end of a document that counted C-family files with C_COUNTS and Perl
// files with PERL_COUNTS.
std::string document_end(const std::string &status, int evaluated, int skipped, const std::string &totals,
                         int c_files, const std::string &c_counts, int perl_files, const std::string &perl_counts)
{
    // The argument called status is the value of "partial", given as the text true or false and
    // placed without quotes; it is not the exit status. All four families are listed even when
    // they counted nothing, and SQL and Pascal are fixed at zero because no case here has such a
    // file. The "#" is what masked() leaves in place of the seconds.
    return "\n],\n\"status\":\"done\",\"partial\":" + status + ",\"evaluated\":" + std::to_string(evaluated) +
           ",\"skipped\":" + std::to_string(skipped) + ",\n\"totals\":{" + totals + "},\n\"families\":{\n" +
           "\"c-family\":{\"name\":\"C-family\",\"files\":" + std::to_string(c_files) + "," + c_counts + "},\n" +
           "\"perl\":{\"name\":\"Perl\",\"files\":" + std::to_string(perl_files) + "," + perl_counts + "},\n" +
           "\"sql\":{\"name\":\"SQL\",\"files\":0," + no_counts + "},\n" +
           "\"pascal\":{\"name\":\"Pascal\",\"files\":0," + no_counts + "}},\n\"seconds\":#}\n";
}

// A skipped file has its own line, without family or counts, and is counted under "skipped". The
// totals are the sums of the other two files, such as 4 + 1 = 5 code lines and 19 + 7 = 26 code
// characters.
const std::string sample_json =
    head + "\n{\"name\":\"./demo.c\",\"family\":\"c-family\"," + demo_counts + "},\n" +
    "{\"name\":\"./notes.txt\",\"skipped\":true},\n" +
    "{\"name\":\"./util.pl\",\"family\":\"perl\"," + util_counts + "}" +
    document_end("false", 2, 1,
                 "\"code_lines\":5,\"comment_lines\":2,\"empty_lines\":1,"
                 "\"code_chars\":26,\"comment_chars\":20,\"whitespace_chars\":16",
                 1, demo_counts, 1, util_counts);

// Files that were skipped have no row, so notes.txt does not appear and a table alone does not
// tell of it. The three line counts come first, then the three character counts.
const std::string sample_csv = csv_header + "./demo.c,c-family,4,1,1,19,15,13\n./util.pl,perl,1,1,0,7,5,3\n";

// Puts together a block of the text output from its four lines of figures. The line feed in front
// ends the line on which the block is announced, be it a file's name or a heading, and the empty
// line at the end closes the block.
std::string block(const char *code, const char *comment, const char *white, const char *total)
{
    return std::string("\n") + code + "\n" + comment + "\n" + white + "\n" +
           "-----------------------------------------   ---------------------------------\n" + total + "\n\n";
}

const std::string demo_block =
    block("Code characters:              19 ( 40.4%)   Lines of code:         4 ( 66.7%)",
          "Comment characters:           15 ( 31.9%)   Comment lines:         1 ( 16.7%)",
          "Whitespace characters:        13 ( 27.7%)   Empty lines:           1 ( 16.7%)",
          "Total characters:             47            Total lines:           6");
// demo_c counted twice, as demo.c and sub/more.c. Every count doubles and every share stays: 38 of
// 94 is 40.4%, as 19 of 47 is.
const std::string two_demos_block =
    block("Code characters:              38 ( 40.4%)   Lines of code:         8 ( 66.7%)",
          "Comment characters:           30 ( 31.9%)   Comment lines:         2 ( 16.7%)",
          "Whitespace characters:        26 ( 27.7%)   Empty lines:           2 ( 16.7%)",
          "Total characters:             94            Total lines:          12");
const std::string util_block =
    block("Code characters:               7 ( 46.7%)   Lines of code:         1 ( 50.0%)",
          "Comment characters:            5 ( 33.3%)   Comment lines:         1 ( 50.0%)",
          "Whitespace characters:         3 ( 20.0%)   Empty lines:           0 (  0.0%)",
          "Total characters:             15            Total lines:           2");
// Two copies of demo_c and one util_pl: 2 * 19 + 7 = 45 code characters of 109, or 41.3%, and 2 *
// 4 + 1 = 9 code lines of 14, or 64.3%.
const std::string all_three_block =
    block("Code characters:              45 ( 41.3%)   Lines of code:         9 ( 64.3%)",
          "Comment characters:           35 ( 32.1%)   Comment lines:         3 ( 21.4%)",
          "Whitespace characters:        29 ( 26.6%)   Empty lines:           2 ( 14.3%)",
          "Total characters:            109            Total lines:          14");

// OUT with the figure after "seconds": replaced by "#", and the elapsed
// time masked.
std::string masked(const std::string &out)
{
    const std::string key = "\"seconds\":";
    // Searches from the end, as the figure is the last member of a finished document.
    std::size_t at = out.rfind(key);
    // Also the way out for a CSV table and for a failed run's document, neither of which has the
    // key.
    if (at == std::string::npos)
        return mask_elapsed(out);
    // The figure reaches to the brace that closes the document: "seconds":0.02} becomes
    // "seconds":#}. Without such a brace the output is returned as it is, so the comparison fails
    // and shows the document that was cut short.
    std::size_t from = at + key.size(), to = out.find('}', from);
    return to == std::string::npos ? out : out.substr(0, from) + "#" + out.substr(to);
}

// Has Python's json module (strict: UTF-8 only, no control character
// unescaped) and jq read OUT as one JSON document, or Python's csv module
// read it as a table of eight columns; false with the clients' complaint in
// WHY. The clients are programs of the build machine: a Windows build or an
// emulated one does without them here.
bool read_by_clients(const std::string &out, bool json, std::string &why)
{
#if defined(_WIN32) || defined(BREVIMAR_EMULATOR)
    (void)out, (void)json, (void)why;
    // Reports success, so the callers need no condition of their own; on these builds the
    // comparison with the expected text is the whole check.
    return true;
#else
    // A directory of its own, so that neither the copy of the output nor the clients' messages
    // turn up among the files that the program under test is asked to count.
    temp_tree scratch({{"out", out}});
    std::string file = (scratch.root / "out").string(), err = (scratch.root / "err").string();
    // The script stands in double quotes on the command line, so it uses single quotes alone. The
    // JSON is read as bytes and decoded strictly, so one ill-formed byte fails it. The CSV may
    // carry such bytes in a name, which surrogateescape lets through, and newline='' leaves line
    // ends inside quoted fields to the csv module. An empty table fails, but a header by itself
    // passes.
    std::string python =
        json ? "import json,sys; json.loads(open(sys.argv[1],'rb').read().decode('utf-8'))"
             : "import csv,sys; rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8',"
               "errors='surrogateescape'))); assert rows and all(len(r)==8 for r in rows), rows";
    std::string command = "python3 -c \"" + python + "\" '" + file + "' 2>'" + err + "'";
    // Runs only after Python has accepted the document. With -e a result of false counts as
    // failure, so the format number is checked along with the syntax. The message is appended to
    // the same file.
    if (json)
        command += " && jq -e '.format == 1' '" + file + "' >/dev/null 2>>'" + err + "'";
    if (std::system(command.c_str()) == 0)
        return true;
    // Whatever the failing client wrote, for the caller to print beside its failed expectation.
    why = read_file(err);
    return false;
#endif
}

// One row for the two script formats and for --by-family. The output is given whole, because JSON
// and CSV have no banner in front; a row for the text puts banner() there itself.
struct format_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string out;  // the whole of it
    int status = 0;
    std::string err = "";
};

void PrintTo(const format_case &c, std::ostream *out)
{
    *out << c.shows;
}

// Instantiated twice below, for runs with files and for runs without; both take the same directory
// and the same checks.
class formats : public testing::TestWithParam<format_case> {};

TEST_P(formats, print_exactly_what_clients_read)
{
    // sub/more.c repeats demo.c, so a case that counts both expects doubled figures and can tell a
    // sum from a single file's counts.
    temp_tree tree({{"demo.c", demo_c}, {"notes.txt", "anything\n"}, {"util.pl", util_pl}, {"sub/more.c", demo_c}});
    const format_case &c = GetParam();
    // Both runs are held against the same expected text, so the order of files and the sums must
    // not depend on how many processors share the work.
    for (bool alone : {true, false}) {
        run_options options;
        options.one_processor = alone;
        run_result result = run_brevimar(tree.root, c.arguments, options);
        const char *processors = alone ? "one processor" : "all processors";
        EXPECT_EQ(masked(result.out), c.out) << processors;
        EXPECT_EQ(result.err, c.err) << processors;
        EXPECT_EQ(result.status, c.status) << processors;
        // Judged by what came out, not by the arguments, so the rows need no extra member. The
        // text output begins with the banner and so goes to neither client.
        bool json = result.out.starts_with("{"), csv = result.out.starts_with("name,");
        std::string why;
        if (json || csv) {
            EXPECT_TRUE(read_by_clients(result.out, json, why)) << why;
        }
    }
}

const std::string sample_text_head = banner() + "Processing 3 file(s)...\n";

// The option may stand anywhere among the arguments, and -s, -v and --by-family change nothing in
// a document or table. In the tree, files of a subdirectory come before those beside it, so
// sub/more.c precedes demo.c. In the text, a family's block appears only if the family counted a
// file, whereas JSON lists all four. With --by-family the totals stay in front of the families,
// except under -s with a single file, where neither is printed.
INSTANTIATE_TEST_SUITE_P(
    sample, formats,
    testing::Values(
        format_case{"json", {"--json", "demo.c", "notes.txt", "util.pl"}, sample_json},
        format_case{"json_wherever_the_option_stands", {"demo.c", "notes.txt", "--json", "util.pl"}, sample_json},
        format_case{"json_is_the_same_with_switches_for_the_text", {"-s", "--json", "-v", "demo.c", "notes.txt", "util.pl"},
                    sample_json},
        format_case{"json_of_a_tree",
                    {"--json", "-r", "*.c"},
                    head + "\n{\"name\":\"./sub/more.c\",\"family\":\"c-family\"," + demo_counts + "},\n" +
                        "{\"name\":\"./demo.c\",\"family\":\"c-family\"," + demo_counts + "}" +
                        document_end("false", 2, 0,
                                     "\"code_lines\":8,\"comment_lines\":2,\"empty_lines\":2,"
                                     "\"code_chars\":38,\"comment_chars\":30,\"whitespace_chars\":26",
                                     2,
                                     "\"code_lines\":8,\"comment_lines\":2,\"empty_lines\":2,"
                                     "\"code_chars\":38,\"comment_chars\":30,\"whitespace_chars\":26",
                                     0, no_counts)},
        format_case{"json_of_skipped_files_only", {"--json", "notes.txt"},
                    head + "\n{\"name\":\"./notes.txt\",\"skipped\":true}" +
                        document_end("false", 0, 1, no_counts, 0, no_counts, 0, no_counts)},
        format_case{"csv", {"--csv", "demo.c", "notes.txt", "util.pl"}, sample_csv},
        format_case{"csv_is_the_same_with_switches_for_the_text", {"-v", "demo.c", "-s", "notes.txt", "util.pl", "--csv"},
                    sample_csv},
        format_case{"csv_of_skipped_files_only", {"--csv", "notes.txt"}, csv_header},
        format_case{"by_family_ignored_in_json", {"--by-family", "--json", "demo.c", "notes.txt", "util.pl"},
                    sample_json},
        format_case{"by_family",
                    {"--by-family", "demo.c", "notes.txt", "util.pl", "sub/more.c"},
                    banner() + "Processing 4 file(s)...\n" + dots + "     3 file(s) evaluated.\n" +
                        "\nTotals:" + all_three_block + "C-family, 2 file(s):" + two_demos_block +
                        "Perl, 1 file(s):" + util_block + masked_elapsed},
        format_case{"by_family_verbose",
                    {"-v", "util.pl", "notes.txt", "--by-family"},
                    banner() + "Processing 2 file(s)...\n./util.pl ... OK\n"
                               "./notes.txt ... SKIPPED (unrecognized file type).\n-------------------------\n"
                               "     1 file(s) evaluated.\n\nTotals:" + util_block + "Perl, 1 file(s):" + util_block +
                        masked_elapsed},
        format_case{"by_family_with_single_file_stats",
                    {"-s", "demo.c", "util.pl", "--by-family"},
                    banner() + "Processing 2 file(s)...\n./demo.c ..." + demo_block + "./util.pl ..." + util_block +
                        "     2 file(s) evaluated.\n\nTotals:" +
                        block("Code characters:              26 ( 41.9%)   Lines of code:         5 ( 62.5%)",
                              "Comment characters:           20 ( 32.3%)   Comment lines:         2 ( 25.0%)",
                              "Whitespace characters:        16 ( 25.8%)   Empty lines:           1 ( 12.5%)",
                              "Total characters:             62            Total lines:           8") +
                        "C-family, 1 file(s):" + demo_block + "Perl, 1 file(s):" + util_block + masked_elapsed},
        // The file's block is its family's block too, as it is the totals'.
        format_case{"by_family_with_single_file_stats_and_one_file",
                    {"--by-family", "-s", "demo.c"},
                    banner() + "Processing 1 file(s)...\n./demo.c ..." + demo_block + "     1 file(s) evaluated.\n" +
                        masked_elapsed},
        format_case{"by_family_of_skipped_files_only", {"--by-family", "notes.txt"},
                    banner() + "Processing 1 file(s)...\n" + dots + "     0 file(s) evaluated.\n" + empty_totals +
                        masked_elapsed}),
    [](const testing::TestParamInfo<format_case> &info) { return std::string(info.param.shows); });

const std::string no_specification = "brevimar: no file specification given; brevimar -h shows the usage\n";
// A failed run keeps "format", "version" and "files" but has "error" in the place of the totals,
// families and seconds. A script can therefore tell the two kinds of ending apart by "status".
const std::string no_files_json =
    head + "\n],\n\"status\":\"failed\",\"error\":{\"message\":\"No files to process.\"}}\n";

// Standard output must stay readable by a client, so the fatal message moves to standard error,
// behind the reasons that led to it. The document still closes, with an empty array, and the table
// still has its header. An empty list on standard input is treated like no arguments at all, while
// names that found nothing are reported one by one.
INSTANTIATE_TEST_SUITE_P(
    nothing_to_do, formats,
    testing::Values(
        format_case{"json_without_files", {"--json"}, no_files_json, 1,
                    no_specification + "brevimar: Fatal error: No files to process.\n"},
        format_case{"json_of_an_empty_list", {"--json", "@-"}, no_files_json, 1,
                    no_specification + "brevimar: Fatal error: No files to process.\n"},
        format_case{"json_of_names_that_find_nothing", {"--json", "missing.c", "*.pas"}, no_files_json, 1,
                    "brevimar: missing.c: " + no_such_file() + "\nbrevimar: *.pas matches no file\n" +
                        "brevimar: Fatal error: No files to process.\n"},
        format_case{"csv_without_files", {"--csv"}, csv_header, 1,
                    no_specification + "brevimar: Fatal error: No files to process.\n"}),
    [](const testing::TestParamInfo<format_case> &info) { return std::string(info.param.shows); });

// Names that a script must get back exactly: each is the only item of a NUL
// list, as a name of a C file, and the case gives it as the JSON string and
// as the CSV field that must stand for it.
struct name_case {
    const char *shows;
    // The raw bytes of the file's name. It may hold anything but a NUL, which would end it in the
    // list, and its end must be .c for the family that the test expects.
    std::string name;
    // Includes the quotes, and for a name that is not valid UTF-8 also the member "name_bytes"
    // after it, because the test inserts this text as it is between "name": and ,"family".
    std::string json;  // what follows "name": in the file's line
    std::string csv;   // the first field of the file's row
    only_on only = only_on::any;
};

void PrintTo(const name_case &c, std::ostream *out)
{
    *out << c.shows;
}

class names_in_formats : public testing::TestWithParam<name_case> {};

TEST_P(names_in_formats, reach_scripts_exactly)
{
    const name_case &c = GetParam();
    // Most of the odd names cannot be created on Windows, so those rows leave before the directory
    // is set up.
    if (!runs_here(c.only))
        GTEST_SKIP() << "Windows takes no such name";
    temp_tree tree({{c.name, "x\n"}});
    run_options options;
    // The NUL turns standard input into a NUL list, in which quotes, spaces and line feeds have no
    // meaning of their own. It is added as a character, since a string literal of it would count
    // as empty.
    options.standard_input = c.name + '\0';
    run_result json = run_brevimar(tree.root, {"--json", "@-"}, options);
    // For "x\n": one code character and one of whitespace, in one line of code. As this is the
    // only file, the same text serves for the file, the totals and the family.
    const std::string counts = "\"code_lines\":1,\"comment_lines\":0,\"empty_lines\":0,"
                               "\"code_chars\":1,\"comment_chars\":0,\"whitespace_chars\":1";
    EXPECT_EQ(masked(json.out), head + "\n{\"name\":" + c.json + ",\"family\":\"c-family\"," + counts + "}" +
                                    document_end("false", 1, 0, counts, 1, counts, 0, no_counts));
    run_result csv = run_brevimar(tree.root, {"--csv", "@-"}, options);
    // Compared without a mask, because a table carries no time.
    EXPECT_EQ(csv.out, csv_header + c.csv + ",c-family,1,0,0,1,0,1\n");
    // Odd names must not cost anything: both formats end with 0 and write nothing to standard
    // error.
    for (const run_result &result : {json, csv}) {
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    std::string why;
    // The comparison above shows the bytes that were expected; this shows that a real parser
    // accepts them, so a mistake made alike in the program and in the row does not go unseen.
    EXPECT_TRUE(read_by_clients(json.out, true, why)) << why;
    EXPECT_TRUE(read_by_clients(csv.out, false, why)) << why;
}

// CSV puts a field in quotes only for a comma, a double quote, a carriage return or a line feed,
// and doubles a quote inside; spaces, apostrophes, backslashes and other control characters stay
// bare. JSON escapes control characters, quotes and backslashes. "name_bytes" is the hexadecimal
// form of the whole shown name, "./" included: \xff\xfe.c gives 2e2f, fffe and 2e63. A literal is
// split before "evil" because its e would otherwise be read as one more digit of the \xae escape.
INSTANTIATE_TEST_SUITE_P(
    json_and_csv, names_in_formats,
    testing::Values(
        name_case{"plain", "plain.c", "\"./plain.c\"", "./plain.c"},
        name_case{"a_comma", "a,b.c", "\"./a,b.c\"", "\"./a,b.c\""},
        name_case{"an_apostrophe_and_spaces", "it's here.c", "\"./it's here.c\"", "./it's here.c"},
        name_case{"utf8", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.c", "\"./\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.c\"",
                  "./\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.c"},
        name_case{"double_quotes", "say \"hi\".c", "\"./say \\\"hi\\\".c\"", "\"./say \"\"hi\"\".c\"", only_on::posix},
        name_case{"a_backslash", "a\\b.c", "\"./a\\\\b.c\"", "./a\\b.c", only_on::posix},
        name_case{"a_line_feed_and_a_carriage_return", "two\nlines\r.c", "\"./two\\nlines\\r.c\"",
                  "\"./two\nlines\r.c\"", only_on::posix},
        name_case{"a_carriage_return_alone", "cr\r.c", "\"./cr\\r.c\"", "\"./cr\r.c\"", only_on::posix},
        name_case{"control_characters", "\t\x01\x1b[2J\x7f.c", "\"./\\t\\u0001\\u001b[2J\\u007f.c\"",
                  "./\t\x01\x1b[2J\x7f.c", only_on::posix},
        // Eight bytes at a time are tested at once: each of these stands
        // in a word with no other.
        name_case{"characters_to_escape_after_a_plain_stretch",
                  "a plain stretch, then \x7f and then \\ and, \" and \x1f.c",
                  "\"./a plain stretch, then \\u007f and then \\\\ and, \\\" and \\u001f.c\"",
                  "\"./a plain stretch, then \x7f and then \\ and, \"\" and \x1f.c\"", only_on::posix},
        name_case{"bidirectional_controls", "\xe2\x80\xae" "evil\xe2\x81\xa6x\xe2\x80\xac.c",
                  "\"./\\u202eevil\\u2066x\\u202c.c\"", "./\xe2\x80\xae" "evil\xe2\x81\xa6x\xe2\x80\xac.c"},
        name_case{"a_c1_control_character", "next\xc2\x85line.c", "\"./next\\u0085line.c\"", "./next\xc2\x85line.c",
                  only_on::posix},
        // Each ill-formed part is one U+FFFD, as the Unicode Standard's
        // decoders (Python's among them) replace it, and the bytes follow.
        name_case{"invalid_bytes", "\xff\xfe.c", "\"./\xef\xbf\xbd\xef\xbf\xbd.c\",\"name_bytes\":\"2e2ffffe2e63\"",
                  "./\xff\xfe.c", only_on::posix},
        name_case{"a_truncated_sequence", "\xe2\x82x.c", "\"./\xef\xbf\xbdx.c\",\"name_bytes\":\"2e2fe282782e63\"",
                  "./\xe2\x82x.c", only_on::posix},
        name_case{"an_overlong_form", "\xc0\xaf.c", "\"./\xef\xbf\xbd\xef\xbf\xbd.c\",\"name_bytes\":\"2e2fc0af2e63\"",
                  "./\xc0\xaf.c", only_on::posix},
        name_case{"a_surrogate", "\xed\xa0\x80.c",
                  "\"./\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.c\",\"name_bytes\":\"2e2feda0802e63\"", "./\xed\xa0\x80.c",
                  only_on::posix},
        name_case{"an_invalid_byte_before_a_control_character", "\xff\n.c",
                  "\"./\xef\xbf\xbd\\n.c\",\"name_bytes\":\"2e2fff0a2e63\"", "\"./\xff\n.c\"", only_on::posix}),
    [](const testing::TestParamInfo<name_case> &info) { return std::string(info.param.shows); });

// A name is shown in JSON as the Unicode Standard's decoders read it: each
// well-formed character as it is (C1 controls and the bidirectional controls
// escaped), each ill-formed part one U+FFFD, and then the name's bytes. Rows
// at both ends of every range that a lead byte allows its following bytes.
TEST(json_names, keep_every_range_end)
{
    // Most rows of the table are not valid UTF-8 or hold control characters, and all names go into
    // one directory and one run, so the whole test is skipped, not single rows.
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "Windows takes no name that is not valid UTF-8";
    struct range_end {
        const char *bytes;
        const char *shown;  // in the JSON string
        bool valid;
        const char *what;
    };
    // How many U+FFFD a row expects depends on how far the bytes could still have become a
    // character. E0 A0 is a proper beginning, so cut off by an x it is one U+FFFD and the x. E0 9F
    // BF fails at its second byte, since E0 must be followed by A0 or higher; the lead byte is
    // replaced alone, and 9F and BF, which can begin nothing, one each: three in all.
    const range_end ends[] = {
        {"\xc2\x80", "\\u0080", true, "the first two-byte character, a C1 control"},
        {"\xc2\x9f", "\\u009f", true, "the last C1 control"},
        {"\xc2\xa0", "\xc2\xa0", true, "the first two-byte character past them"},
        {"\xc1\xbf", "\xef\xbf\xbd\xef\xbf\xbd", false, "an overlong two-byte form"},
        {"\xdf\xbf", "\xdf\xbf", true, "the last two-byte character"},
        {"\xc2\x7f", "\xef\xbf\xbd\\u007f", false, "a second byte just below the range"},
        {"\xdf\xc0", "\xef\xbf\xbd\xef\xbf\xbd", false, "a second byte just above it"},
        {"\xe0\xa0\x80", "\xe0\xa0\x80", true, "the first three-byte character"},
        {"\xe0\x9f\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false, "an overlong three-byte form"},
        {"\xe1\x80\x80", "\xe1\x80\x80", true, "a three-byte lead past E0 with the lowest second byte"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf", true, "the last character before the surrogates"},
        {"\xee\x80\x80", "\xee\x80\x80", true, "the first character after them"},
        {"\xef\xbf\xbf", "\xef\xbf\xbf", true, "the last three-byte character"},
        {"\xe0\xa0" "x", "\xef\xbf\xbdx", false, "a three-byte sequence cut after its second byte"},
        {"\xef\xbf\xc0", "\xef\xbf\xbd\xef\xbf\xbd", false, "a third byte just above the range"},
        {"\xef\xbf" "\x7f", "\xef\xbf\xbd\\u007f", false, "a third byte just below it"},
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80", true, "the first four-byte character"},
        {"\xf0\x8f\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false, "an overlong four-byte form"},
        {"\xf1\x80\x80\x80", "\xf1\x80\x80\x80", true, "a four-byte lead past F0 with the lowest second byte"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", true, "the last character, U+10FFFF"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false, "past U+10FFFF"},
        {"\xf5\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false, "a lead byte past F4"},
        {"\xf0\x90\x80" "x", "\xef\xbf\xbdx", false, "a four-byte sequence cut after its third byte"},
        {"\xf0\x90\x80\xc0", "\xef\xbf\xbd\xef\xbf\xbd", false, "a fourth byte just above the range"},
        {"\xe2\x80\xa9", "\xe2\x80\xa9", true, "the character before the first embedding control"},
        {"\xe2\x80\xaa", "\\u202a", true, "the first embedding control"},
        {"\xe2\x80\xae", "\\u202e", true, "the last override"},
        {"\xe2\x80\xaf", "\xe2\x80\xaf", true, "the character after it"},
        {"\xe2\x81\xa5", "\xe2\x81\xa5", true, "the character before the first isolate"},
        {"\xe2\x81\xa6", "\\u2066", true, "the first isolate"},
        {"\xe2\x81\xa9", "\\u2069", true, "the last isolate"},
        {"\xe2\x81\xaa", "\xe2\x81\xaa", true, "the character after it"},
        {"\xe2\x82\xaa", "\xe2\x82\xaa", true, "a control's last byte after another second byte"},
        {"\xe3\x80\xaa", "\xe3\x80\xaa", true, "a control's last two bytes after another lead"},
    };
    // The row's number makes each name unique, even where two rows show the same replacement
    // characters, so a search can match just the line of its own row. It is called with the raw
    // bytes for the file and with the shown form for the expected text.
    auto name_of = [](std::size_t i, const char *middle) {
        std::string name = "r";
        name.append(std::to_string(i)).append("_").append(middle).append(".c");
        return name;
    };
    std::vector<fixture_file> files;
    std::string list;
    for (std::size_t i = 0; i < std::size(ends); ++i) {
        files.push_back({name_of(i, ends[i].bytes), "x\n"});
        // Each name is followed by its NUL, so the one list carries every row to a single run.
        list.append(name_of(i, ends[i].bytes)).push_back('\0');
    }
    temp_tree tree(files);
    run_options options;
    options.standard_input = list;
    run_result json = run_brevimar(tree.root, {"--json", "@-"}, options);
    // If the run failed, each row would miss its line; stopping here gives the error text once
    // instead.
    ASSERT_EQ(json.status, 0) << json.err;
    for (std::size_t i = 0; i < std::size(ends); ++i) {
        std::string name = "./" + name_of(i, ends[i].bytes);
        std::string expected = "{\"name\":\"./" + name_of(i, ends[i].shown) + "\"";
        // Ill-formed names alone carry their bytes as well, since the replacement characters no
        // longer tell which bytes stood there.
        if (!ends[i].valid) {
            expected += ",\"name_bytes\":\"";
            // Read as unsigned so that a byte from 0x80 up gives an index from 0 to 15: E0 becomes
            // 14 and 0, written "e0". A signed char could be negative and point outside the
            // digits. The loop runs over the name with "./", as the program shows it.
            for (unsigned char byte : name)
                expected += "0123456789abcdef"[byte >> 4], expected += "0123456789abcdef"[byte & 0xF];
            expected += '"';
        }
        // Follows the name directly, so a valid name that was given "name_bytes" after all would
        // not be found.
        expected += ",\"family\"";
        // The line feed ties the match to the start of a file's line. Searching line by line,
        // instead of comparing the whole document, lets each failure print which character it
        // concerns.
        EXPECT_NE(json.out.find("\n" + expected), std::string::npos) << ends[i].what;
    }
    std::string why;
    EXPECT_TRUE(read_by_clients(json.out, true, why)) << why;
}

// A run that fails: the JSON document ends with the error instead of the
// counts, the CSV table keeps its rows, and the message goes to standard
// error before the reason; the status is 1. A count that lacks what could
// not be reached is complete JSON with "partial":true and status 2.
struct failure_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::string json;  // the whole document
    std::string csv;   // the whole table
    std::string err;
    int status;
    // Set for the rows that depend on file permissions, because root passes such checks and would
    // read the files all the same.
    bool unprivileged = false;
};

void PrintTo(const failure_case &c, std::ostream *out)
{
    *out << c.shows;
}

class failed_runs : public testing::TestWithParam<failure_case> {};

// Each row is run four times, in both formats on one processor and on all, and all four must agree
// on the error text and the status.
TEST_P(failed_runs, leave_a_document_that_says_so)
{
    const failure_case &c = GetParam();
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "no Windows file opens and then fails its reads, and wine keeps nobody out of a file";
    temp_tree tree({{"a.c", "int a;\n"}, {"b.c", "int b;\n"}, {"secret.c", "int s;\n"}, {"locked/q.c", ""}});
    make_read_failing_link(tree.root / "mem.c");
    open_to_everyone(tree);
    // Without search permission on the directory, even looking up locked/q.c fails. That happens
    // before any file is processed, so the run goes on without it and the count is partial.
    fs::permissions(tree.root / "locked", fs::perms::none);
    // This file can be looked up, as its directory is open, but not opened. It has become an entry
    // by then, so the failure is fatal. Both permissions are taken away last, when the directory
    // is complete.
    fs::permissions(tree.root / "secret.c", fs::perms::none);
    for (bool alone : {true, false}) {
        run_options options;
        options.one_processor = alone;
        options.unprivileged = c.unprivileged;
        // The row is const and lists only names, so each format gets its own copy with the option
        // put in front.
        std::vector<std::string> json_arguments = c.arguments, csv_arguments = c.arguments;
        json_arguments.insert(json_arguments.begin(), "--json");
        csv_arguments.insert(csv_arguments.begin(), "--csv");
        run_result json = run_brevimar(tree.root, json_arguments, options);
        run_result csv = run_brevimar(tree.root, csv_arguments, options);
        const char *processors = alone ? "one processor" : "all processors";
        // A failed document has no seconds and passes through the mask unharmed; the partial one
        // does have them, so both go the same way.
        EXPECT_EQ(masked(json.out), c.json) << processors;
        EXPECT_EQ(csv.out, c.csv) << processors;
        for (const run_result &result : {json, csv}) {
            EXPECT_EQ(result.err, c.err) << processors;
            EXPECT_EQ(result.status, c.status) << processors;
        }
        std::string why;
        // The point of the suite: a run that broke off still leaves a document and a table that a
        // parser reads to the end.
        EXPECT_TRUE(read_by_clients(json.out, true, why)) << why;
        EXPECT_TRUE(read_by_clients(csv.out, false, why)) << why;
    }
}

// For "int a;\n", 7 bytes: 5 of code without the space, and the space and the line feed as
// whitespace.
const std::string a_counts = "\"code_lines\":1,\"comment_lines\":0,\"empty_lines\":0,"
                             "\"code_chars\":5,\"comment_chars\":0,\"whitespace_chars\":2";

// After a failure the files before it keep their lines and b.c behind it has none, even when
// several processors might have reached it already. The fatal message comes first on standard
// error and the reason with the file's name second; the document carries the same two as "message"
// and "reason". In the partial count, locked/q.c appears neither under "evaluated" nor under
// "skipped", so in the document only "partial" tells of it. The table has no such mark, and there
// the status of 2 has to tell.
INSTANTIATE_TEST_SUITE_P(
    formats, failed_runs,
    testing::Values(
        failure_case{"a_read_error_midway",
                     {"a.c", "mem.c", "b.c"},
                     head + "\n{\"name\":\"./a.c\",\"family\":\"c-family\"," + a_counts + "}" +
                         "\n],\n\"status\":\"failed\",\"error\":{\"message\":\"Error reading file.\","
                         "\"file\":\"./mem.c\",\"reason\":\"Input/output error\"}}\n",
                     csv_header + "./a.c,c-family,1,0,0,5,0,2\n",
                     "brevimar: Fatal error: Error reading file.\nbrevimar: ./mem.c: Input/output error\n", 1},
        failure_case{"a_file_that_cannot_be_opened",
                     {"a.c", "secret.c", "b.c"},
                     head + "\n{\"name\":\"./a.c\",\"family\":\"c-family\"," + a_counts + "}" +
                         "\n],\n\"status\":\"failed\",\"error\":{\"message\":\"Can't open file (./secret.c).\","
                         "\"file\":\"./secret.c\",\"reason\":\"Permission denied\"}}\n",
                     csv_header + "./a.c,c-family,1,0,0,5,0,2\n",
                     "brevimar: Fatal error: Can't open file (./secret.c).\nbrevimar: ./secret.c: Permission denied\n",
                     1, true},
        failure_case{"the_first_file_cannot_be_read",
                     {"mem.c"},
                     head + "\n],\n\"status\":\"failed\",\"error\":{\"message\":\"Error reading file.\","
                            "\"file\":\"./mem.c\",\"reason\":\"Input/output error\"}}\n",
                     csv_header, "brevimar: Fatal error: Error reading file.\nbrevimar: ./mem.c: Input/output error\n",
                     1},
        failure_case{"a_partial_count",
                     {"a.c", "locked/q.c"},
                     head + "\n{\"name\":\"./a.c\",\"family\":\"c-family\"," + a_counts + "}" +
                         document_end("true", 1, 0, a_counts, 1, a_counts, 0, no_counts),
                     csv_header + "./a.c,c-family,1,0,0,5,0,2\n", "brevimar: locked/q.c: Permission denied\n", 2,
                     true}),
    [](const testing::TestParamInfo<failure_case> &info) { return std::string(info.param.shows); });

} // namespace
