// Private to the scanner and to what tests and measures it: the variants of
// the scan, one for each instruction set the build holds. Every variant gives
// the same counts; parse_file runs the first in the list that the processor
// supports.
#pragma once

#include "scanner/scanner.h"

using scan_function = scan_result_e (*)(scanner_t &, int, statistics_t &);

struct scan_variant {
    const char *name;  // null in the entry that closes the list
    scan_function parse_file;
    bool (*supported)();  // whether this processor runs it
};

// Fastest first, closed by an entry of nulls.
extern const scan_variant scan_variants[];
