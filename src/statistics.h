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
};
