// The scan with SSE2, which every x86-64 processor has.
#define SCAN_NAMESPACE scan_sse2
#include "scanner/classify_sse2.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

extern const scan_variant scan_variant_sse2{"sse2", scan_sse2::parse_file, scan_always_supported};
