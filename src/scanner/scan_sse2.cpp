// The scan with SSE2, which every x86-64 processor has, and which 32-bit x86
// is built for with SSE2 enabled and runs where the processor has it (asked
// in processor_x86.cpp, which is built without it).
#define SCAN_NAMESPACE scan_sse2
#include "scanner/classify_sse2.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

#if defined(__x86_64__)
extern const scan_variant scan_variant_sse2{"sse2", scan_sse2::parse_file, scan_always_supported};
#else
bool processor_has_sse2();

extern const scan_variant scan_variant_sse2{"sse2", scan_sse2::parse_file, processor_has_sse2};
#endif
