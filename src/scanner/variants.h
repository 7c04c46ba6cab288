// Private to the scanner and to what tests and measures it: the variants of
// the scan, one for each instruction set the build holds. Every variant gives
// the same counts; parse_file runs the first in the list that the processor
// supports.
//
// A variant is its own file, which compiles the shared steps (scan_steps.h)
// after its block classification (classify.h says what that provides) inside
// a namespace of its own and defines its record, scan_variant_NAME; the build
// lists the variants it holds, fastest first, with one line for each.
#pragma once

#include "scanner/scanner.h"

using scan_function = scan_result_e (*)(scanner_t &, host_file &, statistics_t &);

struct scan_variant {
    const char *name;
    scan_function parse_file;
    bool (*supported)();  // whether this processor runs it
};

// Fastest first, closed by a null pointer.
extern const scan_variant *const scan_variants[];

// For a variant that every processor it is built for runs.
bool scan_always_supported();

// The variant that parse_file runs from its first scan on: the one that
// choose_scan chose, or else the first in the list that the processor runs.
const scan_variant &scan_to_run();

// For tests only: from now on the variant NAME counts as one that this
// processor cannot run, for choose_scan, scan_variant_name and scan_to_run
// (null: none does). The variants' own supported() still answers truly.
void scan_refuse_variant(const char *name);
