// A second scanner, written step for step and byte for byte in the plainest
// way, over bytes in memory read in the same blocks. The real scanner must give
// the same counts for every input; tests and the fuzzer compare the two.
#pragma once

#include <ostream>
#include <string>

#include "scanner/scanner.h"

statistics_t reference_scan(const std::string &bytes, const comment_t *comments);

// The counters as a test failure shows them: lines code/comment/empty, then
// characters code/comment/whitespace.
std::ostream &operator<<(std::ostream &out, const statistics_t &stats);
