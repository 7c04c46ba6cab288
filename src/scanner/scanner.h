// The source scanner: the built-in table of language families, and the scan
// that sorts every byte of one open file into code, comment or whitespace and
// every line into a code, comment or empty line.
//
// Promises: each byte is consumed once, in file order; the character counters
// grow by the file's size in bytes and the line counters by its number of line
// feeds; the counts depend only on the file's bytes, never on how the system
// hands them over or on what an earlier scan left in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/filesystem.h"
#include "statistics.h"

constexpr std::int32_t READ_BUFFER_SIZE = 32768;

// One comment syntax. A null end marks a comment that runs to the end of its line.
struct comment_t {
    const char *start;
    const char *end;
};

// The comment list of the family that EXTENSION (the text after the last dot,
// without the dot) selects, closed by an entry of nulls; null when it selects
// none, and for a null extension.
const comment_t *get_allowed_comments(const char *extension);
// The table's index of the family that EXTENSION selects, from 0 in table
// order; no_family when it selects none, and for a null extension.
constexpr std::size_t no_family = ~std::size_t{0};
std::size_t family_of(const char *extension);
// The comment list of the table's FAMILY-th family, in table order from 0;
// null past the last (no_family included).
const comment_t *family_comments(std::size_t family);
// The extensions of the table's FAMILY-th family, closed by a null; null past
// the last.
const char *const *family_extensions(std::size_t family);
// The FAMILY-th family's name as the output shows it to people ("C-family",
// "Perl", "SQL", "Pascal"), and its id for scripts, the name in lower case;
// null past the last.
const char *family_name(std::size_t family);
const char *family_id(std::size_t family);

enum line_type_e { line_empty = 0, line_comment = 1, line_code = 2 };

// Everything a scan works with, owned by the caller: one per file scanned at a
// time. The buffer holds READ_BUFFER_SIZE bytes; read_buffer_len must be 0 when
// a scan starts, as every scan leaves it.
struct scanner_t {
    unsigned char *read_buffer;
    std::int32_t read_buffer_len;
    const comment_t *allowed_comments;
    int read_error;  // after a failed read: the system's error number
};

// How a scan ended. Only done means the file was counted to its end; the
// others stop the scan where it is, and the counts so far mean nothing.
enum class scan_result_e : std::uint8_t {
    done,
    invalid_descriptor,  // the descriptor was 0, which no scanned file gets
    read_failed,         // read_error says why
    cancelled,           // the run is stopping (host_stopping), checked at every refill
};

// Reads the open FILE to its end and adds its counts to STATS, with the scan
// that choose_scan chose, or else the fastest that the processor runs.
scan_result_e parse_file(scanner_t &scanner, host_file &file, statistics_t &stats);

// The variants of the scan, one for each instruction set the build holds
// (such as "avx512", "avx2", "sse2", "neon" and "words"): all give the same
// counts, only their speed differs. The program runs the fastest unless told
// otherwise, for tests and measurements.
enum class scan_choice_e : std::uint8_t {
    chosen,
    unknown,      // the build holds no variant of that name
    unsupported,  // this processor cannot run it
};
// Makes every scan from now on use the variant NAME, before the first scan
// (a later choice changes nothing).
scan_choice_e choose_scan(const char *name);
// The name of the INDEX-th variant that the build holds, fastest first, and
// whether this processor runs it; null past the last.
const char *scan_variant_name(std::size_t index, bool &runs_here);
