/*
 * Formats the program's verbose, warning and fatal messages through the host's printf and holds
 * the switches' flags; a fatal message then ends the process with status 1.
 */
#include <cstdarg>

#include "driver/driver.h"
#include "host/filesystem.h"

int recurse_subdirs = 0;
int show_single_file_stats = 0;
// Stays 0 until the argument walk reaches -v, so messages sent before that are dropped.
int verbose = 0;

void sys_verbosef(const char *format, ...)
{
    if (verbose == 0)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
}

// No newline is added, so FORMAT must bring its own.
void sys_warningf(const char *format, ...)
{
    host_printf("Warning: ");
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
}

void sys_errorf(const char *format, ...)
{
    host_printf("Fatal error: ");
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
    host_exit(1);
}

void sys_file_errorf(const char *name, int error, const char *format, ...)
{
    host_printf("Fatal error: ");
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
    // ERROR came in by value, so the printing above cannot change the reason told.
    host_notice("%s: %s\n", name, host_error_text(error));
    host_exit(1);
}
