// The list of the scan's variants and the choice among them. Which variants a
// build holds is decided when it is built (BREVIMAR_BUILD_HAS_*, set by the
// build for the target processor); which one runs is decided when the program
// runs, by asking the processor. A new variant is one entry here and one file
// for its classification.

#include "scanner/scanner.h"

#include "scanner/variants.h"

namespace scan_words {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}
#if defined(BREVIMAR_BUILD_HAS_AVX2)
namespace scan_avx2 {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}
#endif
#if defined(BREVIMAR_BUILD_HAS_SSE2)
namespace scan_sse2 {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}
#endif
#if defined(BREVIMAR_BUILD_HAS_NEON)
namespace scan_neon {
scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats);
}
#endif

namespace {

bool always()
{
    return true;
}

#if defined(BREVIMAR_BUILD_HAS_AVX2)
bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
#endif

} // namespace

const scan_variant scan_variants[] = {
#if defined(BREVIMAR_BUILD_HAS_AVX2)
    {"avx2", scan_avx2::parse_file, has_avx2},
#endif
#if defined(BREVIMAR_BUILD_HAS_SSE2)
    {"sse2", scan_sse2::parse_file, always},
#endif
#if defined(BREVIMAR_BUILD_HAS_NEON)
    {"neon", scan_neon::parse_file, always},
#endif
    {"words", scan_words::parse_file, always},
    {nullptr, nullptr, nullptr},
};

scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats)
{
    static const scan_function scan = [] {
        const scan_variant *variant = scan_variants;
        while (!variant->supported())
            ++variant;
        return variant->parse_file;
    }();
    return scan(scanner, fd, stats);
}
