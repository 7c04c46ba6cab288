// The text: the banner, "Processing N file(s)...", the progress dots or a
// line (and with -s a block) for every entry, the count of evaluated files,
// the totals (and with --by-family a block for each family that had files)
// and the elapsed time, with no line feed after it but on a terminal; and a
// fatal error as "Fatal error: " and its message. Beside the run: the usage
// text, the help of --help and the version of --version.

#include <cinttypes>
#include <string>

#include "host/console.h"
#include "report/report.h"
#include "switches.h"

namespace {

constexpr const char banner[] =
    "brevimar version " BREVIMAR_VERSION "\n"
    "Copyright (C) 2026 the brevimar developers. Counts code, comments and whitespace.\n"
    "\n";

constexpr const char usage[] =
    "Usage: brevimar [-switches] files\n"
    "Where:\n"
    "switches can be any one of the following\n"
    "    -?, -h   shows this help screen\n"
    "    -r       recurse subdirectories, -r must be specified before any wildcard\n"
    "             string, you must enclose your wildcard strings in '\"' characters\n"
    "    -s       show statistics for every evaluated file\n"
    "    -v       verbose mode, list every file that is evaluated\n";

// What --help prints after the usage text: the first lines, a line for each
// output format, and the rest.
constexpr const char long_options[] =
    "Long options, each a whole argument, wherever it stands:\n"
    "    --help             shows this help and the long options\n"
    "    --version          shows the version and the licence\n";
constexpr const char more_long_options[] =
    "    --by-family        adds a totals block for each language family\n"
    "    --exclude=PATTERN  leaves out each file and folder found whose name PATTERN\n"
    "                       matches (names given whole are kept); may be repeated\n"
    "    --                 ends the options and switches: each argument after it\n"
    "                       is a file\n"
    "With -r, a folder given by name is searched as \"FOLDER/*\" is.\n";

constexpr const char version[] =
    "brevimar " BREVIMAR_VERSION "\n"
    "Copyright (C) 2026 the brevimar developers, under the MIT licence; no warranty.\n";

constexpr std::uint64_t progress_width = 50;

// What the text keeps for the run. After the k-th of n entries, floor(50 k /
// n) dots stand in all: the progress adds 50 for every entry and gives a dot
// for every n it reaches, without a division for every entry.
struct text_state {
    std::uint64_t entries = 0;
    std::uint64_t progress = 0;  // 50 for every entry done, less n for every dot printed
    std::string shown;           // room for a name as a terminal shows it
    bool by_family = false;      // a block for each family after the totals
};

text_state &state_of(printer_t &printer)
{
    return *static_cast<text_state *>(printer.state.get());
}

void print_banner(printer_t &)
{
    host_printf("%s", banner);
}

void run_started(printer_t &printer, std::uint64_t entries)
{
    state_of(printer).entries = entries;
    host_printf("Processing %" PRIu64 " file(s)...\n", entries);
}

void entry_started(printer_t &printer, const char *name)
{
    if (verbose != 0 || show_single_file_stats != 0)
        host_printf("%s ...", host_shown_name(name, state_of(printer).shown));
}

// With -s, a counted entry's block; with -v, its result on the entry's line;
// without either, its share of the dots. Each test is of a flag alone: this
// runs for every entry.
void entry_done(printer_t &printer, const entry_report &entry)
{
    bool skipped = entry.outcome == entry_outcome_e::skipped;
    if (show_single_file_stats != 0 && !skipped) {
        show_stats(*entry.stats);
    } else if (verbose != 0) {
        host_printf(skipped ? " SKIPPED (unrecognized file type).\n" : " OK\n");
    } else if (show_single_file_stats == 0) {
        text_state &state = state_of(printer);
        state.progress += progress_width;
        for (; state.progress >= state.entries; state.progress -= state.entries)
            host_putchar('.');
        host_flush();
    }
}

// The families' blocks stand only where the totals' block does: with -s and
// one file, that file's block is its family's too.
void run_done(printer_t &printer, const run_report &run)
{
    if (verbose != 0)
        host_printf("-------------------------\n");
    host_printf("%6" PRIu64 " file(s) evaluated.\n", run.evaluated);
    if (run.evaluated > 1 || show_single_file_stats == 0) {
        host_printf("\nTotals:");
        show_stats(run.totals);
        for (std::size_t i = 0; state_of(printer).by_family && i < run.family_count; ++i) {
            const family_report &family = run.families[i];
            if (family.files == 0)
                continue;
            host_printf("%s, %" PRIu64 " file(s):", family.name, family.files);
            show_stats(family.totals);
        }
    }
    host_printf("Elapsed time: %4.2f s", run.seconds);
    // On a terminal the shell's prompt then starts on a line of its own; a
    // pipe or a file gets the text as it always was, ending in "s".
    if (host_output_is_terminal())
        host_putchar('\n');
}

// The one message without a line feed is the one of no memory: the output
// ends at its parenthesis.
void fatal(printer_t &printer, const fatal_report &fatal)
{
    const char *name = fatal.name != nullptr ? host_shown_name(fatal.name, state_of(printer).shown) : nullptr;
    host_printf("Fatal error: %s%s", fatal_message(fatal, name).c_str(), fatal.what == fatal_e::no_memory ? "" : "\n");
}

constexpr printer_format text_format = {print_banner, run_started, entry_started, entry_done, run_done, fatal};

} // namespace

printer_t text_printer(bool by_family)
{
    auto *state = new text_state;
    state->by_family = by_family;
    return {&text_format, {state, [](void *state) { delete static_cast<text_state *>(state); }}};
}

void show_usage()
{
    host_printf("%s", usage);
}

void show_help()
{
    host_printf("%s%s", usage, long_options);
    for (const output_format &format : output_formats())
        host_printf("    --%-17s%s\n", format.name, format.help);
    host_printf("%s", more_long_options);
}

void show_version()
{
    host_printf("%s", version);
}
