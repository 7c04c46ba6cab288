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
// Set only by tests: the variant taken for one that this processor cannot run.
const char *refused_variant = nullptr;

bool runs_here(const scan_variant &variant)
{
    return (refused_variant == nullptr || std::strcmp(variant.name, refused_variant) != 0) && variant.supported();
}

} // namespace

void scan_refuse_variant(const char *name)
{
    refused_variant = name;
}

scan_choice_e choose_scan(const char *name)
{
    for (const scan_variant *const *variant = scan_variants; *variant != nullptr; ++variant) {
        if (std::strcmp((*variant)->name, name) != 0)
            continue;
        if (!runs_here(**variant))
            return scan_choice_e::unsupported;
        chosen_variant = *variant;
        return scan_choice_e::chosen;
    }
    return scan_choice_e::unknown;
}

const char *scan_variant_name(std::size_t index, bool &runs)
{
    for (const scan_variant *const *variant = scan_variants; *variant != nullptr; ++variant) {
        if (index-- == 0) {
            runs = runs_here(**variant);
            return (*variant)->name;
        }
    }
    runs = false;
    return nullptr;
}

const scan_variant &scan_to_run()
{
    if (chosen_variant != nullptr)
        return *chosen_variant;
    const scan_variant *const *variant = scan_variants;
    while (!runs_here(**variant))
        ++variant;
    return **variant;
}

scan_result_e parse_file(scanner_t &scanner, host_file &file, statistics_t &stats)
{
    static const scan_function scan = scan_to_run().parse_file;
    return scan(scanner, file, stats);
}
