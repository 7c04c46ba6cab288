// The report: the run's printer, and the only part of the program that writes
// to standard output. The run hands the printer what happens, in list order
// (the run starts with N entries, an entry starts, an entry is done, the run
// is done, a fatal error), and the printer writes it in its format; it knows
// nothing of how the entries were found or evaluated. Each format is one file
// of report/ that fills in a printer_format: the text (text.cpp), whose
// statistics block is report.cpp's, JSON (json.cpp) and CSV (csv.cpp).
//
// Promises: what a printer writes depends on the events alone, so it is the
// same for any number of threads; every share prints as the double nearest to
// the exact value of 100 x count / base would, for any pair of 64-bit counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "statistics.h"

// One language family of the run: its names, and what the run has counted
// of it so far.
struct family_report {
    const char *name;  // as people write it: "C-family"
    const char *id;    // for scripts, the name in lower case: "c-family"
    std::uint64_t files;
    statistics_t totals;
};

// What became of one entry.
enum class entry_outcome_e : std::uint8_t {
    skipped,  // its extension names no family: not opened
    counted,  // scanned to its end; STATS holds its counts
};
struct entry_report {
    const char *name;  // the stored name
    entry_outcome_e outcome;
    const statistics_t *stats;     // of a counted entry
    const family_report *family;  // of a counted entry: its family, this entry counted in
};

// The end of a run that evaluated every entry.
struct run_report {
    statistics_t totals;
    std::uint64_t evaluated;
    std::uint64_t skipped;
    double seconds;  // since the program started
    // The table's families in table order, those without files included.
    const family_report *families;
    std::size_t family_count;
    // The totals lack files that could not be reached (the exit status is 2).
    bool partial;
};

// Why the run ends before its end; every one ends the process with status 1.
enum class fatal_e : std::uint8_t {
    no_files,            // nothing was collected
    no_memory,           // the read buffer could not be had
    open_failed,         // NAME could not be opened
    read_failed,         // NAME, or a file of the run that is ending, could not be read
    invalid_descriptor,  // a file came with a descriptor that no scanned file gets
};
struct fatal_report {
    fatal_e what;
    const char *name = nullptr;  // the stored name of the file that failed, or null
    std::uint64_t bytes = 0;     // for no_memory: how much could not be had
    int error = 0;               // for a file that failed: the system's reason, or 0
};

struct printer_t;

// What one output format does at each event. ENTRY_STARTED and ENTRY_DONE
// are called for every entry, between the waits for its result, and must stay
// cheap.
struct printer_format {
    void (*banner)(printer_t &printer);
    void (*run_started)(printer_t &printer, std::uint64_t entries);
    void (*entry_started)(printer_t &printer, const char *name);
    void (*entry_done)(printer_t &printer, const entry_report &entry);
    void (*run_done)(printer_t &printer, const run_report &run);
    void (*fatal)(printer_t &printer, const fatal_report &fatal);
};

// A printer for one run: its format, and the record that the format keeps
// while the run goes on, which only the format's own file knows.
struct printer_t {
    const printer_format *format;
    std::unique_ptr<void, void (*)(void *)> state;
};

// The printer of the text, with a block for each family after the totals
// when BY_FAMILY is set.
printer_t text_printer(bool by_family);

// The formats that a long option of their name chooses instead of the text
// ("json" for --json), in the order that --help lists them: each with what
// --help says of it and the maker of its printer. A format is a file of its
// own that makes its printer, and a row of this table (formats.cpp).
struct output_format {
    const char *name;
    const char *help;
    printer_t (*make)();
};
std::span<const output_format> output_formats();

// Prints the usage text, the same in every format.
void show_usage();
// Prints the usage text and the long options, for --help.
void show_help();
// Prints the version and the licence, for --version.
void show_version();

// Prints the block for STATS to standard output.
void show_stats(const statistics_t &stats);

// The message of FATAL as the text prints it after "Fatal error: ", without
// a line feed, with NAME for the name of the file that could not be opened
// (the name as the output's destination takes it).
std::string fatal_message(const fatal_report &fatal, const char *name);

// The double nearest to 100 x COUNT / BASE (ties to even); BASE is not 0.
double share(std::uint64_t count, std::uint64_t base);
