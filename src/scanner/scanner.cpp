#include "scanner/scanner.h"

#include "scanner/variants.h"

bool scan_avx2_supported()
{
#if defined(BREVIMAR_AVX2_VARIANT)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#else
    return false;
#endif
}

scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats)
{
    using scan_function = scan_result_e (*)(scanner_t &, int, statistics_t &);
    static const scan_function scan = [] {
#if defined(BREVIMAR_AVX2_VARIANT)
        if (scan_avx2_supported())
            return static_cast<scan_function>(scan_avx2::parse_file);
#endif
        return static_cast<scan_function>(scan_baseline::parse_file);
    }();
    return scan(scanner, fd, stats);
}
