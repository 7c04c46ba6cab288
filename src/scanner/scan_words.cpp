// The scan in 64-bit word arithmetic, for every processor.
#define SCAN_NAMESPACE scan_words
#include "scanner/classify_words.h"
#include "scanner/scan_steps.h"
#include "scanner/variants.h"

extern const scan_variant scan_variant_words{"words", scan_words::parse_file, scan_always_supported};
