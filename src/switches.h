// The switches "-r", "-s" and "-v": 0 off, anything else on. The argument walk
// sets them; the file collection reads "-r" at every specification, the run
// loop the other two.
#pragma once

extern int recurse_subdirs;
extern int show_single_file_stats;
extern int verbose;
