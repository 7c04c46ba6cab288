// The scan with NEON, which every aarch64 processor has.
#define SCAN_NAMESPACE scan_neon
#include "scanner/classify_neon.h"
#include "scanner/scan_steps.inc"
