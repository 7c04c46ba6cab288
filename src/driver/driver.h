// The driver: the switch flags, the console message functions through which the
// program prints status text and fatal errors, and the run loop that evaluates
// the collected files.
//
// Promises: everything goes to standard output; a fatal error prints
// "Fatal error: " and its message and ends the process with status 1.
#pragma once

#include "files/files.h"
#include "host/console.h"
#include "switches.h"

// printf-style messages; none adds a line feed.
void sys_verbosef(const char *format, ...) BREVIMAR_PRINTF(1, 2);
void sys_warningf(const char *format, ...) BREVIMAR_PRINTF(1, 2);
[[noreturn]] void sys_errorf(const char *format, ...) BREVIMAR_PRINTF(1, 2);
// sys_errorf for a file that failed: after the message, "brevimar: NAME:
// REASON" on standard error says why, REASON the text of the system's ERROR.
[[noreturn]] void sys_file_errorf(const char *name, int error, const char *format, ...)
    BREVIMAR_PRINTF(3, 4);

// Evaluates every entry of LIST, which is not empty, and prints in list order
// the progress, the per-file lines or blocks, the count of evaluated files, the
// totals and the time since START; then releases the list. The run's threads
// evaluate side by side; the output is the same for any number of them.
void run_files(file_list &list, host_time_t start);
