// The run loop evaluates entries on the run's threads and prints them on the
// calling thread, in list order and byte for byte as one thread alone would:
// an evaluation only opens, scans and closes, and leaves its result in the
// entry; the printer takes the entries in order. Each entry is evaluated once,
// by whichever thread takes it first: the pool's threads take batches from the
// front of what is left, and the printer, when the entry it needs is being
// evaluated elsewhere, takes one further ahead itself instead of waiting, so
// no more threads are busy than there are workers.
//
// A failure at entry k ends the run at k: only what one thread would have
// printed up to and including k's fatal message appears, whatever the others
// had evaluated beyond it.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/driver.h"
#include "report/report.h"
#include "scanner/scanner.h"

namespace {

constexpr std::uint64_t progress_width = 50;
// How far past the entry it prints the printer looks for one to evaluate.
constexpr int printer_reach = 64;

// entry_evaluation::state. The printer marks an entry it waits for as watched,
// and only the evaluation of a watched entry wakes anyone: a wake touches a
// table of waiters that every thread shares, which for each of thousands of
// small files is where the threads would meet.
enum : std::uint8_t { entry_waiting, entry_taken, entry_watched, entry_done };

// entry_evaluation::outcome
enum : std::uint8_t {
    outcome_skipped,
    outcome_evaluated,
    outcome_open_failed,
    outcome_invalid_descriptor,
    outcome_read_failed,
    outcome_cancelled,
};

// What the printer keeps for the whole run. After the k-th of n entries,
// floor(50 k / n) dots stand in all: the progress adds 50 for every entry and
// gives a dot for every n it reaches, without a division for every entry.
struct run_state {
    file_list &list;
    statistics_t totals{};
    std::uint64_t skipped = 0;
    std::uint64_t progress = 0;  // 50 for every entry done, less n for every dot printed
};

// What the evaluating threads share: one read buffer for each worker, made
// when the worker first needs it, and the front of the entries not yet handed
// out.
struct evaluation_state {
    std::vector<unsigned char *> buffers;
    std::mutex lock;
    file_entry *unhanded;
    std::uint64_t batch;
    std::vector<host_task> tasks;
    std::atomic<std::uint64_t> tasks_left{0};
};

// The extension is the text after the last dot anywhere in the stored path, the
// directory part included.
const char *extension_of(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

// Everything about one entry that needs no output: the open, the scan and the
// close of a file of the family whose comments are COMMENTS.
void evaluate_entry(file_entry &entry, const comment_t *comments, unsigned char *buffer)
{
    entry_evaluation &result = entry.evaluation;
    scanner_t scanner{buffer, 0, comments, 0};
    if (scanner.allowed_comments == nullptr) {
        result.outcome = outcome_skipped;
        return;
    }
    int fd = host_open(entry_path(entry));
    if (fd < 0) {
        result.outcome = outcome_open_failed;
        result.error = host_last_error();
        return;
    }
    scan_result_e ended = parse_file(scanner, fd, result.stats);
    host_close(fd);
    switch (ended) {
    case scan_done:
        result.outcome = outcome_evaluated;
        break;
    case scan_invalid_descriptor:
        result.outcome = outcome_invalid_descriptor;
        break;
    case scan_read_failed:
        result.outcome = outcome_read_failed;
        result.error = scanner.read_error;
        break;
    case scan_cancelled:
        result.outcome = outcome_cancelled;
        break;
    }
}

// Takes ENTRY for the calling thread to evaluate; false when another took it.
bool claim(file_entry &entry)
{
    std::uint8_t waiting = entry_waiting;
    return entry.evaluation.state.compare_exchange_strong(waiting, entry_taken, std::memory_order_acquire);
}

// Hands the result of a claimed entry to the printer.
void finish(file_entry &entry)
{
    if (entry.evaluation.state.exchange(entry_done, std::memory_order_acq_rel) == entry_watched)
        entry.evaluation.state.notify_all();
}

// Evaluates ENTRY if nobody has taken it yet; true when this thread did.
bool take_and_evaluate(file_entry &entry, unsigned char *buffer)
{
    if (!claim(entry))
        return false;
    evaluate_entry(entry, get_allowed_comments(extension_of(entry.name)), buffer);
    finish(entry);
    return true;
}

// The entries that one thread has claimed and evaluates together, their files
// opened in one go: what opening and closing them one at a time would cost in
// system calls is, for small files, a large share of the run.
struct entry_group {
    file_entry *entries[host_open_ahead_most];
    unsigned count = 0;
};

// Evaluates the claimed entries of GROUP in order and empties it. Once the run
// is stopping, what is left of it is handed back unevaluated, which nobody
// prints.
void evaluate_group(entry_group &group, unsigned char *buffer)
{
    const comment_t *comments[host_open_ahead_most];
    const char *paths[host_open_ahead_most];
    std::size_t files = 0;
    for (unsigned i = 0; i < group.count; ++i) {
        comments[i] = get_allowed_comments(extension_of(group.entries[i]->name));
        if (comments[i] != nullptr)
            paths[files++] = entry_path(*group.entries[i]);
    }
    host_open_ahead(paths, files);
    for (unsigned i = 0; i < group.count; ++i) {
        file_entry &entry = *group.entries[i];
        if (host_stopping())
            entry.evaluation.outcome = outcome_cancelled;
        else
            evaluate_entry(entry, comments[i], buffer);
        finish(entry);
    }
    group.count = 0;
}

// Claims ENTRY and the entries right behind it that nobody has taken, up to a
// group, and evaluates them; false when ENTRY was taken already.
bool take_and_evaluate_from(file_entry &entry, unsigned char *buffer)
{
    if (!claim(entry))
        return false;
    entry_group group;
    group.entries[group.count++] = &entry;
    for (file_entry *next = entry.next; next != nullptr && group.count < host_open_ahead_most && claim(*next);
         next = next->next)
        group.entries[group.count++] = next;
    evaluate_group(group, buffer);
    return true;
}

// The buffer of the calling thread's worker; null when memory for it ran out,
// and then the worker leaves the entries to the others.
unsigned char *worker_buffer(evaluation_state &e, unsigned worker)
{
    unsigned char *&buffer = e.buffers[worker];
    if (buffer == nullptr)
        buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    return buffer;
}

// Takes the next batch from the front of the entries not yet handed out and
// evaluates what nobody took of it; false when none is left.
bool evaluate_next_batch(evaluation_state &e, unsigned char *buffer)
{
    file_entry *first;
    std::uint64_t taken = 0;
    {
        std::lock_guard<std::mutex> hold(e.lock);
        first = e.unhanded;
        for (; e.unhanded != nullptr && taken < e.batch; ++taken)
            e.unhanded = e.unhanded->next;
    }
    entry_group group;
    for (file_entry *entry = first; taken > 0 && !host_stopping(); entry = entry->next, --taken) {
        if (!claim(*entry))
            continue;
        group.entries[group.count++] = entry;
        if (group.count == host_open_ahead_most)
            evaluate_group(group, buffer);
    }
    evaluate_group(group, buffer);
    return first != nullptr;
}

// A task of the pool: evaluates batches from the front until none is left or
// the run stops.
void evaluate_batches(void *context, unsigned worker)
{
    auto &e = *static_cast<evaluation_state *>(context);
    unsigned char *buffer = worker_buffer(e, worker);
    while (buffer != nullptr && !host_stopping() && evaluate_next_batch(e, buffer)) {
    }
    host_end_ahead();
    if (e.tasks_left.fetch_sub(1) == 1)
        host_wake_helpers();
}

bool evaluations_finished(const void *context)
{
    return static_cast<const evaluation_state *>(context)->tasks_left.load() == 0;
}

// Hands the list to up to HELPERS of the pool's threads, in batches small
// enough that every thread gets several.
void start_helpers(evaluation_state &e, file_list &list, unsigned helpers)
{
    e.unhanded = list.head;
    e.batch = std::clamp<std::uint64_t>(list.count / (8 * (helpers + 1)), 1, 32);
    e.tasks.resize(helpers);
    e.tasks_left.store(helpers);
    for (host_task &task : e.tasks) {
        task = {evaluate_batches, &e, nullptr};
        host_submit(task);
    }
}

// The printer's place in the list, and how far ahead of it it has looked for
// entries to evaluate.
struct printer_place {
    file_entry *entry;
    std::uint64_t index;
    file_entry *ahead;
    std::uint64_t ahead_index;
};

// The printer's side: the result of the entry at PLACE, evaluated here when
// nobody took it, and otherwise waited for while the printer evaluates
// entries ahead of it, near ones first, and else a batch from the front, so
// that it is as busy as the others.
const entry_evaluation &result_at(printer_place &place, evaluation_state &e, unsigned char *buffer)
{
    file_entry &entry = *place.entry;
    if (entry.evaluation.state.load(std::memory_order_acquire) == entry_done ||
        take_and_evaluate_from(entry, buffer))
        return entry.evaluation;
    if (place.ahead_index <= place.index) {
        place.ahead = entry.next;
        place.ahead_index = place.index + 1;
    }
    std::atomic<std::uint8_t> &state = entry.evaluation.state;
    while (state.load(std::memory_order_acquire) != entry_done) {
        if (place.ahead != nullptr && place.ahead_index <= place.index + printer_reach) {
            take_and_evaluate(*place.ahead, buffer);
            place.ahead = place.ahead->next;
            ++place.ahead_index;
            continue;
        }
        if (evaluate_next_batch(e, buffer))
            continue;
        // Nothing left to do but wait: the files this thread still holds
        // open are closed first, for a thread that may be short of them.
        host_end_ahead();
        std::uint8_t taken = entry_taken;
        if (state.compare_exchange_strong(taken, entry_watched, std::memory_order_acquire) ||
            taken == entry_watched)
            state.wait(entry_watched, std::memory_order_acquire);
    }
    return entry.evaluation;
}

void report_start(const file_entry &entry)
{
    if (verbose != 0 || show_single_file_stats != 0)
        host_printf("%s ...", entry.name);
}

// Everything one entry prints after its name; a failure ends the run.
void report_result(run_state &run, const file_entry &entry, const entry_evaluation &result)
{
    switch (result.outcome) {
    case outcome_skipped:
        sys_verbosef(" SKIPPED (unrecognized file type).\n");
        ++run.skipped;
        break;
    case outcome_open_failed:
        sys_file_errorf(entry.name, result.error, "Can't open file (%s).\n", entry.name);
    case outcome_invalid_descriptor:
        sys_errorf("Invalid file descriptor.\n");
    case outcome_read_failed:
        sys_file_errorf(entry.name, result.error, "Error reading file.\n");
    case outcome_cancelled:  // only while the run is ending, so never printed
        sys_errorf("Error reading file.\n");
    default:
        run.totals += result.stats;
        if (show_single_file_stats != 0)
            show_stats(result.stats);
        else
            sys_verbosef(" OK\n");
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
    evaluation_state evaluation;
    evaluation.buffers.assign(host_worker_limit(), nullptr);
    // The pool's threads hold memory that one thread alone would not need.
    unsigned char *buffer = worker_buffer(evaluation, host_worker());
    if (buffer == nullptr && host_shed_threads())
        buffer = worker_buffer(evaluation, host_worker());
    if (buffer == nullptr)
        sys_errorf("Can't get enough memory (%d)", static_cast<int>(READ_BUFFER_SIZE));

    run_state run{list};
    host_printf("Processing %" PRIu64 " file(s)...\n", list.count);
    std::uint64_t helpers = std::min<std::uint64_t>(host_worker_limit() - 1, list.count - 1);
    start_helpers(evaluation, list, static_cast<unsigned>(helpers));

    printer_place place{list.head, 0, nullptr, 0};
    for (; place.entry != nullptr; place.entry = place.entry->next, ++place.index) {
        report_start(*place.entry);
        report_result(run, *place.entry, result_at(place, evaluation, buffer));
    }
    // A task that no thread took runs here, and finds nothing left to do.
    host_help_until(evaluations_finished, &evaluation);
    host_end_ahead();
    for (unsigned char *made : evaluation.buffers)
        std::free(made);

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
