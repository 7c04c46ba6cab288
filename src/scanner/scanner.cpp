// The choice among the variants of the scan: the one chosen by name before
// the first scan, or else the first in the build's list that the processor
// runs, asked once.

#include "scanner/scanner.h"

#include <cstring>

#include "scanner/variants.h"

// Made by the build: the records of the variants it holds, fastest first.
#include "scan_variant_list.h"

bool scan_always_supported()
{
    return true;
}

namespace {

// Set by choose_scan before the run's threads start, and only read after.
const scan_variant *chosen_variant = nullptr;

} // namespace

scan_choice_e choose_scan(const char *name)
{
    for (const scan_variant *const *variant = scan_variants; *variant != nullptr; ++variant) {
        if (std::strcmp((*variant)->name, name) != 0)
            continue;
        if (!(*variant)->supported())
            return scan_choice_e::unsupported;
        chosen_variant = *variant;
        return scan_choice_e::chosen;
    }
    return scan_choice_e::unknown;
}

const char *scan_variant_name(std::size_t index, bool &runs_here)
{
    for (const scan_variant *const *variant = scan_variants; *variant != nullptr; ++variant) {
        if (index-- == 0) {
            runs_here = (*variant)->supported();
            return (*variant)->name;
        }
    }
    runs_here = false;
    return nullptr;
}

scan_result_e parse_file(scanner_t &scanner, host_file &file, statistics_t &stats)
{
    static const scan_function scan = [] {
        if (chosen_variant != nullptr)
            return chosen_variant->parse_file;
        const scan_variant *const *variant = scan_variants;
        while (!(*variant)->supported())
            ++variant;
        return (*variant)->parse_file;
    }();
    return scan(scanner, file, stats);
}
