// The six counters that the scanner fills for one file or a whole run, and that
// the report prints. For one file the three character counters add up to its size
// in bytes and the three line counters to its number of line feeds.
#pragma once

#include <cstdint>

struct statistics_t {
    std::uint64_t code_lines;
    std::uint64_t comment_lines;
    std::uint64_t empty_lines;
    std::uint64_t code_chars;
    std::uint64_t comment_chars;
    std::uint64_t whitespace_chars;

    bool operator==(const statistics_t &) const = default;
};

// Adds each counter of MORE into the same counter of TOTALS.
inline statistics_t &operator+=(statistics_t &totals, const statistics_t &more)
{
    totals.code_lines += more.code_lines;
    totals.comment_lines += more.comment_lines;
    totals.empty_lines += more.empty_lines;
    totals.code_chars += more.code_chars;
    totals.comment_chars += more.comment_chars;
    totals.whitespace_chars += more.whitespace_chars;
    return totals;
}
