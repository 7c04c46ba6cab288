// The choice among the variants of the scan: the first in the build's list
// that the processor runs, asked once.

#include "scanner/scanner.h"

#include "scanner/variants.h"

// Made by the build: the records of the variants it holds, fastest first.
#include "scan_variant_list.h"

bool scan_always_supported()
{
    return true;
}

scan_result_e parse_file(scanner_t &scanner, host_file &file, statistics_t &stats)
{
    static const scan_function scan = [] {
        const scan_variant *const *variant = scan_variants;
        while (!(*variant)->supported())
            ++variant;
        return (*variant)->parse_file;
    }();
    return scan(scanner, file, stats);
}
