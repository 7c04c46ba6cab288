// The scan with AVX2, POPCNT and BMI; built with them enabled, and run only
// where the processor has them.
#define SCAN_NAMESPACE scan_avx2
#include "scanner/classify_avx2.h"
#include "scanner/scan_steps.inc"
