// The scan with NEON, which every aarch64 processor has.
#define SCAN_NAMESPACE scan_neon
#include "scanner/classify_neon.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

extern const scan_variant scan_variant_neon{"neon", scan_neon::parse_file, scan_always_supported};
