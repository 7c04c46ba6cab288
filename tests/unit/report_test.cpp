// The statistics block, byte for byte, and the shares it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "host/console.h"
#include "host/filesystem.h"
#include "report/report.h"

namespace {

std::string block_of(const statistics_t &stats)
{
    testing::internal::CaptureStdout();
    show_stats(stats);
    host_flush();
    return testing::internal::GetCapturedStdout();
}

std::string shown(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f", value);
    return text;
}

// statistics_t lists lines first; these helpers read in the block's order.
statistics_t counts(std::uint64_t code_chars, std::uint64_t comment_chars, std::uint64_t whitespace_chars,
                    std::uint64_t code_lines, std::uint64_t comment_lines, std::uint64_t empty_lines)
{
    return {code_lines, comment_lines, empty_lines, code_chars, comment_chars, whitespace_chars};
}

TEST(show_stats, prints_the_full_block)
{
    EXPECT_EQ(block_of(counts(200, 70, 30, 13, 2, 1)),
              "\n"
              "Code characters:             200 ( 66.7%)   Lines of code:        13 ( 81.2%)\n"
              "Comment characters:           70 ( 23.3%)   Comment lines:         2 ( 12.5%)\n"
              "Whitespace characters:        30 ( 10.0%)   Empty lines:           1 (  6.2%)\n"
              "-----------------------------------------   ---------------------------------\n"
              "Total characters:            300            Total lines:          16\n"
              "\n");
}

TEST(show_stats, characters_without_a_line_feed_show_one_line)
{
    EXPECT_EQ(block_of(counts(4, 0, 0, 0, 0, 0)),
              "\n"
              "Code characters:               4 (100.0%)   Lines of code:         0 (  0.0%)\n"
              "Comment characters:            0 (  0.0%)   Comment lines:         0 (  0.0%)\n"
              "Whitespace characters:         0 (  0.0%)   Empty lines:           0 (  0.0%)\n"
              "-----------------------------------------   ---------------------------------\n"
              "Total characters:              4            Total lines:           1\n"
              "\n");
}

TEST(show_stats, nothing_counted_gives_the_short_form)
{
    EXPECT_EQ(block_of(counts(0, 0, 0, 0, 0, 0)), "\nTotal characters: 0            Total lines: 0\n\n");
}

// Counts past 31 and 32 bits print as what they are; a ten-digit count pushes
// the rest of its line to the right.
TEST(show_stats, large_counts_print_unsigned_and_unwrapped)
{
    const std::uint64_t two_31 = std::uint64_t{1} << 31;
    const std::uint64_t two_32_5 = (std::uint64_t{1} << 32) + 5;
    const std::uint64_t tera = 1000000000000;
    EXPECT_EQ(block_of(counts(two_31, two_32_5, tera, two_31, 0, 1)),
              "\n"
              "Code characters:       2147483648 (  0.2%)   Lines of code: 2147483648 (100.0%)\n"
              "Comment characters:    4294967301 (  0.4%)   Comment lines:         0 (  0.0%)\n"
              "Whitespace characters: 1000000000000 ( 99.4%)   Empty lines:           1 (  0.0%)\n"
              "-----------------------------------------   ---------------------------------\n"
              "Total characters:      1006442450949            Total lines:   2147483649\n"
              "\n");
}

struct share_case {
    std::uint64_t count, base;
    const char *shows;
};

TEST(share, rounds_as_the_nearest_double_does)
{
    const share_case cases[] = {
        {23, 80, " 28.8"},  // an exact half goes to the even digit
        {49, 80, " 61.2"},  {51, 80, " 63.8"}, {13, 16, " 81.2"}, {1, 16, "  6.2"},
        {1, 2000, "  0.1"},  // 0.05 lies just above as a double
        {3, 2000, "  0.1"},  // 0.15 lies just below
        {2, 3, " 66.7"},    {1, 1, "100.0"},  {0, 7, "  0.0"},   {7, 7, "100.0"},
        {1, 3, " 33.3"},    {5, 8, " 62.5"},
        // Exactly halfway between two doubles, the even one is taken: here
        // 0.25 (printed as the even 0.2) and not the double above it, which
        // prints as 0.3; and 0.75, not the double below it, which prints as 0.7.
        {(std::uint64_t{1} << 53) + 1, std::uint64_t{25} << 57, "  0.2"},
        {3 * (std::uint64_t{1} << 52) - 1, std::uint64_t{25} << 56, "  0.8"},
        // A hair above the first halfway point: the double above it.
        {(std::uint64_t{1} << 53) + 1, (std::uint64_t{25} << 57) - 1, "  0.3"},
    };
    for (const share_case &c : cases)
        EXPECT_EQ(shown(share(c.count, c.base)), c.shows) << c.count << " of " << c.base;
}

TEST(share, is_the_nearest_double_for_64_bit_counts)
{
    EXPECT_EQ(share(std::uint64_t{1} << 63, std::uint64_t{1} << 63), 100.0);
    EXPECT_EQ(share(UINT64_MAX, UINT64_MAX), 100.0);
    EXPECT_EQ(share(UINT64_MAX / 2, UINT64_MAX), 50.0);  // just below a half: rounds to it
    EXPECT_EQ(share(1, UINT64_MAX), 100.0 / 18446744073709551615.0);
    EXPECT_EQ(share(3, 4), 75.0);
    // 100 x count carries from the low word of the product into the high one.
    const std::uint64_t carries = 0x3d70a3d7ffffffff;
    EXPECT_EQ(share(carries, carries), 100.0);
    EXPECT_EQ(share(carries, UINT64_MAX), 24.000000022351742);
    // A count above its base gathers more quotient bits than a double holds:
    // those past the round bit only say whether anything follows.
    EXPECT_EQ(share(UINT64_MAX, 1), 1.8446744073709552e21);
    EXPECT_EQ(share(UINT64_MAX, 3), 6.148914691236518e20);
    EXPECT_EQ(share(720575940379282, 1), 7.20575940379282e16);  // halfway, with zeros past the round bit
    // Halfway between two doubles whose lower one is odd: the even one above.
    EXPECT_EQ(share((std::uint64_t{1} << 53) + 3, std::uint64_t{25} << 55), 1.0 + 0x1p-51);
}

// Where long double has a 64-bit significand, dividing and multiplying in it and
// then rounding to double prints the same for every pair of 32-bit counts.
TEST(share, agrees_with_extended_precision_on_32_bit_counts)
{
    if constexpr (std::numeric_limits<long double>::digits < 64) {
        GTEST_SKIP() << "no 64-bit extended precision here";
    } else {
        std::mt19937_64 random(7);
        for (int i = 0; i < 200000; ++i) {
            std::uint64_t base = (random() >> 32) + 1;
            std::uint64_t count = random() % (base + 1);
            if (i % 2 == 0) {  // small bases, where halves are common
                base = random() % 2000 + 1;
                count = random() % (base + 1);
            }
            long double extended = static_cast<long double>(count) / static_cast<long double>(base) * 100.0L;
            ASSERT_EQ(shown(share(count, base)), shown(static_cast<double>(extended)))
                << count << " of " << base;
        }
    }
}

// The JSON printer driven by its events alone, so that a name can hold any
// bytes, a count any value, and the document can outgrow the printer's
// buffer. What it writes is compared whole, after the document's head.
struct printed {
    std::string head, rest, err;
};

// The document of a run of EVENTS, its end by run_done (with no families)
// unless ENDS says that the events end it themselves; REST holds what follows
// the head, and for a run that ends well only the entries' lines.
printed printed_by_json(const std::function<void(printer_t &)> &events, bool ends = false)
{
    printer_t printer{nullptr, {nullptr, [](void *) {}}};
    for (const output_format &format : output_formats())
        if (std::string_view(format.name) == "json")
            printer = format.make();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    printer.format->run_started(printer, 0);
    events(printer);
    if (!ends)
        printer.format->run_done(printer, {{}, 0, 0, 0.0, nullptr, 0, false});
    host_flush();
    std::string out = testing::internal::GetCapturedStdout();
    printed result;
    result.err = testing::internal::GetCapturedStderr();
    std::size_t files = out.find("\"files\":[");
    if (files != std::string::npos) {
        result.head = out.substr(0, files + 9);
        result.rest = out.substr(files + 9);
    }
    const std::string done_end = "\n],\n\"status\":\"done\",\"partial\":false,\"evaluated\":0,\"skipped\":0,\n"
                                 "\"totals\":{\"code_lines\":0,\"comment_lines\":0,\"empty_lines\":0,\"code_chars\":0,"
                                 "\"comment_chars\":0,\"whitespace_chars\":0},\n\"families\":{},\n\"seconds\":0.000}\n";
    if (!ends) {
        EXPECT_TRUE(result.rest.ends_with(done_end))
            << result.rest.substr(result.rest.size() - std::min<std::size_t>(result.rest.size(), 300));
        if (result.rest.ends_with(done_end))
            result.rest.resize(result.rest.size() - done_end.size());
    }
    return result;
}

void skipped_entry(printer_t &printer, const char *name)
{
    printer.format->entry_done(printer, {name, entry_outcome_e::skipped, nullptr, nullptr});
}

const family_report c_family = {"C-family", "c-family", 1, {}};

// Without -v and -s, the dots of each entry are written out as it is done,
// so that a long run shows its progress as it goes, not all at its end.
TEST(text_printer, writes_the_dots_of_each_entry_out_at_once)
{
    printer_t printer = text_printer(false);
    const statistics_t stats{};
    testing::internal::CaptureStdout();
    printer.format->run_started(printer, 2);
    printer.format->entry_done(printer, {"a.c", entry_outcome_e::counted, &stats, &c_family});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Processing 2 file(s)...\n" + std::string(25, '.'));
    testing::internal::CaptureStdout();
    skipped_entry(printer, "b.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(25, '.'));
}

std::string hex_of(std::string_view bytes)
{
    std::string hex;
    for (unsigned char byte : bytes)
        hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 0xF];
    return hex;
}

struct json_name_case {
    const char *bytes;
    const char *shown;  // in the JSON string
    bool valid;
    const char *what;
};

// Each row a name of its own, so that a byte is seen at the end of a name as
// well as inside an eight-byte word that is copied at once.
TEST(json_printer, escapes_and_replaces_every_byte_it_must)
{
    const json_name_case cases[] = {
        {"\b", "\\b", true, "backspace"},
        {"\f", "\\f", true, "form feed"},
        {"\t\n\r", "\\t\\n\\r", true, "tab, line feed, carriage return"},
        {"\x01", "\\u0001", true, "the first control after NUL"},
        {"\x1f", "\\u001f", true, "the last control below the space"},
        {" ", " ", true, "the space, the first byte that stands for itself"},
        {"~", "~", true, "the last byte that stands for itself"},
        {"a~", "a~", true, "the same after another"},
        {"\x7f", "\\u007f", true, "DEL"},
        {"\"\\", "\\\"\\\\", true, "the quote and the backslash"},
        {"abcdefg\"", "abcdefg\\\"", true, "a quote ending an eight-byte word"},
        {"\\bcdefgh", "\\\\bcdefgh", true, "a backslash starting one"},
        {"abcdefghijklmno\x01", "abcdefghijklmno\\u0001", true, "a control ending the second word"},
        {"abcdefghijklmno\x7f", "abcdefghijklmno\\u007f", true, "DEL ending the second word"},
        {"abcdefg~abcdefg~", "abcdefg~abcdefg~", true, "two plain words"},
        {"\xe1\x7f", "\xef\xbf\xbd\\u007f", false, "a second byte below the range after E1"},
        {"\xe1\xbf\xbf", "\xe1\xbf\xbf", true, "the highest second byte after E1"},
        {"\xe1\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false, "a second byte above the range after E1"},
        {"\xf1\x7f", "\xef\xbf\xbd\\u007f", false, "a second byte below the range after F1"},
        {"\xf1\xbf\x80\x80", "\xf1\xbf\x80\x80", true, "the highest second byte after F1"},
        {"\xf1\xc0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false,
         "a second byte above the range after F1"},
        {"\xf1\x80\xbf\xbf", "\xf1\x80\xbf\xbf", true, "the highest following bytes after F1"},
        {"\xf1\x80\xc0", "\xef\xbf\xbd\xef\xbf\xbd", false, "a third byte above the range after F1"},
    };
    for (const json_name_case &c : cases) {
        printed json = printed_by_json([&](printer_t &printer) { skipped_entry(printer, c.bytes); });
        std::string expected = std::string("\n{\"name\":\"") + c.shown + "\"";
        if (!c.valid)
            expected += ",\"name_bytes\":\"" + hex_of(c.bytes) + "\"";
        expected += ",\"skipped\":true}";
        EXPECT_EQ(json.rest, expected) << c.what;
    }
}

// Counts print whole up to the largest a 64-bit count can be.
TEST(json_printer, prints_the_largest_counts_whole)
{
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const statistics_t stats = {most, most - 1, 1, 0, most, 10000000000000000000u};
    printed json = printed_by_json([&](printer_t &printer) {
        printer.format->entry_done(printer, {"a.c", entry_outcome_e::counted, &stats, &c_family});
    });
    EXPECT_EQ(json.rest, "\n{\"name\":\"a.c\",\"family\":\"c-family\",\"code_lines\":18446744073709551615,"
                         "\"comment_lines\":18446744073709551614,\"empty_lines\":1,\"code_chars\":0,"
                         "\"comment_chars\":18446744073709551615,\"whitespace_chars\":10000000000000000000}");
}

// A document far larger than the printer's buffer comes out whole and in
// order, and so does a name that alone is larger than the buffer (each of
// its bytes written as six).
TEST(json_printer, outgrows_its_buffer_without_losing_a_byte)
{
    std::string expected;
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back("./some/directory/file_" + std::to_string(i) + ".txt");
    const std::string long_name(200000, '\x01');
    std::string long_shown;
    for (int i = 0; i < 200000; ++i)
        long_shown += "\\u0001";
    printed json = printed_by_json([&](printer_t &printer) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            skipped_entry(printer, names[i].c_str());
            if (i == 2500)
                skipped_entry(printer, long_name.c_str());
        }
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
        expected += (i == 0 ? "\n{\"name\":\"" : ",\n{\"name\":\"") + names[i] + "\",\"skipped\":true}";
        if (i == 2500)
            expected += ",\n{\"name\":\"" + long_shown + "\",\"skipped\":true}";
    }
    EXPECT_EQ(json.rest.size(), expected.size());
    EXPECT_TRUE(json.rest == expected);
}

// A failed run's error: its reason is the system's text for any error but 0,
// and a fatal error made without one has none.
TEST(json_printer, ends_a_failed_run_with_its_error)
{
    printed json = printed_by_json([](printer_t &printer) {
        printer.format->fatal(printer, {fatal_e::open_failed, "a\x01.c", 0, 1});
    }, true);
    EXPECT_EQ(json.rest, std::string("\n],\n\"status\":\"failed\",\"error\":{"
                                     "\"message\":\"Can't open file (a\\u0001.c).\","
                                     "\"file\":\"a\\u0001.c\",\"reason\":\"") +
                             host_error_text(1) + "\"}}\n");
    EXPECT_EQ(json.err, "brevimar: Fatal error: Can't open file (a?.c).\n");
    json = printed_by_json([](printer_t &printer) { printer.format->fatal(printer, {fatal_e::read_failed}); }, true);
    EXPECT_EQ(json.rest, "\n],\n\"status\":\"failed\",\"error\":{\"message\":\"Error reading file.\"}}\n");
}

} // namespace
