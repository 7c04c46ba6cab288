// The scan in 64-bit word arithmetic, for every processor.
#define SCAN_NAMESPACE scan_words
#include "scanner/classify_words.h"
#include "scanner/scan_steps.inc"
