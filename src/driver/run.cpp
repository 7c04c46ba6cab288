// The run loop: every entry of the list in list order, handed to the printer
// as it starts and once its result is in, then the totals and the elapsed
// time. The entries are evaluated by the run's threads side by side
// (schedule.h); the printer gets exactly the events that one thread alone
// would give it, and prints them in its format.

#include <vector>

#include "driver/driver.h"
#include "driver/schedule.h"

namespace {

// The counts that the run adds up as the results come in: its totals, and
// each family's of the language table, in table order.
struct run_counts {
    statistics_t totals{};
    std::uint64_t skipped = 0;
    std::vector<family_report> families;
};

std::vector<family_report> language_families()
{
    std::vector<family_report> families;
    for (std::size_t family = 0; const char *name = family_name(family); ++family)
        families.push_back({name, family_id(family), 0, {}});
    return families;
}

// Hands the printer one entry's result, or ends the run with its failure.
void entry_done(printer_t &printer, run_counts &run, const file_entry &entry, const entry_result &result)
{
    switch (result.outcome) {
    case entry_outcome::skipped:
        ++run.skipped;
        printer.format->entry_done(printer, {entry.name, entry_outcome_e::skipped, nullptr, nullptr});
        return;
    case entry_outcome::open_failed:
        fatal_error(printer, {fatal_e::open_failed, entry.name}, result.error);
    case entry_outcome::scanned:
        break;
    }
    switch (result.scan) {
    case scan_result_e::done: {
        family_report &family = run.families[result.family];
        run.totals += result.stats;
        ++family.files;
        family.totals += result.stats;
        printer.format->entry_done(printer, {entry.name, entry_outcome_e::counted, &result.stats, &family});
        return;
    }
    case scan_result_e::invalid_descriptor:
        fatal_error(printer, {fatal_e::invalid_descriptor});
    case scan_result_e::read_failed:
        fatal_error(printer, {fatal_e::read_failed, entry.name}, result.error);
    case scan_result_e::cancelled:  // only while the run is ending, so never printed
        fatal_error(printer, {fatal_e::read_failed});
    }
}

} // namespace

void run_files(file_list &list, printer_t &printer, host_time_t start, bool partial)
{
    schedule_t schedule;
    if (!start_schedule(schedule, list))
        fatal_error(printer, {fatal_e::no_memory, nullptr, READ_BUFFER_SIZE});

    const printer_format &print = *printer.format;
    run_counts run;
    run.families = language_families();
    print.run_started(printer, list.count);
    std::uint64_t position = 0;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next, ++position) {
        print.entry_started(printer, entry->name);
        entry_done(printer, run, *entry, result_at(schedule, position));
    }
    finish_schedule(schedule);

    std::uint64_t evaluated = list.count - run.skipped;
    remove_all_files(list);
    print.run_done(printer, {run.totals, evaluated, run.skipped, host_seconds_since(start), run.families.data(),
                             run.families.size(), partial});
}

void fatal_error(printer_t &printer, const fatal_report &fatal, int error)
{
    fatal_report told = fatal;
    told.error = error;
    printer.format->fatal(printer, told);
    if (fatal.name != nullptr)
        host_notice("%s: %s\n", fatal.name, host_error_text(error));
    host_exit(1);
}
