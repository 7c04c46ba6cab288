// Private to the scanner and its tests: the scan compiled for each instruction
// set. Every variant gives the same counts; parse_file runs the fastest one that
// the processor has.
#pragma once

#include "scanner/scanner.h"

namespace scan_baseline {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}

#if defined(BREVIMAR_AVX2_VARIANT)
namespace scan_avx2 {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}
#endif

// Whether the processor runs the AVX2 variant.
bool scan_avx2_supported();
