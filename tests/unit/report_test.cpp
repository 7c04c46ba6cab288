// The statistics block, byte for byte, and the shares it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "host/console.h"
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

} // namespace
