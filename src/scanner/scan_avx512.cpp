// The scan with AVX-512 BW, VL and VBMI, POPCNT and BMI; built with them
// enabled, and run only where the processor has them and the system saves the
// 512-bit registers (asked in processor_x86.cpp, which is built without them).
// VL is not needed by the classification, but clang 14 cannot compile the
// vectorised loops of the byte-wise steps for BW without it; every processor
// with VBMI has it.
#define SCAN_NAMESPACE scan_avx512
#include "scanner/classify_avx512.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

bool processor_has_avx512();

extern const scan_variant scan_variant_avx512{"avx512", scan_avx512::parse_file, processor_has_avx512};
