// The run loop: every entry of the list in list order, its progress, its line
// or block, the count of evaluated files, the totals and the elapsed time. The
// entries are evaluated by the run's threads side by side (schedule.h); what
// is printed is byte for byte what one thread alone would print.

#include <cinttypes>
#include <string>

#include "driver/driver.h"
#include "driver/schedule.h"
#include "report/report.h"

namespace {

constexpr std::uint64_t progress_width = 50;

// What the printer keeps for the whole run. After the k-th of n entries,
// floor(50 k / n) dots stand in all: the progress adds 50 for every entry and
// gives a dot for every n it reaches, without a division for every entry.
struct run_state {
    const file_list &list;
    statistics_t totals{};
    std::uint64_t skipped = 0;
    std::uint64_t progress = 0;  // 50 for every entry done, less n for every dot printed
    std::string shown{};         // room for a name as a terminal shows it
};

void report_start(run_state &run, const file_entry &entry)
{
    if (verbose != 0 || show_single_file_stats != 0)
        host_printf("%s ...", host_shown_name(entry.name, run.shown));
}

// What a scanned file prints after its name; a failure ends the run.
void report_scan(run_state &run, const file_entry &entry, const entry_result &result)
{
    switch (result.scan) {
    case scan_result_e::done:
        run.totals += result.stats;
        if (show_single_file_stats != 0)
            show_stats(result.stats);
        else
            sys_verbosef(" OK\n");
        return;
    case scan_result_e::invalid_descriptor:
        sys_errorf("Invalid file descriptor.\n");
    case scan_result_e::read_failed:
        sys_file_errorf(entry.name, result.error, "Error reading file.\n");
    case scan_result_e::cancelled:  // only while the run is ending, so never printed
        sys_errorf("Error reading file.\n");
    }
}

// Everything one entry prints after its name; a failure ends the run.
void report_result(run_state &run, const file_entry &entry, const entry_result &result)
{
    switch (result.outcome) {
    case entry_outcome::skipped:
        sys_verbosef(" SKIPPED (unrecognized file type).\n");
        ++run.skipped;
        break;
    case entry_outcome::open_failed:
        sys_file_errorf(entry.name, result.error, "Can't open file (%s).\n", host_shown_name(entry.name, run.shown));
    case entry_outcome::scanned:
        report_scan(run, entry, result);
        break;
    }
    if (show_single_file_stats == 0 && verbose == 0) {
        run.progress += progress_width;
        for (; run.progress >= run.list.count; run.progress -= run.list.count)
            host_putchar('.');
        host_flush();
    }
}

} // namespace

void run_files(file_list &list, host_time_t start)
{
    schedule_t schedule;
    if (!start_schedule(schedule, list))
        sys_errorf("Can't get enough memory (%d)", static_cast<int>(READ_BUFFER_SIZE));

    run_state run{list};
    host_printf("Processing %" PRIu64 " file(s)...\n", list.count);
    std::uint64_t position = 0;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next, ++position) {
        report_start(run, *entry);
        report_result(run, *entry, result_at(schedule, position));
    }
    finish_schedule(schedule);

    sys_verbosef("-------------------------\n");
    std::uint64_t evaluated = list.count - run.skipped;
    host_printf("%6" PRIu64 " file(s) evaluated.\n", evaluated);
    if (evaluated > 1 || show_single_file_stats == 0) {
        host_printf("\nTotals:");
        show_stats(run.totals);
    }
    remove_all_files(list);
    host_printf("Elapsed time: %4.2f s", host_seconds_since(start));
}
