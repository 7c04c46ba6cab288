// Compiles the scan steps into namespace scan_baseline, which must be named before the include.
#define SCAN_NAMESPACE scan_baseline
#include "scanner/scan_steps.h"
