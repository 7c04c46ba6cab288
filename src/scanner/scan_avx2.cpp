// The scan with AVX2, POPCNT and BMI; built with them enabled, and run only
// where the processor has them (asked in processor_x86.cpp, which is built
// without them).
#define SCAN_NAMESPACE scan_avx2
#include "scanner/classify_avx2.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

bool processor_has_avx2();

extern const scan_variant scan_variant_avx2{"avx2", scan_avx2::parse_file, processor_has_avx2};
