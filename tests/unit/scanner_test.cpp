// The scanner's counts for whole files, read through the real refill path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "harness.h"
#include "host/host.h"
#include "host/seams.h"
#include "reference_scanner.h"
#include "scanner/scanner.h"

namespace {

struct buffer_owner {
    buffer_owner() : scanner{static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE)), 0, nullptr, 0} {}
    ~buffer_owner() { std::free(scanner.read_buffer); }
    scanner_t scanner;
};

// Scans BYTES from a file of the test's own.
statistics_t scan_file(scanner_t &scanner, const std::string &extension, const std::string &bytes)
{
    std::intptr_t scratch = make_scratch_file();
    fill_scratch_file(scratch, bytes);
    statistics_t stats{};
    scanner.allowed_comments = get_allowed_comments(extension.c_str());
    host_file file{scratch};
    EXPECT_EQ(parse_file(scanner, file, stats), scan_result_e::done);
    close_descriptor(scratch);
    EXPECT_EQ(scanner.read_buffer_len, 0);
    return stats;
}

// Scans BYTES from a pipe that a writer fills a few bytes at a time, so that
// the system hands them over in short pieces. A write that fails ends the
// writer, which closes its end all the same, and fails the test with the
// harness's reason; after a scan that stops early the rest is read, so that
// the writer never waits for a reader that is gone.
statistics_t scan_pipe(scanner_t &scanner, const std::string &extension, const std::string &bytes)
{
    test_pipe ends = make_pipe();
    std::string writer_failed;
    std::thread writer([&] {
        try {
            for (std::size_t at = 0; at < bytes.size(); at += 4093)
                write_to(ends.writing, bytes.substr(at, std::min<std::size_t>(4093, bytes.size() - at)));
        } catch (const harness_failure &failure) {
            writer_failed = failure.what();
        }
        close_descriptor(ends.writing);
    });
    statistics_t stats{};
    scanner.allowed_comments = get_allowed_comments(extension.c_str());
    host_file file{ends.reading};
    scan_result_e result = parse_file(scanner, file, stats);
    EXPECT_EQ(result, scan_result_e::done);
    for (char rest[4096]; result != scan_result_e::done && host_read(file, rest, sizeof rest) > 0;) {
    }
    writer.join();
    close_descriptor(ends.reading);
    EXPECT_EQ(writer_failed, "");
    return stats;
}

struct scan_case {
    const char *shows;
    const char *extension;
    std::string bytes;
    statistics_t expected;
};

void PrintTo(const scan_case &c, std::ostream *out)
{
    *out << c.shows;
}

class scan : public testing::TestWithParam<scan_case> {};

TEST_P(scan, counts_every_byte_and_line)
{
    const scan_case &c = GetParam();
    buffer_owner owner;
    EXPECT_EQ(scan_file(owner.scanner, c.extension, c.bytes), c.expected);
    EXPECT_EQ(scan_pipe(owner.scanner, c.extension, c.bytes), c.expected);

    statistics_t got = c.expected;
    EXPECT_EQ(got.code_chars + got.comment_chars + got.whitespace_chars, c.bytes.size());
    EXPECT_EQ(got.code_lines + got.comment_lines + got.empty_lines,
              static_cast<std::uint64_t>(std::count(c.bytes.begin(), c.bytes.end(), '\n')));
}

// What a scan leaves in the buffer never reaches the next one.
TEST_P(scan, gives_the_same_counts_after_another_file)
{
    const scan_case &c = GetParam();
    buffer_owner owner;
    scan_file(owner.scanner, "c", std::string(40000, '/') + "/* open comment *" + std::string(100, '\n'));
    EXPECT_EQ(scan_file(owner.scanner, c.extension, c.bytes), c.expected);
}

std::string n_times(std::size_t n, char c)
{
    return std::string(n, c);
}

using namespace std::string_literals;

// The rows about refills place their bytes for a read of this size.
static_assert(READ_BUFFER_SIZE == 32768, "the refill rows below need new offsets");

INSTANTIATE_TEST_SUITE_P(
    scanner, scan,
    testing::Values(
        scan_case{"mixed_file", "c", "/* head\n   more */\nint main() { return 0; } // end\n\n   \t\n",
                  {1, 2, 2, 19, 24, 14}},
        scan_case{"no_marker_is_tested_inside_a_token", "c", "x=1;//c\n", {1, 0, 0, 7, 0, 1}},
        scan_case{"hash_is_code_in_the_c_family", "c", "#define X 1\n", {1, 0, 0, 9, 0, 3}},
        scan_case{"block_comment_after_code_makes_code_lines", "c", "a /* b\nc */ d\n", {2, 0, 0, 2, 9, 3}},
        scan_case{"empty_line_inside_such_a_comment_is_code_too", "c", "int x; /* multi\n\n line */\n",
                  {3, 0, 0, 5, 18, 3}},
        scan_case{"block_comment_on_an_empty_line_then_line_comment", "c", "/* a\n*/ // b\n",
                  {0, 2, 0, 0, 11, 2}},
        scan_case{"code_behind_a_comment_makes_a_code_line", "c", "/* a */ b\n", {1, 0, 0, 1, 7, 2}},
        scan_case{"token_directly_behind_the_end_marker", "c", "/* a */b\n", {1, 0, 0, 1, 7, 1}},
        scan_case{"two_comments_back_to_back", "c", "/**//**/\n", {0, 1, 0, 0, 8, 1}},
        scan_case{"start_marker_slash_does_not_close", "c", "/*/ x */\n", {0, 1, 0, 0, 8, 1}},
        scan_case{"start_marker_inside_a_line_comment_is_comment", "c", "x // a /* b\ny */\n",
                  {2, 0, 0, 4, 9, 4}},
        scan_case{"carriage_return_belongs_to_the_line_comment", "c", "// x\r\n", {0, 1, 0, 0, 5, 1}},
        scan_case{"file_ends_inside_a_block_comment", "c", "/* never closed\nmore\n", {0, 2, 0, 0, 21, 0}},
        scan_case{"last_line_without_line_feed_is_no_line", "c", "abc", {0, 0, 0, 3, 0, 0}},
        scan_case{"empty_lines", "c", "\n\n", {0, 0, 2, 0, 0, 2}},
        scan_case{"carriage_returns_alone_end_no_line", "c", "a\rb\r", {0, 0, 0, 2, 0, 2}},
        scan_case{"byte_zero_is_whitespace", "c", "a\0b\n"s, {1, 0, 0, 2, 0, 2}},
        scan_case{"vertical_tab_is_code", "c", "\v\n", {1, 0, 0, 1, 0, 1}},
        scan_case{"one_byte_token_at_the_very_end", "c", "a\n\x1a", {1, 0, 0, 2, 0, 1}},
        scan_case{"both_sql_markers", "sql", "select 1; -- c\n# d\n", {1, 1, 0, 8, 7, 4}},
        scan_case{"two_slashes_are_code_in_sql", "sql", "// a\n#b\n", {1, 1, 0, 3, 2, 3}},
        scan_case{"the_three_pascal_markers", "pas", "{ a }\n(* b *) x := 1;\n// c\n", {1, 2, 0, 5, 16, 6}},
        scan_case{"brace_inside_a_token_is_code", "pas", "x{a}\n", {1, 0, 0, 4, 0, 1}},
        scan_case{"the_perl_marker", "pl", "# note\nprint 1; # x\n", {1, 1, 0, 7, 9, 4}},
        scan_case{"empty_file", "c", "", {0, 0, 0, 0, 0, 0}},
        scan_case{"start_marker_split_by_a_refill", "c", n_times(32767, ' ') + "//x\n",
                  {0, 1, 0, 0, 3, 32768}},
        scan_case{"end_marker_split_by_a_refill", "c", "/*" + n_times(32765, 'a') + "*/\nx\n",
                  {1, 1, 0, 1, 32769, 2}},
        scan_case{"pascal_end_marker_split_by_a_refill", "pas", "(*" + n_times(32765, 'a') + "*)\nx\n",
                  {1, 1, 0, 1, 32769, 2}},
        scan_case{"token_filling_the_read_ends_there", "c", n_times(32768, 'a') + "//b\n",
                  {1, 0, 0, 32768, 3, 1}},
        scan_case{"one_letter_fewer_keeps_the_slash_in_the_token", "c", n_times(32767, 'a') + "//b\n",
                  {1, 0, 0, 32770, 0, 1}},
        scan_case{"file_ends_one_byte_into_an_end_marker", "c", "/* x *", {0, 0, 0, 0, 6, 0}},
        scan_case{"carried_byte_shifts_every_later_read", "c",
                  // The token start at offset 32767 carries its byte over, so the
                  // second read ends at 65535 instead of 65536: the first slash
                  // then begins the third read and so begins a token.
                  n_times(32767, ' ') + "x" + n_times(32767, 'b') + "//c\n",
                  {1, 0, 0, 32768, 3, 32768}},
        scan_case{"long_line_comment_across_reads", "pl", "#" + n_times(70000, 'x') + "\n1\n",
                  {1, 1, 0, 1, 70001, 2}},
        scan_case{"many_lines_inside_a_long_block_comment", "c", "/*" + n_times(50000, '\n') + "*/\n",
                  {0, 50001, 0, 0, 50004, 1}}),
    [](const testing::TestParamInfo<scan_case> &info) { return std::string(info.param.shows); });

TEST(parse_file, a_read_error_stops_the_scan_with_its_reason)
{
    buffer_owner owner;
    int error = 0;
    std::intptr_t failing = open_failing_reads(error);
    ASSERT_NE(failing, -1);
    statistics_t stats{};
    owner.scanner.allowed_comments = get_allowed_comments("c");
    host_file file{failing};
    EXPECT_EQ(parse_file(owner.scanner, file, stats), scan_result_e::read_failed);
    close_descriptor(failing);
    EXPECT_EQ(owner.scanner.read_error, error);
    EXPECT_EQ(owner.scanner.read_buffer_len, 0);
}

TEST(parse_file, descriptor_zero_is_refused)
{
    buffer_owner owner;
    statistics_t stats{};
    owner.scanner.allowed_comments = get_allowed_comments("c");
    host_file standard_input{0};
    EXPECT_EQ(parse_file(owner.scanner, standard_input, stats), scan_result_e::invalid_descriptor);
}

// A scan in progress stops at its next read once the run is stopping.
TEST(parse_file, a_stopping_run_cancels_the_scan)
{
    buffer_owner owner;
    std::intptr_t scratch = make_scratch_file();
    fill_scratch_file(scratch, std::string(3 * READ_BUFFER_SIZE, 'x'));
    statistics_t stats{};
    owner.scanner.allowed_comments = get_allowed_comments("c");
    host_stop();
    host_file file{scratch};
    EXPECT_EQ(parse_file(owner.scanner, file, stats), scan_result_e::cancelled);
    host_end_pool();
    EXPECT_FALSE(host_stopping());
    close_descriptor(scratch);
}

#if !defined(_WIN32)
// Once a read came up short the file has ended, and no later refill asks
// again: what would come behind it is not read, and no read is spent on
// learning that nothing does. Here the file is a socket that holds two
// messages, and the first is as long as the size the file was opened with,
// as where a file grew after its size was taken.
TEST(parse_file, reads_nothing_behind_a_short_read)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    const std::string first = "int x;\n", later = "// grown\n";
    EXPECT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(write(ends[1], later.data(), later.size()), static_cast<ssize_t>(later.size()));
    close(ends[1]);
    buffer_owner owner;
    owner.scanner.allowed_comments = get_allowed_comments("c");
    host_file file{ends[0], first.size()};
    statistics_t stats{};
    EXPECT_EQ(parse_file(owner.scanner, file, stats), scan_result_e::done);
    EXPECT_EQ(stats, (statistics_t{1, 0, 0, 5, 0, 2}));
    char rest[64];
    EXPECT_EQ(read(ends[0], rest, sizeof rest), static_cast<ssize_t>(later.size()));
    close(ends[0]);
}
#endif

struct family_case {
    const char *extension;
    const char *first_marker;  // null: the extension selects nothing
};

TEST(get_allowed_comments, selects_by_the_whole_extension_with_case)
{
    const family_case cases[] = {
        {"c", "//"},   {"C", "//"},    {"cc", "//"},   {"cxx", "//"},  {"cpp", "//"},
        {"h", "//"},   {"hh", "//"},   {"hpp", "//"},  {"java", "//"}, {"jav", "//"},
        {"pl", "#"},   {"pm", "#"},    {"cgi", "#"},   {"sql", "--"},  {"pas", "//"},
        {"dpr", "//"}, {"CPP", nullptr}, {"H", nullptr}, {"Pas", nullptr}, {"SQL", nullptr},
        {"cppx", nullptr}, {"c~", nullptr}, {"", nullptr}, {"c/readme", nullptr}, {"txt", nullptr},
    };
    for (const family_case &c : cases) {
        const comment_t *comments = get_allowed_comments(c.extension);
        if (c.first_marker == nullptr)
            EXPECT_EQ(comments, nullptr) << c.extension;
        else
            EXPECT_STREQ(comments != nullptr ? comments[0].start : "(none)", c.first_marker) << c.extension;
    }
    EXPECT_EQ(get_allowed_comments(nullptr), nullptr);
    EXPECT_EQ(get_allowed_comments("pas"), get_allowed_comments("dpr"));
    EXPECT_NE(get_allowed_comments("pas"), get_allowed_comments("c"));
}

// The differential tests and the benchmark walk the families through these:
// a family left out would go untested.
TEST(family_comments, lists_the_families_in_table_order_and_none_past_the_last)
{
    const char *const first_extensions[] = {"c", "pl", "sql", "pas"};
    std::size_t family = 0;
    for (const char *extension : first_extensions) {
        ASSERT_NE(family_extensions(family), nullptr) << family;
        EXPECT_STREQ(family_extensions(family)[0], extension);
        EXPECT_EQ(family_comments(family), get_allowed_comments(extension)) << extension;
        ++family;
    }
    for (std::size_t past : {family, family + 1, std::size_t{1000}}) {
        EXPECT_EQ(family_comments(past), nullptr) << past;
        EXPECT_EQ(family_extensions(past), nullptr) << past;
    }
}

// A comment list that is not one of the table's is set up for its own scan:
// a copy of each family's list counts as the family does.
TEST(parse_file, a_comment_list_outside_the_table_counts_as_its_family)
{
    const std::string bytes = "/* a */ x // b\n{ c } (* d *) # e\n-- f\n" + std::string(100, 'y') + " # g\n";
    buffer_owner owner;
    for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
        std::vector<comment_t> copy;
        for (const comment_t *comment = comments; comment->start != nullptr; ++comment)
            copy.push_back(*comment);
        copy.push_back({nullptr, nullptr});
        std::intptr_t scratch = make_scratch_file();
        fill_scratch_file(scratch, bytes);
        owner.scanner.allowed_comments = copy.data();
        statistics_t stats{};
        host_file file{scratch};
        EXPECT_EQ(parse_file(owner.scanner, file, stats), scan_result_e::done);
        close_descriptor(scratch);
        EXPECT_EQ(stats, reference_scan(bytes, comments)) << family_extensions(family)[0];
    }
}

} // namespace
