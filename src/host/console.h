// The process as the console sees it: its start, its clock, what it writes to
// standard output and error, and its exit.
//
// Promises: standard output gets exactly what the program prints, buffered
// as C stdio buffers it (by line on a terminal, in blocks otherwise), and a
// standard output that the parent left non-blocking is waited on until it
// takes every byte; every exit checks that it was written, and a failed write
// ends the run with a message on standard error and status 1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Checks the arguments of a printf-style function against its format, as the
// C library that formats them reads it: mingw-w64's own printf follows the C
// standard, not the Microsoft runtime's that GCC takes "printf" for there.
#if defined(__MINGW32__)
#define BREVIMAR_PRINTF(format_at, first_at) __attribute__((format(gnu_printf, format_at, first_at)))
#else
#define BREVIMAR_PRINTF(format_at, first_at) __attribute__((format(printf, format_at, first_at)))
#endif

// Makes sure the standard descriptors are open (on the null device where one
// was closed), so that a scanned file never takes one of their numbers, and
// installs the allocation failure handler: a message on the error output and
// exit status 255. A standard output that was closed counts as one that
// cannot be written.
void host_start();

// The value of the environment variable NAME (on Windows in UTF-8), or
// false when it is not set or empty.
bool host_environment(const char *name, std::string &value);

// A reading of the monotonic clock, and the seconds since an earlier one.
struct host_time_t {
    std::int64_t nanoseconds;
};
host_time_t host_now();
double host_seconds_since(host_time_t start);

// Console output to standard output. A failed write is remembered, and
// host_exit reports it.
void host_printf(const char *format, ...) BREVIMAR_PRINTF(1, 2);
void host_vprintf(const char *format, std::va_list arguments) BREVIMAR_PRINTF(1, 0);
void host_putchar(int c);
void host_flush();
// LENGTH bytes as they are, for a printer that makes its text itself: no
// formatting of a text that may be large.
void host_write(const char *bytes, std::size_t length);

// Whether standard output is a terminal (a console on Windows).
bool host_output_is_terminal();

// NAME as it is shown on standard output: byte for byte on a pipe or a file;
// on a terminal, made in ROOM, with "?" for every control character (the
// bytes 0x00 to 0x1F and 0x7F, and U+0080 to U+009F), every bidirectional
// control (U+202A to U+202E, U+2066 to U+2069) and every byte that is not part
// of well-formed UTF-8, so that a file's name cannot retitle, clear, rewrite
// or reorder the screen.
const char *host_shown_name(const char *name, std::string &room);

// A line on standard error, after "brevimar: ", that says why something failed
// or found nothing; control characters in it are shown as "?" always, so that
// each notice stays one line and no name acts on a terminal. Standard output is
// flushed first, so that on a terminal the line stands after what the run
// printed before it.
void host_notice(const char *format, ...) BREVIMAR_PRINTF(1, 2);

// Ends the process with STATUS once the pool's threads are stopped and standard
// output is flushed. If anything could not be written (standard output closed
// at start or a full disk among them), it says why on the error output and
// exits with 1. A write that fails because the reader has gone (a broken pipe)
// ends the run at once, in the same way.
[[noreturn]] void host_exit(int status);
