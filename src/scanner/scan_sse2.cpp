// The scan with SSE2, which every x86-64 processor has.
#define SCAN_NAMESPACE scan_sse2
#include "scanner/classify_sse2.h"
#include "scanner/scan_steps.inc"
