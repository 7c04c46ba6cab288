// The POSIX layer that stands in for the DOS runtime: directory search in the
// findfirst/findnext manner, raw file reads, the run's clock, checked console
// output, response-file arguments and the process's exit. It is the only part of
// brevimar that talks to the operating system.
//
// Promises: a search lists what the DOS contract lists (attribute masks, hidden
// entries, one entry for a name without wildcards) and never fails loudly; a read
// returns fewer bytes than asked only at the end of the file; every exit checks
// that standard output was written.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned attribute_read_only = 0x01;
constexpr unsigned attribute_hidden = 0x02;
constexpr unsigned attribute_system = 0x04;
constexpr unsigned attribute_directory = 0x10;
constexpr unsigned attribute_archive = 0x20;

// A search record owned by the caller. Searches nest: each record holds its own
// open directory, released when the search runs out or the record goes away.
struct find_t {
    find_t() = default;
    find_t(const find_t &) = delete;
    find_t &operator=(const find_t &) = delete;
    ~find_t();

    void *dir = nullptr;       // the open directory listing (DIR *)
    std::string pattern;       // the last component of the searched path
    unsigned mask = 0;
    unsigned attributes = 0;   // of the entry found last
    const char *name = nullptr;  // of the entry found last, valid until the next call
};

// Searches for PATH, whose last component may hold "*" and "?"; "/" is its only
// separator. MASK says what to list: regular files (after following links) for
// the file bits, hidden entries for the hidden bit, real directories for the
// directory bit. Returns 0 when an entry was found (its name and attributes are in
// RECORD), non-zero when nothing matched or the search failed.
int host_findfirst(const char *path, find_t &record, unsigned mask);
int host_findnext(find_t &record);

// True when "*" or "?" occurs in TEXT.
bool host_has_wildcards(const char *text);
// Whether NAME matches PATTERN: "*" any run of bytes, "?" one byte, every other
// byte itself.
bool host_wildcard_match(const char *pattern, const char *name);

// Opens PATH for reading raw bytes; returns a descriptor or -1.
int host_open(const char *path);
// Reads up to COUNT bytes, fewer only at the end of the file; retries when a
// signal interrupts the call. Returns the number read or -1 on a failure.
std::int64_t host_read(int fd, void *buffer, std::size_t count);
void host_close(int fd);

// The number of processors this process may run on (at least 1).
unsigned host_processor_count();

// A reading of the monotonic clock, and the seconds since an earlier one.
struct host_time_t {
    std::int64_t nanoseconds;
};
host_time_t host_now();
double host_seconds_since(host_time_t start);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where one was
// closed), so that a scanned file never gets descriptor 0, and installs the
// allocation failure handler: a message on the error output and exit status 255.
void host_start();

// The command line with every "@file" and "@-" argument replaced by the
// arguments that it holds.
std::vector<std::string> host_arguments(int argc, char **argv);

// Console output to standard output. A failed write is remembered, and
// host_exit reports it.
void host_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void host_vprintf(const char *format, std::va_list arguments)
    __attribute__((format(printf, 1, 0)));
void host_putchar(int c);
void host_flush();

// Ends the process with STATUS once standard output is flushed. If anything
// could not be written, it says why on the error output and exits with 1.
[[noreturn]] void host_exit(int status);
