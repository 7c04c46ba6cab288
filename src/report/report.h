// The report: one statistics block, three rows that set each kind of character
// beside the matching kind of line with counts and shares, a rule and the totals.
//
// Promises: every share prints as the double nearest to the exact value of
// 100 x count / base would, for any pair of 64-bit counts.
#pragma once

#include <cstdint>

#include "statistics.h"

// Prints the block for STATS to standard output.
void show_stats(const statistics_t &stats);

// The double nearest to 100 x COUNT / BASE (ties to even); BASE is not 0.
double share(std::uint64_t count, std::uint64_t base);
