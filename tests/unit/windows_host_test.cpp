// The Windows host at the system's edge, against the system's own answers:
// the command line split as the C runtime splits it, the byte order marks of
// response files, the conversions between UTF-8 and UTF-16 at the ends of
// every range, the processors that a job object's CPU rate leaves, the
// clock, the system's reasons, links made from the Unix side under wine, and
// the console, which a child of this binary writes to and reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include "harness.h"
#include "host/host.h"
#include "host/seams.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// TEXT in UTF-8 as the system converts it, for what the tests compare.
std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

fs::path beside_this_binary(const wchar_t *name)
{
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / name;
}

// Starts PROGRAM with the command line LINE and FLAGS, its standard output
// and error into the files OUT and ERR, with the environment variables
// SETTINGS (NAME, VALUE) added for it; its exit status.
DWORD run_child(const fs::path &program, std::wstring line, DWORD flags, const fs::path &out, const fs::path &err,
                const std::vector<std::pair<std::wstring, std::wstring>> &settings = {})
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_handle = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err_handle = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out_handle;
    start.hStdError = err_handle;
    for (const auto &[name, value] : settings)
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    PROCESS_INFORMATION process{};
    BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &start,
                               &process);
    for (const auto &[name, value] : settings)
        SetEnvironmentVariableW(name.c_str(), nullptr);
    CloseHandle(out_handle);
    CloseHandle(err_handle);
    if (!made)
        return ~DWORD{0};
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = ~DWORD{0};
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

// Whether HANDLE is an open handle of the process.
bool is_open(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

// ---------------------------------------------------------------------------
// The command line: each row's line is split by the host and by the C
// runtime of a program started with it (print_arguments.exe, beside the
// tests), and both must give the row's arguments. The shell's
// CommandLineToArgvW is no judge here: inside quotes it ends the quotes at
// two quotes, where the runtime since 2008 keeps them open.

struct command_line_case {
    const char *shows;
    std::wstring line;  // the whole line, the program's name first
    std::vector<std::string> arguments;
};

void PrintTo(const command_line_case &c, std::ostream *out)
{
    *out << c.shows;
}

std::vector<std::string> runtime_arguments(const std::wstring &line)
{
    temp_tree capture;
    DWORD status = run_child(beside_this_binary(L"print_arguments.exe"), line, 0, capture.root / "out",
                             capture.root / "err");
    EXPECT_EQ(status, 0u) << read_file(capture.root / "err");
    std::string out = read_file(capture.root / "out");
    std::vector<std::string> arguments;
    for (std::size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
        arguments.push_back(out.substr(at, end - at));
    return arguments;
}

class command_line : public testing::TestWithParam<command_line_case> {};

TEST_P(command_line, is_split_as_the_c_runtime_splits_it)
{
    const command_line_case &c = GetParam();
    host_set_command_line(c.line.c_str());
    std::vector<std::string> split = host_command_line_arguments(0, nullptr);
    host_set_command_line(nullptr);
    EXPECT_EQ(split, c.arguments);
    EXPECT_EQ(runtime_arguments(c.line), c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    host, command_line,
    testing::Values(
        command_line_case{"words_split_at_blanks", L"p a b", {"a", "b"}},
        command_line_case{"blanks_and_tabs_around_and_between", L"p \t a\t\t b \t", {"a", "b"}},
        command_line_case{"nothing_after_the_name", L"p", {}},
        command_line_case{"only_blanks_after_the_name", L"p \t ", {}},
        command_line_case{"quotes_group_blanks", L"p \"a b\" c", {"a b", "c"}},
        command_line_case{"quotes_inside_a_word", L"p a\"b c\"d e", {"ab cd", "e"}},
        command_line_case{"an_empty_quoted_argument", L"p \"\" x", {"", "x"}},
        command_line_case{"a_quote_left_open_runs_to_the_end", L"p \"a  b", {"a  b"}},
        command_line_case{"two_quotes_inside_quotes_give_one_and_stay_inside", L"p \"a\"\"b c\" d",
                          {"a\"b c", "d"}},
        command_line_case{"two_quotes_outside_quotes_give_nothing", L"p a\"\"b", {"ab"}},
        command_line_case{"four_quotes", L"p \"\"\"\" x", {"\"", "x"}},
        command_line_case{"five_quotes_stay_inside", L"p \"\"\"\"\" x", {"\"\" x"}},
        command_line_case{"six_quotes", L"p \"\"\"\"\"\" x", {"\"\"", "x"}},
        command_line_case{"backslashes_before_anything_else_are_themselves", L"p a\\b\\\\c d\\ \\\\",
                          {"a\\b\\\\c", "d\\", "\\\\"}},
        command_line_case{"one_backslash_before_a_quote_makes_it_literal", L"p a\\\"b \\\"c d", {"a\"b", "\"c", "d"}},
        command_line_case{"three_backslashes_before_a_quote_give_one_and_a_literal_quote", L"p a\\\\\\\"b c",
                          {"a\\\"b", "c"}},
        command_line_case{"two_backslashes_before_a_quote_give_one_and_the_quote_groups", L"p a\\\\\"b c\" d",
                          {"a\\b c", "d"}},
        command_line_case{"four_backslashes_before_a_quote", L"p \\\\\\\\\"d e\"", {"\\\\d e"}},
        command_line_case{"backslashes_before_the_closing_quote", L"p \"a b\\\\\" c", {"a b\\", "c"}},
        command_line_case{"an_escaped_quote_inside_quotes", L"p \"a\\\" b\" c", {"a\" b", "c"}},
        command_line_case{"an_escaped_quote_then_two_quotes_inside_quotes", L"p \"a\\\"\"\"b\" c", {"a\"\"b", "c"}},
        command_line_case{"a_quoted_name_with_a_blank", L"\"C:\\Program Files\\p.exe\" a", {"a"}},
        command_line_case{"a_quoted_name_and_a_tab", L"\"p q\"\ta", {"a"}},
        command_line_case{"a_name_with_backslashes_and_a_tab", L"C:\\dir\\p.exe\t-v", {"-v"}},
        command_line_case{"a_quoted_name_left_open", L"\"p a b", {}},
        command_line_case{"a_blank_before_the_name", L" p a", {"p", "a"}},
        command_line_case{"names_beyond_ascii", L"p \u03c0\u20ac\u65e5.c \U0001F600 \u00e9",
                          {"\xcf\x80\xe2\x82\xac\xe6\x97\xa5.c", "\xf0\x9f\x98\x80", "\xc3\xa9"}}),
    [](const testing::TestParamInfo<command_line_case> &info) { return std::string(info.param.shows); });

// ---------------------------------------------------------------------------
// A response file's text: UTF-16LE after its byte order mark, UTF-8 with its
// mark skipped, and anything else (UTF-16 without a mark, a big-endian mark)
// as the bytes it is.

struct text_case {
    const char *shows;
    std::string text;
    std::string program_text;
};

void PrintTo(const text_case &c, std::ostream *out)
{
    *out << c.shows;
}

class response_text : public testing::TestWithParam<text_case> {};

TEST_P(response_text, is_made_utf8_by_its_mark)
{
    std::string text = GetParam().text;
    host_as_program_text(text);
    EXPECT_EQ(text, GetParam().program_text);
}

INSTANTIATE_TEST_SUITE_P(
    host, response_text,
    testing::Values(
        text_case{"empty", "", ""},
        text_case{"without_a_mark", "a b\r\n", "a b\r\n"},
        text_case{"a_utf8_mark_is_skipped", "\xEF\xBB\xBF" "a \xCF\x80", "a \xCF\x80"},
        text_case{"only_a_utf8_mark", "\xEF\xBB\xBF", ""},
        text_case{"only_the_first_utf8_mark_is_skipped", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},
        text_case{"a_utf8_mark_cut_short", "\xEF\xBB" "a", "\xEF\xBB" "a"},
        text_case{"a_utf8_mark_not_at_the_start", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        text_case{"utf16le_after_its_mark", "\xFF\xFE" "a\0 \0b\0\r\0\n\0"s, "a b\r\n"},
        text_case{"only_a_utf16le_mark", "\xFF\xFE", ""},
        text_case{"an_odd_last_byte_is_dropped", "\xFF\xFE" "a\0b"s, "a"},
        text_case{"utf16le_units_of_two_bytes", "\xFF\xFE\x00\x01\xC0\x03\xAC\x20\xFF\xFF"s,
                  "\xC4\x80\xCF\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        text_case{"a_utf16le_surrogate_pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        text_case{"a_lone_utf16le_surrogate_is_kept", "\xFF\xFE\x00\xD8" "a\0"s, "\xED\xA0\x80" "a"},
        text_case{"utf16le_without_a_mark_is_read_as_bytes", "a\0b\0"s, "a\0b\0"s},
        text_case{"a_big_endian_mark_is_no_mark", "\xFE\xFF\0a"s, "\xFE\xFF\0a"s},
        text_case{"half_a_mark", "\xFF", "\xFF"},
        text_case{"a_utf16le_mark_not_at_the_start", "a\xFF\xFE", "a\xFF\xFE"},
        text_case{"the_second_byte_of_the_mark_alone", "a\xFE" "b\0"s, "a\xFE" "b\0"s}),
    [](const testing::TestParamInfo<text_case> &info) { return std::string(info.param.shows); });

// ---------------------------------------------------------------------------
// UTF-16 to UTF-8, as the host gives the system's wide text (here an
// environment variable's value) to the program: each range at its ends, and
// lone surrogates kept as their WTF-8 bytes.

struct wide_case {
    const char *shows;
    std::wstring wide;
    std::string text;
};

void PrintTo(const wide_case &c, std::ostream *out)
{
    *out << c.shows;
}

class wide_text : public testing::TestWithParam<wide_case> {};

TEST_P(wide_text, becomes_utf8)
{
    const wide_case &c = GetParam();
    ASSERT_TRUE(SetEnvironmentVariableW(L"BREVIMAR_TEST_TEXT", c.wide.c_str()));
    std::string value = "unchanged";
    bool found = host_environment("BREVIMAR_TEST_TEXT", value);
    SetEnvironmentVariableW(L"BREVIMAR_TEST_TEXT", nullptr);
    EXPECT_TRUE(found);
    EXPECT_EQ(value, c.text);
}

std::wstring units(std::initializer_list<unsigned> list)
{
    std::wstring text;
    for (unsigned unit : list)
        text += static_cast<wchar_t>(unit);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    host, wide_text,
    testing::Values(
        wide_case{"ascii", L"a Z~", "a Z~"},
        wide_case{"the_ends_of_one_byte", units({0x01, 0x7F}), "\x01\x7F"},
        wide_case{"the_ends_of_two_bytes", units({0x80, 0x7FF}), "\xC2\x80\xDF\xBF"},
        wide_case{"the_ends_of_three_bytes", units({0x800, 0xFFFF}), "\xE0\xA0\x80\xEF\xBF\xBF"},
        wide_case{"around_the_surrogates", units({0xD7FF, 0xE000}), "\xED\x9F\xBF\xEE\x80\x80"},
        wide_case{"the_first_pair", units({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
        wide_case{"the_last_pair", units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        wide_case{"a_pair_between", units({'a', 0xD83D, 0xDE00, 'b'}), "a\xF0\x9F\x98\x80" "b"},
        wide_case{"a_lone_high_surrogate_before_a_letter", units({0xD800, 'a'}), "\xED\xA0\x80" "a"},
        wide_case{"a_lone_high_surrogate_at_the_end", units({'a', 0xDBFF}), "a\xED\xAF\xBF"},
        wide_case{"a_lone_low_surrogate", units({0xDC00, 'a'}), "\xED\xB0\x80" "a"},
        wide_case{"the_last_low_surrogate_alone", units({0xDFFF}), "\xED\xBF\xBF"},
        wide_case{"a_low_surrogate_before_a_high_one", units({0xDC00, 0xD800}), "\xED\xB0\x80\xED\xA0\x80"},
        wide_case{"two_low_surrogates", units({0xDC00, 0xDC00}), "\xED\xB0\x80\xED\xB0\x80"},
        wide_case{"two_high_surrogates_and_a_low_one", units({0xD800, 0xD800, 0xDC00}),
                  "\xED\xA0\x80\xF0\x90\x80\x80"},
        wide_case{"the_unit_before_the_surrogates_and_a_low_one", units({0xD7FF, 0xDC00}), "\xED\x9F\xBF\xED\xB0\x80"},
        wide_case{"a_letter_and_a_low_surrogate", units({'a', 0xDC00}), "a\xED\xB0\x80"},
        wide_case{"a_high_surrogate_and_the_last_high_one", units({0xD800, 0xDBFF}), "\xED\xA0\x80\xED\xAF\xBF"},
        wide_case{"a_high_surrogate_and_the_unit_after_the_surrogates", units({0xDBFF, 0xE000}),
                  "\xED\xAF\xBF\xEE\x80\x80"},
        wide_case{"63_units", std::wstring(63, L'x'), std::string(63, 'x')},
        wide_case{"64_units", std::wstring(64, L'y'), std::string(64, 'y')},
        wide_case{"200_units", std::wstring(199, L'z') + L"\u03c0", std::string(199, 'z') + "\xCF\x80"}),
    [](const testing::TestParamInfo<wide_case> &info) { return std::string(info.param.shows); });

TEST(wide_text, an_empty_or_missing_variable_is_not_found)
{
    SetEnvironmentVariableW(L"BREVIMAR_TEST_TEXT", nullptr);
    std::string value = "unchanged";
    EXPECT_FALSE(host_environment("BREVIMAR_TEST_TEXT", value));
    ASSERT_TRUE(SetEnvironmentVariableW(L"BREVIMAR_TEST_TEXT", L""));
    EXPECT_FALSE(host_environment("BREVIMAR_TEST_TEXT", value));
    SetEnvironmentVariableW(L"BREVIMAR_TEST_TEXT", nullptr);
    EXPECT_EQ(value, "unchanged");
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16, as the host asks the system about a name: seen through the
// search's matching, where "?" is one unit of UTF-16 and case is the
// system's. A byte that begins no whole, shortest sequence is one U+FFFD; a
// surrogate written in three bytes (WTF-8) is the one unit it was.

struct match_case {
    const char *shows;
    std::string pattern;
    std::string name;
    bool matches;
};

void PrintTo(const match_case &c, std::ostream *out)
{
    *out << c.shows;
}

class utf8_text : public testing::TestWithParam<match_case> {};

TEST_P(utf8_text, reaches_the_system_as_utf16)
{
    const match_case &c = GetParam();
    EXPECT_EQ(host_name_matches(c.pattern.c_str(), c.name.c_str()), c.matches);
}

const std::string replacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    host, utf8_text,
    testing::Values(
        match_case{"the_last_byte_of_one", "?", "\x7F", true},
        match_case{"the_first_of_two_bytes", "?", "\xC2\x80", true},
        match_case{"the_last_of_two_bytes", "?", "\xDF\xBF", true},
        match_case{"the_first_of_three_bytes", "?", "\xE0\xA0\x80", true},
        match_case{"the_last_of_three_bytes", "?", "\xEF\xBF\xBF", true},
        match_case{"the_first_of_four_bytes_is_a_pair", "??", "\xF0\x90\x80\x80", true},
        match_case{"four_bytes_are_not_one_unit", "?", "\xF0\x90\x80\x80", false},
        match_case{"the_last_of_four_bytes_is_a_pair", "??", "\xF4\x8F\xBF\xBF", true},
        match_case{"four_bytes_whose_lead_carries_its_lowest_bit", "??", "\xF1\x80\x80\x80", true},
        match_case{"a_wtf8_surrogate_is_one_unit", "?", "\xED\xA0\x80", true},
        match_case{"a_wtf8_low_surrogate_is_one_unit", "?", "\xED\xBF\xBF", true},
        match_case{"a_wtf8_surrogate_is_no_replacement", replacement, "\xED\xA0\x80", false},
        match_case{"a_lone_continuation_byte", replacement, "\x80", true},
        match_case{"a_byte_that_begins_nothing", replacement + replacement, "\xFF\xFE", true},
        match_case{"an_overlong_two_bytes", replacement + replacement, "\xC1\xBF", true},
        match_case{"an_overlong_three_bytes", replacement + replacement + replacement, "\xE0\x9F\xBF", true},
        match_case{"an_overlong_four_bytes", "????", "\xF0\x8F\xBF\xBF", true},
        match_case{"beyond_the_last_code_point", "????", "\xF4\x90\x80\x80", true},
        match_case{"a_lead_byte_beyond_f4", "????", "\xF5\x80\x80\x80", true},
        match_case{"a_lead_byte_of_five_bytes", "????", "\xF9\x80\x80\x80", true},
        match_case{"a_continuation_byte_leads_nothing", "????", "\x81\x80\x80\x80", true},
        match_case{"a_sequence_cut_short_at_the_end", replacement + replacement, "\xE2\x82", true},
        match_case{"a_sequence_cut_short_by_a_letter", replacement + replacement + "x", "\xE2\x82x", true},
        match_case{"a_four_byte_sequence_cut_short", replacement + "x", "\xF0x", true},
        match_case{"a_two_byte_letter_in_the_other_case", "\xCF\x80", "\xCE\xA0", true},
        match_case{"a_two_byte_letter_is_not_its_neighbour", "\xCF\x80", "\xCF\x81", false},
        match_case{"a_latin_letter_in_the_other_case", "\xC3\xA9.c", "\xC3\x89.C", true},
        match_case{"a_three_byte_letter_in_the_other_case", "\xEF\xBD\x81", "\xEF\xBC\xA1", true},
        match_case{"a_three_byte_letter_is_not_its_neighbour", "\xE2\x82\xAC", "\xE2\x82\xAD", false},
        match_case{"a_pair_is_not_its_neighbour", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", false},
        match_case{"a_pair_with_another_high_half", "\xF0\x9F\x98\x80", "\xF0\x9E\x98\x80", false}),
    [](const testing::TestParamInfo<match_case> &info) { return std::string(info.param.shows); });

// Names made by the system in UTF-16 open by their UTF-8, and a search gives
// them back in the same bytes.
TEST(utf8_text, names_of_every_length_open_and_are_listed_as_themselves)
{
    temp_tree tree;
    const std::vector<std::wstring> names = {L"\u007f\u0080.c", L"\u07ff\u0800.c", L"\uffff\u00e9.c",
                                             L"\U00010000.c", L"\U0010FFFF\U0001F600.c"};
    std::vector<std::string> expected;
    for (const std::wstring &name : names) {
        HANDLE file = CreateFileW((tree.root / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        expected.push_back(utf8(name));
    }
    std::string directory = utf8(tree.root.wstring()) + "/";
    for (const std::string &name : expected) {
        std::string path = directory + name;
        EXPECT_EQ(host_lookup(path.c_str()), host_regular) << name;
        host_file file;
        EXPECT_TRUE(host_open(path.c_str(), file)) << name;
        if (file.descriptor != -1)
            host_close(file);
    }
    std::string pattern = directory + "*";
    std::vector<std::string> listed;
    find_t search;
    for (int found = host_findfirst(pattern.c_str(), search, attribute_archive); found == 0;
         found = host_findnext(search))
        listed.push_back(search.name);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

// A path that starts with "\\?\" reaches the system as it stands, where only
// "\" separates: each "/" of the program's paths becomes one.
TEST(utf8_text, a_path_for_the_system_as_it_stands_has_its_slashes_made_backslashes)
{
    temp_tree tree;
    tree.write("dir/a.c", "int x;\n");
    std::string path = "\\\\?\\" + utf8(tree.root.wstring()) + "/dir/a.c";
    EXPECT_EQ(host_lookup(path.c_str()), host_regular) << path;
    host_file file;
    ASSERT_TRUE(host_open(path.c_str(), file)) << path;
    EXPECT_EQ(file.size, 7u);
    host_close(file);
}

// ---------------------------------------------------------------------------
// The processors: those of the process's affinity, lowered to what a job
// object's cap on the CPU rate leaves, rounded up. Wine does not implement a
// job's rate, so the seam answers for the system.

struct job_rate_case {
    const char *shows;
    bool answered;
    unsigned flags;
    unsigned (*rate)(unsigned all);  // of all the system's processors
    unsigned (*processors)(unsigned affinity);
};

void PrintTo(const job_rate_case &c, std::ostream *out)
{
    *out << c.shows;
}

constexpr unsigned enable = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE;
constexpr unsigned hard_cap = JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
constexpr unsigned min_max = 0x10;
constexpr unsigned notify = JOB_OBJECT_CPU_RATE_CONTROL_NOTIFY;

class job_rate : public testing::TestWithParam<job_rate_case> {};

TEST_P(job_rate, caps_the_processors)
{
    const job_rate_case &c = GetParam();
    unsigned all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned affinity = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    if (affinity < 2)
        GTEST_SKIP() << "the rows need two processors at least";
    host_set_job_cpu_rate(c.answered, c.flags, c.rate(all));
    unsigned count = host_processor_count();
    host_set_job_cpu_rate(false, 0, 0);
    EXPECT_EQ(count, c.processors(affinity));
}

INSTANTIATE_TEST_SUITE_P(
    host, job_rate,
    testing::Values(
        job_rate_case{"no_job", false, 0, [](unsigned) { return 0u; }, [](unsigned a) { return a; }},
        job_rate_case{"the_smallest_hard_cap_leaves_one", true, enable | hard_cap, [](unsigned) { return 1u; },
                      [](unsigned) { return 1u; }},
        job_rate_case{"a_hard_cap_of_all", true, enable | hard_cap, [](unsigned) { return 10000u; },
                      [](unsigned a) { return a; }},
        job_rate_case{"a_hard_cap_just_above_one_processor_rounds_up", true, enable | hard_cap,
                      [](unsigned all) { return 10000 / all + 1; }, [](unsigned) { return 2u; }},
        job_rate_case{"a_hard_cap_of_one_processor_or_just_under", true, enable | hard_cap,
                      [](unsigned all) { return 10000 / all; }, [](unsigned) { return 1u; }},
        job_rate_case{"a_hard_cap_of_whole_processors_is_not_rounded_up", true, enable | hard_cap,
                      [](unsigned all) { return 10000 / std::gcd(all, 10000u); },
                      [](unsigned a) {
                          unsigned all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
                          return std::min(a, all / std::gcd(all, 10000u));
                      }},
        job_rate_case{"a_hard_cap_just_above_four_processors_rounds_up", true, enable | hard_cap,
                      [](unsigned all) { return 40000 / all + 1; }, [](unsigned a) { return std::min(a, 5u); }},
        job_rate_case{"a_hard_cap_of_nothing_is_none", true, enable | hard_cap, [](unsigned) { return 0u; },
                      [](unsigned a) { return a; }},
        job_rate_case{"a_hard_cap_not_enabled_is_none", true, hard_cap, [](unsigned) { return 1u; },
                      [](unsigned a) { return a; }},
        job_rate_case{"a_weight_is_no_cap", true, enable, [](unsigned) { return 1u; }, [](unsigned a) { return a; }},
        job_rate_case{"the_top_of_a_range_caps", true, enable | min_max, [](unsigned) { return 1u << 16 | 10000u; },
                      [](unsigned) { return 1u; }},
        job_rate_case{"a_range_without_a_top_is_no_cap", true, enable | min_max, [](unsigned) { return 1u; },
                      [](unsigned a) { return a; }},
        job_rate_case{"a_rate_neither_capped_nor_a_range_is_no_cap", true, enable | notify,
                      [](unsigned) { return 1u << 16 | 1u; }, [](unsigned a) { return a; }},
        job_rate_case{"a_hard_cap_before_a_range", true, enable | hard_cap | min_max, [](unsigned) { return 1u; },
                      [](unsigned) { return 1u; }}),
    [](const testing::TestParamInfo<job_rate_case> &info) { return std::string(info.param.shows); });

// The processors are those of the affinity, asked anew each time; the worker
// limit is measured once, at its first use.
TEST(host_processor_count, is_the_affinity)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    if (std::popcount(static_cast<std::uint64_t>(process)) < 3)
        GTEST_SKIP() << "the test needs three processors at least";
    DWORD_PTR two = process & ~(process - 1);
    two |= process & ~two & ~((process & ~two) - 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), two));
    unsigned count = host_processor_count();
    host_end_pool();
    host_set_worker_limit(0);
    unsigned limit = host_worker_limit();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    unsigned kept = host_worker_limit();
    host_set_worker_limit(0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(limit, 2u);
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(host_worker_limit(), static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process))));
    host_set_worker_limit(0);
}

// A process in several processor groups counts every active processor of
// each (only its first group's mask could be read); one in a single group
// counts its mask, not the group. Wine runs every process in one group and
// does not say so, so the seam answers for the system, and the worker limit
// follows the count.
struct groups_case {
    const char *shows;
    std::vector<unsigned> active;  // of each group the process runs in
    unsigned processors;           // 0: those of the process's mask
};

void PrintTo(const groups_case &c, std::ostream *out)
{
    *out << c.shows;
}

class processor_groups : public testing::TestWithParam<groups_case> {};

TEST_P(processor_groups, count_every_active_processor)
{
    const groups_case &c = GetParam();
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned expected = c.processors != 0 ? c.processors
                                          : static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    host_end_pool();
    host_set_worker_limit(0);
    host_set_processor_groups(c.active.data(), static_cast<unsigned>(c.active.size()));
    unsigned count = host_processor_count();
    unsigned limit = host_worker_limit();
    host_set_processor_groups(nullptr, 0);
    host_set_worker_limit(0);
    EXPECT_EQ(count, expected);
    EXPECT_EQ(limit, expected);
}

INSTANTIATE_TEST_SUITE_P(
    host, processor_groups,
    testing::Values(groups_case{"one_group_counts_the_mask", {64}, 0},
                    groups_case{"two_groups", {4, 6}, 10},
                    groups_case{"three_groups", {2, 3, 7}, 12},
                    groups_case{"one_processor_in_two_groups", {1, 0}, 1},
                    groups_case{"groups_without_active_processors_count_one", {0, 0}, 1},
                    groups_case{"the_most_groups_that_a_process_is_asked_for", std::vector<unsigned>(64, 1), 64},
                    groups_case{"more_groups_than_asked_for_count_the_mask", std::vector<unsigned>(65, 1), 0}),
    [](const testing::TestParamInfo<groups_case> &info) { return std::string(info.param.shows); });

// The start asks the system for no dialog box (a drive without its disk is a
// path that is not there) and installs the handler of memory running out.
TEST(host_start, asks_for_no_dialog_boxes_and_handles_memory_running_out)
{
    UINT before = SetErrorMode(0);
    std::new_handler handler = std::set_new_handler(nullptr);
    host_start();
    UINT mode = GetErrorMode();
    std::new_handler installed = std::get_new_handler();
    SetErrorMode(before);
    std::set_new_handler(handler);
    EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
              static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    EXPECT_NE(installed, nullptr);
}

// The pool's threads are waited for and their handles let go when the pool
// ends. A thread's handle is the lowest free one, which a handle just closed
// leaves; a first pool makes whatever the pools make only once.
TEST(host_end_pool, lets_the_handles_of_its_threads_go)
{
    std::atomic<unsigned> ran{0};
    auto one_pool = [&ran] {
        host_end_pool();
        host_set_worker_limit(2);
        ran = 0;
        host_task task{[](void *context, unsigned) { static_cast<std::atomic<unsigned> *>(context)->fetch_add(1); },
                       &ran, nullptr};
        host_submit(task);
        host_help_until(
            [](const void *context) { return static_cast<const std::atomic<unsigned> *>(context)->load() == 1; }, &ran);
        EXPECT_GT(host_count_pool().threads, 0u);
        host_end_pool();
        host_set_worker_limit(0);
        EXPECT_EQ(host_count_pool().threads, 0u);
    };
    one_pool();
    HANDLE freed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(freed, nullptr);
    CloseHandle(freed);
    one_pool();
    EXPECT_FALSE(is_open(freed));
}

// ---------------------------------------------------------------------------
// The clock reads the performance counter in nanoseconds, exactly: the
// reading lies between two readings of the counter taken around it.
TEST(host_now, is_the_performance_counter_in_nanoseconds)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    host_time_t now = host_now();
    QueryPerformanceCounter(&after);
    auto nanoseconds = [&](LARGE_INTEGER ticks) {
        return static_cast<long double>(ticks.QuadPart) * 1e9L / static_cast<long double>(frequency.QuadPart);
    };
    EXPECT_GE(static_cast<long double>(now.nanoseconds), nanoseconds(before) - 1);
    EXPECT_LE(static_cast<long double>(now.nanoseconds), nanoseconds(after) + 1);
}

// ---------------------------------------------------------------------------
// The system's reasons in its own words, without the full stop and line end
// of its message table, a place for an insert as it stands (ERROR_BAD_EXE_FORMAT
// has one); a reason it has no words for by its number.
TEST(host_error_text, is_the_system_message_without_its_end)
{
    for (int error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                      ERROR_BAD_EXE_FORMAT}) {
        wchar_t *message = nullptr;
        DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&message), 0,
                                      nullptr);
        ASSERT_NE(message, nullptr);
        std::string whole = utf8(std::wstring(message, length));
        LocalFree(message);
        std::string text = host_error_text(error);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(whole.rfind(text, 0), 0u) << whole;
        std::string rest = whole.substr(text.size());
        EXPECT_EQ(rest.find_first_not_of(".\r\n "), std::string::npos) << whole;
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text.back(), ' ');
        EXPECT_EQ(host_error_text(error), host_error_text(error)) << "a text is made once and kept";
    }
    EXPECT_NE(std::string(host_error_text(ERROR_BAD_EXE_FORMAT)).find("%1"), std::string::npos);
    EXPECT_STREQ(host_error_text(host_short_of_memory), host_error_text(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_STREQ(host_error_text(0x2FFFFFFF), "system error 805306367");
    EXPECT_STREQ(host_error_text(host_not_regular), "not a regular file");
}

// A name that is not there says why in the system's own reason, whatever an
// earlier call left.
TEST(host_lookup, of_a_missing_name_leaves_the_system_reason)
{
    temp_tree tree;
    tree.write("file.c", "int x;\n");
    std::string directory = utf8(tree.root.wstring());
    for (auto [name, reason] : {std::pair{"/missing.c", ERROR_FILE_NOT_FOUND},
                                std::pair{"/missing/x.c", ERROR_PATH_NOT_FOUND}}) {
        host_file file;
        ASSERT_FALSE(host_open(directory.c_str(), file));
        ASSERT_EQ(host_last_error(), host_not_regular);
        EXPECT_EQ(host_lookup((directory + name).c_str()), host_missing) << name;
        EXPECT_EQ(host_last_error(), static_cast<int>(reason)) << name;
    }
}

TEST(host_error_is_missing, for_the_reasons_that_say_nothing_is_there)
{
    for (long error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_DRIVE,
                      ERROR_DIRECTORY, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME})
        EXPECT_TRUE(host_error_is_missing(static_cast<int>(error))) << error;
    for (int error : {0, int{ERROR_ACCESS_DENIED}, int{ERROR_SHARING_VIOLATION}, int{ERROR_NOT_READY}, host_not_regular})
        EXPECT_FALSE(host_error_is_missing(error)) << error;
}

// ---------------------------------------------------------------------------
// Opening and reading: what an opened file carries, where a read ends, and
// what is refused. Pipes stand in where a read must show what a disk file
// would hide: a pipe that has nothing in it says so at once, in the mode
// that the tests set, or waits.

// A pipe whose reading end fails a read that would wait (ERROR_NO_DATA),
// unless made to WAIT.
struct test_pipe {
    explicit test_pipe(bool wait = false)
    {
        EXPECT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        if (!wait) {
            EXPECT_TRUE(SetNamedPipeHandleState(reader, &mode, nullptr, nullptr));
        }
    }
    ~test_pipe()
    {
        if (reader != nullptr)
            CloseHandle(reader);
        if (writer != nullptr)
            CloseHandle(writer);
    }
    void put(const std::string &text) const
    {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(written, text.size());
    }
    host_file file(std::uint64_t size) const
    {
        return {reinterpret_cast<host_descriptor>(reader), size, 0};
    }
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
};

// Once as many bytes came as the file's size, nothing more is asked of it:
// the read that follows would fail here, with no data yet.
TEST(host_read, stops_when_the_size_has_come)
{
    test_pipe pipe;
    pipe.put("abc");
    host_file file = pipe.file(3);
    char buffer[16] = {};
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(file.read, 3u);
    pipe.put("de");
    file.size = 5;
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(file.read, 5u);
}

// A full buffer asks nothing more of the file, not even a read of nothing,
// which on a pipe waits for data.
TEST(host_read, asks_nothing_more_once_the_buffer_is_full)
{
    test_pipe pipe(true);
    pipe.put("abc");
    host_file file = pipe.file(host_size_unknown);
    char buffer[3] = {};
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

// A read that the system refuses is -1, with the system's reason; a file
// whose size says nothing is read on until that read, unless the buffer is
// full first.
TEST(host_read, a_refused_read_is_the_system_reason)
{
    test_pipe pipe;
    pipe.put("abcdef");
    host_file file = pipe.file(host_size_unknown);
    char buffer[16] = {};
    EXPECT_EQ(host_read(file, buffer, 3), 3);
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), -1);
    EXPECT_EQ(host_last_error(), ERROR_NO_DATA);
    EXPECT_EQ(file.read, 6u);
}

// A file that has become shorter than its size said ends where it ends.
TEST(host_read, a_file_shorter_than_its_size_ends_where_it_ends)
{
    temp_tree tree;
    tree.write("a.c", "int x;\n");
    host_file file;
    ASSERT_TRUE(host_open((utf8(tree.root.wstring()) + "/a.c").c_str(), file));
    file.size = 100;
    char buffer[16] = {};
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer, 7), "int x;\n");
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 0);
    host_close(file);
}

// A pipe whose writer has gone has ended, with what it held.
TEST(host_read, a_pipe_whose_writer_has_gone_has_ended)
{
    test_pipe pipe;
    pipe.put("abcd");
    CloseHandle(pipe.writer);
    pipe.writer = nullptr;
    host_file file = pipe.file(host_size_unknown);
    char buffer[3] = {};
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'd');
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 0);
    EXPECT_EQ(file.read, 4u);
}

// A read that the system answers in pieces (here a pipe of messages, one a
// read) fills the buffer with them in order.
TEST(host_read, fills_the_buffer_with_pieces_in_order)
{
    std::wstring name = L"\\\\.\\pipe\\brevimar-pieces-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 4096, 4096,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_MESSAGE;
    EXPECT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    for (const char *piece : {"ab", "cde", "f"}) {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(server, piece, static_cast<DWORD>(std::strlen(piece)), &written, nullptr));
    }
    host_file file{reinterpret_cast<host_descriptor>(client), 6, 0};
    char buffer[16] = {};
    EXPECT_EQ(host_read(file, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(file.read, 6u);
    CloseHandle(client);
    CloseHandle(server);
}

// An opened file carries its size, in both halves that the system gives it
// in, and nothing read yet. The file beyond 4 GiB is sparse: its length is
// set, nothing written.
TEST(host_open, gives_the_whole_size)
{
    temp_tree tree;
    tree.write("small.c", "int x;\n");
    tree.write("empty.c", "");
    fs::path large = tree.root / "large.c";
    const std::uint64_t large_size = (std::uint64_t{1} << 32) + 5;
    HANDLE made = CreateFileW(large.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    DeviceIoControl(made, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(large_size);
    bool sized = SetFilePointerEx(made, end, nullptr, FILE_BEGIN) && SetEndOfFile(made);
    CloseHandle(made);
    if (!sized)
        GTEST_SKIP() << "this file system makes no file of 4 GiB";
    for (auto [name, size] : {std::pair{"small.c", std::uint64_t{7}}, std::pair{"empty.c", std::uint64_t{0}},
                              std::pair{"large.c", large_size}}) {
        host_file file;
        file.read = 9;
        ASSERT_TRUE(host_open((utf8(tree.root.wstring()) + "/" + name).c_str(), file)) << name;
        EXPECT_EQ(file.size, size) << name;
        EXPECT_EQ(file.read, 0u) << name;
        host_close(file);
    }
}

// A name that opens a pipe opens no file, and the pipe is let go at once:
// its server sees its client gone.
TEST(host_open, refuses_a_pipe_and_lets_it_go)
{
    std::wstring name = L"\\\\.\\pipe\\brevimar-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    ConnectNamedPipe(server, nullptr);
    host_file file;
    file.descriptor = 7;
    // An earlier reason, which the refusal must replace.
    EXPECT_EQ(host_lookup("brevimar-missing-name"), host_missing);
    EXPECT_FALSE(host_open(utf8(name).c_str(), file));
    EXPECT_EQ(host_last_error(), host_not_regular);
    EXPECT_EQ(file.descriptor, 7);
    char byte;
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(server, &byte, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the pipe was kept open";
    CloseHandle(server);
}

// A file is opened sharing everything with everyone: another program's
// handle that writes to it or may delete it stands in no way.
TEST(host_open, shares_the_file_with_a_writer_and_a_deleter)
{
    temp_tree tree;
    tree.write("a.c", "int x;\n");
    HANDLE other = CreateFileW((tree.root / "a.c").c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    host_file file;
    bool opened = host_open((utf8(tree.root.wstring()) + "/a.c").c_str(), file);
    EXPECT_TRUE(opened) << host_error_text(host_last_error());
    if (opened)
        host_close(file);
    CloseHandle(other);
}

// A closed file holds no handle, and is marked closed.
TEST(host_close, lets_the_handle_go_and_marks_the_file_closed)
{
    temp_tree tree;
    tree.write("a.c", "int x;\n");
    host_file file;
    ASSERT_TRUE(host_open((utf8(tree.root.wstring()) + "/a.c").c_str(), file));
    auto handle = reinterpret_cast<HANDLE>(file.descriptor);
    EXPECT_TRUE(is_open(handle));
    host_close(file);
    EXPECT_FALSE(is_open(handle));
    EXPECT_EQ(file.descriptor, -1);
}

// ---------------------------------------------------------------------------
// A search gives hidden and system entries, and directories, only where its
// mask asks for them; files where it holds any file attribute (read-only and
// hidden included), and none where it holds only the directory's.

struct attribute_case {
    const char *shows;
    unsigned mask;
    std::vector<std::string> names;
};

void PrintTo(const attribute_case &c, std::ostream *out)
{
    *out << c.shows;
}

class search_attributes : public testing::TestWithParam<attribute_case> {};

TEST_P(search_attributes, give_the_entries_the_mask_asks_for)
{
    temp_tree tree;
    const std::vector<std::pair<const char *, DWORD>> files = {
        {"plain.c", 0},
        {"hidden.c", FILE_ATTRIBUTE_HIDDEN},
        {"system.c", FILE_ATTRIBUTE_SYSTEM},
        {"both.c", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"read_only.c", FILE_ATTRIBUTE_READONLY}};
    for (const auto &[name, attributes] : files)
        tree.write(name, "int x;\n");
    fs::create_directory(tree.root / "sub");
    fs::create_directory(tree.root / "hidden_sub");
    std::vector<std::pair<fs::path, DWORD>> marked;
    for (const auto &[name, attributes] : files)
        marked.emplace_back(tree.root / name, attributes);
    marked.emplace_back(tree.root / "hidden_sub", FILE_ATTRIBUTE_HIDDEN);
    bool kept = true;
    for (const auto &[path, attributes] : marked) {
        if (attributes != 0)
            SetFileAttributesW(path.c_str(), attributes | GetFileAttributesW(path.c_str()));
        kept = kept && (GetFileAttributesW(path.c_str()) & attributes) == attributes;
    }
    std::vector<std::string> names;
    find_t search;
    std::string pattern = utf8(tree.root.wstring()) + "/*";
    if (kept) {
        for (int found = host_findfirst(pattern.c_str(), search, GetParam().mask); found == 0;
             found = host_findnext(search))
            names.push_back(search.name);
    }
    // Read-only entries cannot be removed: the marks go before the tree does.
    for (const auto &[path, attributes] : marked)
        SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) & ~attributes);
    if (!kept)
        GTEST_SKIP() << "this file system keeps no hidden, system or read-only marks";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    host, search_attributes,
    testing::Values(
        attribute_case{"plain_files", attribute_archive, {"plain.c", "read_only.c"}},
        attribute_case{"hidden_files", attribute_archive | attribute_hidden, {"hidden.c", "plain.c", "read_only.c"}},
        attribute_case{"system_files", attribute_archive | attribute_system, {"plain.c", "read_only.c", "system.c"}},
        attribute_case{"hidden_and_system_files", attribute_archive | attribute_hidden | attribute_system,
                       {"both.c", "hidden.c", "plain.c", "read_only.c", "system.c"}},
        attribute_case{"read_only_alone_is_a_file_mask", attribute_read_only, {"plain.c", "read_only.c"}},
        attribute_case{"directories_alone", attribute_directory, {".", "..", "sub"}},
        attribute_case{"hidden_directories_and_files", attribute_directory | attribute_hidden,
                       {".", "..", "hidden.c", "hidden_sub", "plain.c", "read_only.c", "sub"}},
        attribute_case{"directories_and_files", attribute_directory | attribute_archive,
                       {".", "..", "plain.c", "read_only.c", "sub"}}),
    [](const testing::TestParamInfo<attribute_case> &info) { return std::string(info.param.shows); });

// A tree search lists the directories and then the files that its pattern
// matches; once it has run out it tells no failure, and stays run out when
// asked again.
TEST(host_findtree, runs_out_without_a_failure_and_stays_so)
{
    temp_tree tree;
    tree.write("a.c", "int a;\n");
    tree.write("b.h", "int b;\n");
    tree.write("sub/c.c", "int c;\n");
    std::string all = utf8(tree.root.wstring()) + "/*";
    std::vector<std::string> names;
    find_t search;
    int found = host_findtree(all.c_str(), "*.c", search);
    for (; found == 0; found = host_findnext(search))
        names.push_back(search.name);
    EXPECT_EQ(host_last_error(), 0);
    EXPECT_NE(host_findnext(search), 0);
    EXPECT_EQ(host_last_error(), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.c", "sub"}));
}

// A drive prefix is a letter of either case and a colon: the ends of both
// ranges of letters, and the characters just outside them, which are none.
TEST(host_drive_prefix_length, is_a_letter_and_a_colon)
{
    for (const char *drive : {"a:", "z:x", "A:", "Z:\\x", "m:/"})
        EXPECT_EQ(host_drive_prefix_length(drive), 2u) << drive;
    for (const char *other : {"`:", "{:", "@:", "[:", "1:", ":", "a", "ab:", "", "\xC3\xA4:"})
        EXPECT_EQ(host_drive_prefix_length(other), 0u) << other;
}

// A tree search gives every directory once, whatever its name, and of the
// files those that its pattern matches: a pattern of one character, or a
// "*" and more, is no "*".
struct tree_pattern_case {
    const char *shows;
    const char *pattern;
    std::vector<std::string> names;
};

void PrintTo(const tree_pattern_case &c, std::ostream *out)
{
    *out << c.shows;
}

class tree_patterns : public testing::TestWithParam<tree_pattern_case> {};

TEST_P(tree_patterns, give_every_directory_and_the_files_that_match)
{
    temp_tree tree;
    for (const char *name : {"a", "a.c", "b.h", "xc", "sub/in.c", "d.c/in.c"})
        tree.write(name, "int x;\n");
    std::string all = utf8(tree.root.wstring()) + "/*";
    std::vector<std::string> names;
    find_t search;
    for (int found = host_findtree(all.c_str(), GetParam().pattern, search); found == 0;
         found = host_findnext(search))
        names.push_back(search.name);
    EXPECT_EQ(host_last_error(), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    host, tree_patterns,
    testing::Values(tree_pattern_case{"everything", "*", {".", "..", "a", "a.c", "b.h", "d.c", "sub", "xc"}},
                    tree_pattern_case{"an_extension", "*.c", {".", "..", "a.c", "d.c", "sub"}},
                    tree_pattern_case{"one_character", "?", {".", "..", "a", "d.c", "sub"}},
                    tree_pattern_case{"a_star_and_a_letter", "*c", {".", "..", "a.c", "d.c", "sub", "xc"}},
                    tree_pattern_case{"another_case", "A*.C", {".", "..", "a.c", "d.c", "sub"}},
                    tree_pattern_case{"no_file_matches", "*.pas", {".", "..", "d.c", "sub"}}),
    [](const testing::TestParamInfo<tree_pattern_case> &info) { return std::string(info.param.shows); });

// The handles that this process holds now: the handle values that the
// system takes as handles of this process (a handle is a multiple of four,
// and a test's process holds far fewer than 16,384). The list of the handles
// of every process, which the system also gives, is not asked for: under
// wine, asking for it while other processes started and ended stopped
// wine's server now and then, and the tests that waited for it then hung.
unsigned handles_held()
{
    unsigned held = 0;
    for (ULONG_PTR value = 4; value < (ULONG_PTR{1} << 16); value += 4) {
        DWORD flags = 0;
        held += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return held;
}

// The bytes that the process's heaps hold in blocks in use now.
std::size_t heap_bytes_in_use()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    std::size_t bytes = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                bytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return bytes;
}

// A search holds the system's listing only while it lists: once it has run
// out, or is left for another search of its record or by the end of the
// record, it holds no handle.
struct search_handle_case {
    const char *shows;
    void (*act)(const std::string &directory, find_t &record);
};

void PrintTo(const search_handle_case &c, std::ostream *out)
{
    *out << c.shows;
}

class search_handles : public testing::TestWithParam<search_handle_case> {};

TEST_P(search_handles, are_let_go)
{
    temp_tree tree;
    for (const char *name : {"a.c", "b.c", "c.h", "sub/d.c"})
        tree.write(name, "int x;\n");
    std::string directory = utf8(tree.root.wstring()) + "/";
    // Once before counting, for what the system sets up at a first search.
    {
        find_t record;
        GetParam().act(directory, record);
    }
    unsigned before = handles_held();
    std::size_t bytes_before = heap_bytes_in_use();
    {
        find_t record;
        GetParam().act(directory, record);
        EXPECT_EQ(handles_held(), before) << "while the record stays";
    }
    EXPECT_EQ(handles_held(), before);
    EXPECT_EQ(heap_bytes_in_use(), bytes_before);
}

INSTANTIATE_TEST_SUITE_P(
    host, search_handles,
    testing::Values(
        search_handle_case{"a_search_that_runs_out",
                           [](const std::string &directory, find_t &record) {
                               std::string all = directory + "*";
                               int found = host_findfirst(all.c_str(), record, attribute_archive);
                               while (found == 0)
                                   found = host_findnext(record);
                           }},
        search_handle_case{"a_tree_search_that_runs_out",
                           [](const std::string &directory, find_t &record) {
                               std::string all = directory + "*";
                               int found = host_findtree(all.c_str(), "*.c", record);
                               while (found == 0)
                                   found = host_findnext(record);
                           }},
        search_handle_case{"a_search_left_for_a_lookup",
                           [](const std::string &directory, find_t &record) {
                               std::string all = directory + "*", name = directory + "a.c";
                               EXPECT_EQ(host_findfirst(all.c_str(), record, attribute_archive), 0);
                               EXPECT_EQ(host_findname(name.c_str(), record, attribute_archive), 0);
                               // The name is all: the listing left is not read on.
                               EXPECT_NE(host_findnext(record), 0);
                               EXPECT_EQ(host_last_error(), 0);
                           }},
        search_handle_case{"a_tree_search_left_among_its_directories",
                           [](const std::string &directory, find_t &record) {
                               std::string all = directory + "*", name = directory + "a.c";
                               EXPECT_EQ(host_findtree(all.c_str(), "*.c", record), 0);
                               EXPECT_EQ(host_findname(name.c_str(), record, attribute_archive), 0);
                           }},
        search_handle_case{"a_name_found_through_a_listing",
                           [](const std::string &directory, find_t &record) {
                               std::string name = directory + "a.c.";
                               EXPECT_EQ(host_findname(name.c_str(), record, attribute_archive), 0);
                           }},
        search_handle_case{"a_record_that_ends_while_it_lists",
                           [](const std::string &directory, find_t &) {
                               find_t own;
                               std::string all = directory + "*";
                               EXPECT_EQ(host_findfirst(all.c_str(), own, attribute_archive), 0);
                           }}),
    [](const testing::TestParamInfo<search_handle_case> &info) { return std::string(info.param.shows); });

// A listing that a search has let go is never closed again: the record that
// held it ends while another record lists, and that one lists on to its end.
TEST(search_handles, a_listing_let_go_is_not_closed_again)
{
    temp_tree tree;
    for (const char *name : {"a.c", "b.c", "c.c", "d.c"})
        tree.write(name, "int x;\n");
    std::string directory = utf8(tree.root.wstring()) + "/";
    using act = void (*)(const std::string &directory, find_t &record);
    const std::vector<std::pair<const char *, act>> acts = {
        {"ran out",
         [](const std::string &directory, find_t &record) {
             std::string all = directory + "*";
             for (int found = host_findfirst(all.c_str(), record, attribute_archive); found == 0;
                  found = host_findnext(record)) {
             }
         }},
        {"left for a lookup",
         [](const std::string &directory, find_t &record) {
             std::string all = directory + "*", name = directory + "a.c";
             host_findfirst(all.c_str(), record, attribute_archive);
             host_findname(name.c_str(), record, attribute_archive);
         }},
        {"found a name through a listing",
         [](const std::string &directory, find_t &record) {
             std::string name = directory + "a.c.";
             host_findname(name.c_str(), record, attribute_archive);
         }},
    };
    std::string all = directory + "*";
    for (const auto &[shows, first_act] : acts) {
        auto first = std::make_unique<find_t>();
        first_act(directory, *first);
        std::vector<std::string> names;
        find_t second;
        int found = host_findfirst(all.c_str(), second, attribute_archive);
        first.reset();
        for (; found == 0; found = host_findnext(second))
            names.push_back(second.name);
        EXPECT_EQ(host_last_error(), 0) << shows;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.c", "b.c", "c.c", "d.c"})) << shows;
    }
}

// A name without wildcards names nothing when it is empty (the path ends in
// a separator) or holds one of the system's wildcards, whatever the entries
// that a search for it as a pattern would find.
TEST(host_findname, of_no_name_or_of_a_pattern_finds_nothing)
{
    temp_tree tree;
    for (const char *name : {"a1.c", "ab~.c", "sub/x.c"})
        tree.write(name, "int x;\n");
    std::string directory = utf8(tree.root.wstring()) + "/";
    for (const char *name : {"", "a*.c", "a?~.c", "a*~.c"}) {
        find_t record;
        std::string path = directory + name;
        EXPECT_NE(host_findname(path.c_str(), record, attribute_archive | attribute_directory), 0) << name;
        EXPECT_EQ(host_last_error(), *name == '\0' ? 0 : int{ERROR_INVALID_NAME}) << name;
    }
    std::string sub = directory + "sub/";
    find_t record;
    EXPECT_NE(host_findname(sub.c_str(), record, attribute_archive | attribute_directory), 0);
}

// A search that finds nothing says why, in the system's reason, whether the
// name or pattern was looked up alone or through a listing, and whatever the
// record found before; a pattern that matches nothing in a directory that is
// there is no failure.
TEST(host_findname, of_a_missing_name_or_directory_gives_the_system_reason)
{
    temp_tree tree;
    tree.write("a.c", "int x;\n");
    std::string directory = utf8(tree.root.wstring()) + "/";
    using search = int (*)(const std::string &path, find_t &record);
    const search by_name = [](const std::string &path, find_t &record) {
        return host_findname(path.c_str(), record, attribute_archive);
    };
    const search by_pattern = [](const std::string &path, find_t &record) {
        return host_findfirst(path.c_str(), record, attribute_archive);
    };
    const search by_tree = [](const std::string &path, find_t &record) {
        int found = host_findtree(path.c_str(), "*.c", record);
        while (found == 0)
            found = host_findnext(record);
        return found;
    };
    const struct {
        const char *path;
        search how;
        int reason;
    } rows[] = {
        {"b.c", by_name, ERROR_FILE_NOT_FOUND},
        {"b.c.", by_name, ERROR_FILE_NOT_FOUND},
        {"missing/a.c", by_name, ERROR_PATH_NOT_FOUND},
        {"missing/a.c.", by_name, ERROR_PATH_NOT_FOUND},
        {"missing/*.c", by_pattern, ERROR_PATH_NOT_FOUND},
        {"missing/*", by_tree, ERROR_PATH_NOT_FOUND},
        {"*.pas", by_pattern, 0},
    };
    for (const auto &row : rows) {
        find_t record;
        std::string found_before = directory + "a.c";
        ASSERT_EQ(host_findname(found_before.c_str(), record, attribute_archive), 0);
        EXPECT_NE(row.how(directory + row.path, record), 0) << row.path;
        EXPECT_EQ(host_last_error(), row.reason) << row.path;
    }
}

// A name is looked up by itself whatever the length of its directory's path:
// only the name itself is held to the system's limit of a component.
TEST(host_findname, of_a_name_in_a_long_directory_path_finds_it)
{
    temp_tree tree;
    const std::string folder(150, 'd');
    tree.write(folder + "/a.c", "int x;\n");
    std::string path = utf8(tree.root.wstring()) + "/" + folder + "/a.c";
    ASSERT_LT(path.size(), std::size_t{MAX_PATH});
    find_t record;
    ASSERT_EQ(host_findname(path.c_str(), record, attribute_archive), 0);
    EXPECT_STREQ(record.name, "a.c");
}

// A thread of the pool that cannot have the memory for a search's listing
// finds nothing, with the reason, and finds the name once it can.
struct search_task {
    const char *path;
    int found[2] = {-1, -1};
    int reason = -1;
    std::string name;
    std::atomic<bool> done{false};
};

void search_twice(void *context, unsigned)
{
    auto &task = *static_cast<search_task *>(context);
    find_t record;
    task.found[0] = host_findname(task.path, record, attribute_archive);
    task.reason = host_last_error();
    host_fail_allocations(0, true);
    task.found[1] = host_findname(task.path, record, attribute_archive);
    task.name = task.found[1] == 0 ? record.name : "";
    task.done.store(true);
    task.done.notify_all();
}

TEST(host_findname, without_memory_for_its_listing_finds_nothing)
{
    temp_tree tree;
    tree.write("a.c", "int x;\n");
    std::string path = utf8(tree.root.wstring()) + "/a.c";
    host_end_pool();
    host_set_worker_limit(2);
    search_task task;
    task.path = path.c_str();
    host_fail_allocations(1, true);
    host_task work{search_twice, &task, nullptr};
    host_submit(work);
    task.done.wait(false);
    host_fail_allocations(0, false);
    host_end_pool();
    host_set_worker_limit(0);
    EXPECT_NE(task.found[0], 0);
    EXPECT_EQ(task.reason, host_short_of_memory);
    EXPECT_EQ(task.found[1], 0);
    EXPECT_EQ(task.name, "a.c");
}

// ---------------------------------------------------------------------------
// Links made from the Unix side under wine: a link to a directory is a
// reparse point that is a directory, which a search never gives as a
// directory, and a lookup follows; a link to a file is a file; a link to
// nothing is nothing.

// The Unix path of PATH, where wine runs the tests; empty elsewhere.
std::string unix_path(const fs::path &path)
{
    using convert = char *(CDECL *)(const wchar_t *);
    auto to_unix = reinterpret_cast<convert>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr)
        return {};
    char *name = to_unix(path.c_str());
    std::string text = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// The path under wine of the Unix path PATH.
fs::path wine_path(const char *path)
{
    using convert = wchar_t *(CDECL *)(const char *);
    auto to_dos = reinterpret_cast<convert>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    wchar_t *name = to_dos != nullptr ? to_dos(path) : nullptr;
    fs::path converted = name != nullptr ? fs::path(name) : fs::path();
    HeapFree(GetProcessHeap(), 0, name);
    return converted;
}

// Runs the Unix PROGRAM with ARGUMENTS, which wine starts as it starts a
// program of its own, and waits until it has ended. Wine does not follow a
// Unix program that it starts, so the program runs in a shell that leaves a mark when it is done, and the
// mark is waited for.
void run_unix(const char *program, const std::vector<std::string> &arguments)
{
    temp_tree capture;
    fs::path done = capture.root / "done";
    std::vector<std::string> words = {"-c", "mark=$1; shift; \"$@\"; : >\"$mark\"", "sh", unix_path(done), program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::wstring line = L"/bin/sh";
    for (const std::string &word : words) {
        line += L" \"";
        for (wchar_t c : fs::path(word).wstring())
            line += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
        line += L"\"";
    }
    // Wine starts a Unix program and yet says that it could not.
    run_child(wine_path("/bin/sh"), line, 0, capture.root / "out", capture.root / "err");
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES)
        Sleep(1);
}

class unix_links : public testing::Test {
protected:
    void SetUp() override
    {
        if (unix_path(tree.root).empty())
            GTEST_SKIP() << "only wine shows links made on the Unix side";
        tree.write("real/x.c", "int x;\n");
        tree.write("file.c", "int f;\n");
        for (const char *link : {"directory_link", "file_link.c", "dangling.c", "loop"})
            links.push_back(unix_path(tree.root / link));
        run_unix("/bin/ln", {"-s", "real", links[0]});
        run_unix("/bin/ln", {"-s", "file.c", links[1]});
        run_unix("/bin/ln", {"-s", "nowhere", links[2]});
        run_unix("/bin/ln", {"-s", ".", links[3]});
        if ((GetFileAttributesW((tree.root / "directory_link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            GTEST_SKIP() << "this wine shows no link to a directory as a reparse point";
    }
    // The C++ library takes a link to a directory for the directory, and
    // would remove the tree through it: the links go first.
    void TearDown() override
    {
        if (!links.empty()) {
            std::vector<std::string> arguments = {"-f"};
            arguments.insert(arguments.end(), links.begin(), links.end());
            run_unix("/bin/rm", arguments);
        }
    }
    std::string path(const char *name) const
    {
        return utf8(tree.root.wstring()) + "/" + name;
    }
    temp_tree tree;
    std::vector<std::string> links;
};

TEST_F(unix_links, are_looked_up_as_what_they_lead_to)
{
    EXPECT_EQ(host_lookup(path("directory_link").c_str()), host_directory);
    EXPECT_EQ(host_lookup(path("loop").c_str()), host_directory);
    EXPECT_EQ(host_lookup(path("file_link.c").c_str()), host_regular);
    EXPECT_EQ(host_lookup(path("dangling.c").c_str()), host_missing);
    EXPECT_EQ(host_lookup(path("directory_link/x.c").c_str()), host_regular);
    EXPECT_EQ(host_lookup(path("real").c_str()), host_directory);
}

// Looking up what a link leads to opens it, and closes it again: the handle
// that it got (the system gives the lowest free one, which a handle just
// closed leaves) is not open afterwards.
TEST_F(unix_links, are_looked_up_without_a_handle_left_open)
{
    for (const char *name : {"directory_link", "loop"}) {
        HANDLE freed = CreateFileW((tree.root / "file.c").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(freed, INVALID_HANDLE_VALUE);
        CloseHandle(freed);
        EXPECT_EQ(host_lookup(path(name).c_str()), host_directory) << name;
        EXPECT_FALSE(is_open(freed)) << name;
    }
}

TEST_F(unix_links, are_never_given_as_directories)
{
    auto listed = [](const std::string &pattern, unsigned mask) {
        std::vector<std::string> names;
        find_t search;
        for (int found = host_findfirst(pattern.c_str(), search, mask); found == 0; found = host_findnext(search))
            names.push_back(search.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    using names = std::vector<std::string>;
    EXPECT_EQ(listed(path("*"), attribute_directory | attribute_archive),
              (names{".", "..", "file.c", "file_link.c", "real"}));
    EXPECT_EQ(listed(path("directory_link"), attribute_directory | attribute_archive), names{});
    EXPECT_EQ(listed(path("real"), attribute_directory), names{"real"});
    std::vector<std::string> tree_names;
    find_t search;
    std::string all = path("*");
    for (int found = host_findtree(all.c_str(), "*.c", search); found == 0; found = host_findnext(search))
        tree_names.push_back(search.name);
    std::sort(tree_names.begin(), tree_names.end());
    EXPECT_EQ(tree_names, (names{".", "..", "file.c", "file_link.c", "real"}));

    run_options options;
    options.command_line = "-v -r *.c";
    run_result result = run_brevimar(tree.root, {}, options);
    EXPECT_NE(result.out.find("./real/x.c ... OK\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("directory_link"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("loop"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, 0);
}

// ---------------------------------------------------------------------------
// The console. Each row runs in a child of this binary, started without a
// window, to which the system gives a console of its own: the child points
// its standard output or error, or both, at one screen buffer of that
// console and its C runtime's streams at files, does what the row says
// through the host, and ends as the program ends, with host_exit. What the
// screen shows then, and at each snapshot that the row takes, comes back in
// a file, beside what reached the files.

struct console_case {
    const char *shows;
    bool output_on_console;
    bool error_on_console;
    void (*act)();
    std::string screen;  // its lines at each snapshot, each followed by "--", and at the end
    std::string out = "";
    std::string err = "";
    int status = 0;
};

void PrintTo(const console_case &c, std::ostream *out)
{
    *out << c.shows;
}

// In the child: the screen buffer, and what the row has noted so far.
HANDLE screen = INVALID_HANDLE_VALUE;
std::string noted;

// The lines of the screen without their trailing blanks, up to the last
// that holds anything.
std::string screen_text()
{
    CONSOLE_SCREEN_BUFFER_INFO information{};
    GetConsoleScreenBufferInfo(screen, &information);
    std::vector<std::string> rows;
    for (SHORT row = 0; row < information.dwSize.Y; ++row) {
        std::wstring cells(static_cast<std::size_t>(information.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &got);
        cells.resize(got);
        while (!cells.empty() && cells.back() == L' ')
            cells.pop_back();
        rows.push_back(utf8(cells));
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string text;
    for (const std::string &row : rows)
        text += row + "\n";
    return text;
}

void snapshot()
{
    noted += screen_text() + "--\n";
}

// Makes the next write of the host to the console fail: its handle is closed.
void refuse_console(DWORD which)
{
    CloseHandle(GetStdHandle(which));
}

// Makes every write to the C runtime's standard output fail, as to a file
// that refuses them: it is the row's file, opened again for reading only.
void refuse_output_file()
{
    int file = _wopen((fs::path(std::getenv("BREVIMAR_CONSOLE_FILES")) / "out").c_str(), _O_RDONLY | _O_BINARY);
    _dup2(file, 1);
    _close(file);
}

// Makes the C runtime's standard output a pipe that nobody reads any more.
void output_to_a_pipe_nobody_reads()
{
    HANDLE reader = nullptr, writer = nullptr;
    CreatePipe(&reader, &writer, nullptr, 0);
    CloseHandle(reader);
    int file = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    _dup2(file, 1);
    _close(file);
}

// More than the C runtime holds before it writes.
const std::string long_text(10000, 'x');

const std::string pi = "\xCF\x80", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80", unknown = "\xEF\xBF\xBD";

const std::vector<console_case> &console_cases()
{
    static const std::vector<console_case> cases = {
        {"a_line_shows_once_it_ends", true, false,
         [] {
             host_printf("abc");
             snapshot();
             host_printf("def\n");
             snapshot();
             host_printf("ghi");
         },
         "--\nabcdef\n--\nabcdef\nghi\n"},
        {"a_character_split_between_writes_waits_for_its_last_byte", true, false,
         [] {
             host_printf("a\n\xCF");
             snapshot();
             host_printf("\x80\n");
             host_printf("b\n\xE2");
             host_printf("\x82\xAC\n");
             host_printf("c\n\xE2\x82");
             host_printf("\xAC\n");
             host_printf("d\n\xF0");
             host_printf("\x9F\x98\x80\n");
             host_printf("e\n\xF0\x9F");
             host_printf("\x98\x80\n");
             host_printf("f\n\xF0\x9F\x98");
             host_printf("\x80\n");
         },
         "a\n--\na\n" + pi + "\nb\n" + euro + "\nc\n" + euro + "\nd\n" + smile + "\ne\n" + smile + "\nf\n" + smile +
             "\n"},
        {"a_flush_writes_all_but_a_split_character", true, false,
         [] {
             host_printf("ab\xE2\x82");
             host_flush();
             snapshot();
             host_printf("\xAC" "c");
             host_flush();
             snapshot();
             host_flush();
         },
         "ab\n--\nab" + euro + "c\n--\nab" + euro + "c\n"},
        // At a flush, a character is written once it is whole, by the length
        // that its first byte says (two for a byte that begins only overlong
        // ones), and waits when it is not, even at the start of what is held;
        // a line end alone is one character written.
        {"a_flush_writes_a_character_by_the_length_its_first_byte_says", true, false,
         [] {
             host_printf("\xE2\x82");
             host_flush();
             snapshot();
             host_printf("\xAC\n" "x\xE0\xA0");
             host_flush();
             snapshot();
             host_printf("\x80\n" "\xEF\xAC\x81");
             host_flush();
             snapshot();
             host_printf("\n");
             host_printf("\xC0");
             host_flush();
             snapshot();
             host_printf("\x80\n");
         },
         "--\n" + euro + "\nx\n--\n" + euro + "\nx\xE0\xA0\x80\n\xEF\xAC\x81\n--\n" + euro +
             "\nx\xE0\xA0\x80\n\xEF\xAC\x81\n--\n" + euro + "\nx\xE0\xA0\x80\n\xEF\xAC\x81\n" + unknown +
             unknown + "\n"},
        {"bytes_written_show_once_a_line_ends_in_them", true, false,
         [] {
             host_write("ab", 2);
             snapshot();
             host_write("c\nd", 3);
             snapshot();
             host_write("e", 1);
         },
         "--\nabc\nd\n--\nabc\nde\n"},
        {"a_flush_writes_whole_characters_of_two_and_four_bytes", true, false,
         [] {
             host_printf("\xDF\xBF");
             host_flush();
             snapshot();
             host_printf("\xF0\x9F\x98\x80");
             host_flush();
             snapshot();
             host_printf("\n");
         },
         "\xDF\xBF\n--\n\xDF\xBF" + smile + "\n--\n\xDF\xBF" + smile + "\n"},
        {"bytes_that_begin_no_character_show_as_replacements", true, false,
         [] {
             host_printf("\x80\x80");
             host_flush();
             host_printf("\n\xFF" "a\xC2\n");
             host_printf("\xE2\x82\xAC\x80\x80\x80\x80\x80");
             host_flush();
             host_printf("\n\xF0\x80\x80\x80\x80");
             host_flush();
         },
         unknown + unknown + "\n" + unknown + "a" + unknown + "\n" + euro + unknown + unknown + unknown + unknown +
             unknown + "\n" + unknown + unknown + unknown + unknown + unknown + "\n"},
        {"a_nul_byte_is_a_character", true, false, [] { host_write("a\0b\n", 4); }, "a\0b\n"s},
        {"a_long_line_is_written_whole", true, false,
         [] { host_printf("%s\n", (std::string(20000, 'x') + "\xCF\x80").c_str()); },
         [] {
             std::string rows;
             for (int row = 0; row < 250; ++row)
                 rows += std::string(80, 'x') + "\n";
             return rows + pi + "\n";
         }()},
        {"formatted_output", true, false,
         [] {
             host_printf("%s=%d|%5.1f|%c\n", "x", 42, 2.5, 'q');
             host_printf("%s", "");
             host_putchar('z');
             host_putchar('\n');
         },
         "x=42|  2.5|q\nz\n"},
        {"a_notice_follows_what_the_run_printed", true, true,
         [] {
             host_printf("out");
             host_notice("note %d\n", 7);
             host_printf("more\n");
         },
         "outbrevimar: note 7\nmore\n"},
        {"output_on_the_console_notices_in_a_file", true, false,
         [] {
             noted += host_output_is_terminal() ? "a terminal\n" : "no terminal\n";
             host_printf("a\n");
             host_notice("b %s\n", pi.c_str());
         },
         "a terminal\na\n", "", "brevimar: b " + pi + "\n"},
        {"notices_on_the_console_output_in_a_file", false, true,
         [] {
             noted += host_output_is_terminal() ? "a terminal\n" : "no terminal\n";
             host_printf("a\n");
             host_notice("b %s\n", pi.c_str());
         },
         "no terminal\nbrevimar: b " + pi + "\n", "a\n"},
        {"a_refused_line_fails_the_run", true, false,
         [] {
             host_printf("kept\n");
             refuse_console(STD_OUTPUT_HANDLE);
             host_printf("lost\n");
             host_printf("and more\n");
         },
         "kept\n", "", "brevimar: write error: "s + host_error_text(ERROR_INVALID_HANDLE) + "\n", 1},
        {"a_refused_console_does_not_end_the_run_at_once", true, false,
         [] {
             host_printf("kept\n");
             refuse_console(STD_OUTPUT_HANDLE);
             host_printf("lost\n");
             host_notice("told after\n");
         },
         "kept\n", "",
         "brevimar: told after\nbrevimar: write error: "s + host_error_text(ERROR_INVALID_HANDLE) + "\n", 1},
        {"a_refused_flush_fails_the_run", true, false,
         [] {
             host_printf("kept\n");
             refuse_console(STD_OUTPUT_HANDLE);
             host_printf("lost");
         },
         "kept\n", "", "brevimar: write error: "s + host_error_text(ERROR_INVALID_HANDLE) + "\n", 1},
        // The system's reason of a write of bytes that the runtime passes on
        // at once, being more than it holds; the run goes on to its end.
        {"a_file_that_refuses_a_write_fails_the_run_with_the_reason", false, false,
         [] {
             refuse_output_file();
             host_write(long_text.data(), long_text.size());
             noted += "went on\n";
         },
         "went on\n", "", "brevimar: write error: "s + host_error_text(ERROR_ACCESS_DENIED) + "\n", 1},
        {"formatted_output_to_a_file", false, false,
         [] {
             host_printf("%s", "");
             host_printf("%s=%d\n", "x", 42);
             host_printf("%s", "");
             host_putchar('z');
         },
         "", "x=42\nz"},
        // Nobody reads what would follow: the run ends at once, and says why.
        {"a_pipe_that_nobody_reads_ends_the_run_at_once", false, false,
         [] {
             output_to_a_pipe_nobody_reads();
             host_write(long_text.data(), long_text.size());
             noted += "went on\n";
         },
         "", "", "brevimar: write error: "s + host_error_text(ERROR_NO_DATA) + "\n", 1},
        // What the run printed before memory ran out is kept, and the run
        // ends at once: nothing after it runs, not even what runs at an exit.
        {"memory_running_out_ends_the_run_after_what_it_printed", false, false,
         [] {
             host_printf("kept\n");
             host_fail_allocations(1, false);
             host_release(host_allocate(8));
             noted += "went on\n";
         },
         "", "kept\n", "brevimar: out of memory\n", 255},
        {"a_refused_notice_is_lost_alone", true, true,
         [] {
             host_printf("kept\n");
             refuse_console(STD_ERROR_HANDLE);
             host_notice("lost\n");
             host_printf("also kept\n");
         },
         "kept\nalso kept\n"},
    };
    return cases;
}

class console : public testing::TestWithParam<console_case> {};

TEST_P(console, shows_what_the_host_wrote)
{
    const console_case &c = GetParam();
    temp_tree capture;
    std::wstring name(c.shows, c.shows + std::strlen(c.shows));
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    DWORD status = run_child(self, L"unit_tests --gtest_filter=console_child.*", CREATE_NO_WINDOW,
                             capture.root / "child_out", capture.root / "child_err",
                             {{L"BREVIMAR_CONSOLE_ROW", name}, {L"BREVIMAR_CONSOLE_FILES", capture.root.wstring()}});
    EXPECT_EQ(read_file(capture.root / "screen"), c.screen) << read_file(capture.root / "child_out");
    EXPECT_EQ(read_file(capture.root / "out"), c.out);
    EXPECT_EQ(read_file(capture.root / "err"), c.err);
    EXPECT_EQ(status, static_cast<DWORD>(c.status));
}

INSTANTIATE_TEST_SUITE_P(host, console, testing::ValuesIn(console_cases()),
                         [](const testing::TestParamInfo<console_case> &info) { return std::string(info.param.shows); });

// The child's part of a console row, which only the row's test runs.
TEST(console_child, does_what_the_row_says)
{
    const char *row_name = std::getenv("BREVIMAR_CONSOLE_ROW");
    const char *files = std::getenv("BREVIMAR_CONSOLE_FILES");
    if (row_name == nullptr || files == nullptr)
        GTEST_SKIP() << "runs only in the child that a console row starts";
    const console_case *row = nullptr;
    for (const console_case &c : console_cases())
        row = std::strcmp(c.shows, row_name) == 0 ? &c : row;
    ASSERT_NE(row, nullptr);
    static fs::path folder = files;
    screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "no console";
    // Eighty columns, the widest that wine lets a console without a window
    // be, and rows enough for the longest line of the rows.
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen, COORD{80, 300})) << GetLastError();
    // The C runtime's streams go to files; the system's handles of the
    // console rows to copies of the screen's handle, which a row may close.
    std::fflush(stdout);
    std::fflush(stderr);
    for (auto [number, name] : {std::pair{1, "out"}, std::pair{2, "err"}}) {
        int file = _wopen((folder / name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        ASSERT_GE(file, 0);
        ASSERT_EQ(_dup2(file, number), 0);
        _close(file);
    }
    for (auto [wanted, which] : {std::pair{row->output_on_console, STD_OUTPUT_HANDLE},
                                 std::pair{row->error_on_console, STD_ERROR_HANDLE}}) {
        HANDLE copy;
        if (wanted) {
            ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), screen, GetCurrentProcess(), &copy, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS));
            SetStdHandle(which, copy);
        }
    }
    std::atexit([] {
        std::string text = noted + screen_text();
        HANDLE file = CreateFileW((folder / "screen").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    });
    host_start();
    row->act();
    host_exit(0);
}

} // namespace
