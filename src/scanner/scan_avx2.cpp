// Built with AVX2, POPCNT and BMI enabled; run only where the processor has them.
#define SCAN_NAMESPACE scan_avx2
#include "scanner/scan_steps.h"
