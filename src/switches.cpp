/*
 * Gives the command-line switches their single definition, each starting as off.
 */
#include "switches.h"

int recurse_subdirs = 0;
int show_single_file_stats = 0;
int verbose = 0;
