// The schedule of a run: claims, groups and the printer's waiting.
//
// A failure at entry k ends the run at k: only what one thread would have
// printed up to and including k's fatal message appears, whatever the others
// had evaluated beyond it. Once the run is stopping, what is left of a group is
// handed back unevaluated, which nobody prints.

#include "driver/schedule.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// What a test holds the threads with (schedule_set_hold); null in the program.
std::atomic<void (*)(schedule_point, std::uint64_t)> hold{nullptr};

void hold_at(schedule_point point, std::uint64_t position)
{
    if (auto *held = hold.load(std::memory_order_relaxed))
        held(point, position);
}

// How many of the next attempts to make the printer's buffer a test refuses.
std::atomic<unsigned> printer_buffers_refused{0};

// The printer's read buffer, from malloc, whose failure the run tells with a
// fatal message of its own (host_allocate's would end the process with the
// host's).
unsigned char *printer_buffer()
{
    if (printer_buffers_refused.load(std::memory_order_relaxed) != 0) {
        printer_buffers_refused.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
    return static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
}

// The extension is the text after the last dot anywhere in the stored path, the
// directory part included.
const char *extension_of(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

std::atomic_ref<entry_state> state_of(entry_result &result)
{
    return std::atomic_ref<entry_state>(result.state);
}

// The state as the byte that the host waits on.
const std::uint8_t &state_byte(const entry_result &result)
{
    return reinterpret_cast<const std::uint8_t &>(result.state);
}

// Takes the entry for the calling thread to evaluate; false when another
// thread took it first.
bool claim(entry_result &result)
{
    entry_state waiting = entry_state::waiting;
    return state_of(result).compare_exchange_strong(waiting, entry_state::taken, std::memory_order_acquire);
}

// Hands the result of a claimed entry to the printer.
void finish(entry_result &result)
{
    if (state_of(result).exchange(entry_state::done, std::memory_order_acq_rel) == entry_state::watched)
        host_wake_all(state_byte(result));
}

// The entries that one thread has claimed and evaluates together, their files
// opened in one go: what opening and closing them one at a time would cost in
// system calls is, for small files, a large share of the run.
struct entry_group {
    std::uint64_t positions[host_batch_most];
    const file_entry *entries[host_batch_most];
    const comment_t *comments[host_batch_most];
    unsigned count = 0;
};

// Opens, scans and closes the file of the entry at POSITION, the I-th file of
// the batch, whose family's comments are COMMENTS.
void evaluate_file(schedule_t &s, std::uint64_t position, const comment_t *comments, worker_files &w,
                   std::size_t i)
{
    entry_result &result = s.results[position];
    host_file file;
    if (!host_batch_take(w.batch, i, file)) {
        result.outcome = entry_outcome::open_failed;
        result.error = host_last_error();
        return;
    }
    scanner_t scanner{w.buffer, 0, comments, 0};
    result.outcome = entry_outcome::scanned;
    result.stats = {};
    result.scan = parse_file(scanner, file, result.stats);
    result.error = scanner.read_error;
    host_batch_close(w.batch, file);
}

// Evaluates the claimed entries of GROUP in order: the files of the entries
// of a known family are opened together.
void evaluate_group(schedule_t &s, const entry_group &group, worker_files &w)
{
    host_file_name names[host_batch_most];
    std::size_t files = 0;
    for (unsigned k = 0; k < group.count; ++k) {
        if (group.comments[k] != nullptr) {
            names[files] = entry_file_name(*group.entries[k], w.paths[files]);
            ++files;
        }
    }
    // A group with no file to open leaves the batch as it is, and its closes
    // go with the next group's opens.
    if (files > 0)
        host_batch_open(w.batch, names, files);
    std::size_t file = 0;
    for (unsigned k = 0; k < group.count; ++k) {
        entry_result &result = s.results[group.positions[k]];
        if (group.comments[k] == nullptr) {
            result.outcome = entry_outcome::skipped;
        } else if (host_stopping()) {
            result.outcome = entry_outcome::scanned;
            result.scan = scan_result_e::cancelled;
        } else {
            evaluate_file(s, group.positions[k], group.comments[k], w, file++);
        }
        finish(result);
    }
}

// Claims the entries from position FROM on, up to a claim's size, that nobody
// has taken yet, and evaluates them as a group: the one way in which any
// thread takes work.
void claim_and_evaluate(schedule_t &s, std::uint64_t from, worker_files &w)
{
    entry_group group;
    std::uint64_t to = std::min(from + s.claim_size, s.count);
    for (std::uint64_t position = from; position < to; ++position) {
        entry_result &result = s.results[position];
        if (!claim(result))
            continue;
        group.positions[group.count] = position;
        group.entries[group.count] = result.entry;
        std::size_t family = family_of(extension_of(result.entry->name));
        group.comments[group.count] = family_comments(family);
        result.family = static_cast<std::uint8_t>(family);
        ++group.count;
    }
    hold_at(schedule_point::group_claimed, from);
    evaluate_group(s, group, w);
}

// Claims from the shared front; false when nothing is left there, or the run
// is stopping. A claim waits for the printer to have filled in its entries,
// which it does many times faster than they are evaluated.
bool claim_from_front(schedule_t &s, worker_files &w)
{
    std::uint64_t from = s.front.fetch_add(s.claim_size, std::memory_order_relaxed);
    if (from >= s.count)
        return false;
    hold_at(schedule_point::front_taken, from);
    std::uint64_t needed = std::min(from + s.claim_size, s.count);
    while (s.indexed.load(std::memory_order_acquire) < needed) {
        if (host_stopping())
            return false;
        std::this_thread::yield();
    }
    claim_and_evaluate(s, from, w);
    return true;
}

// The read buffer of WORKER, made at its first claim; null when memory for it
// ran out, and then a thread of the pool leaves the entries to the others.
// The thread that runs main gives up the pool first, and then ends the run
// with the message of its own that a run without memory to read has.
unsigned char *worker_buffer(schedule_t &s, unsigned worker)
{
    unsigned char *&buffer = s.buffers[worker];
    if (buffer == nullptr && worker != 0)
        buffer = static_cast<unsigned char *>(host_allocate(READ_BUFFER_SIZE));
    if (buffer == nullptr && worker == 0) {
        buffer = printer_buffer();
        if (buffer == nullptr && host_shed_threads())
            buffer = printer_buffer();
    }
    return buffer;
}

// A task of the pool: claims from the front until nothing is left or the run
// stops, with a batch of the task's own, which its thread ends.
void evaluate_from_front(void *context, unsigned worker)
{
    auto &s = *static_cast<schedule_t *>(context);
    worker_files w;
    w.buffer = worker_buffer(s, worker);
    while (w.buffer != nullptr && !host_stopping() && claim_from_front(s, w)) {
    }
    host_batch_end(w.batch);
    if (s.tasks_left.fetch_sub(1) == 1)
        host_wake_helpers();
}

bool tasks_finished(const void *context)
{
    return static_cast<const schedule_t *>(context)->tasks_left.load() == 0;
}

// Fills in the results' entries from LIST, and says how far, a few hundred at
// a time.
void index_entries(schedule_t &s, const file_list &list)
{
    constexpr std::uint64_t step = 256;
    std::uint64_t position = 0;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next) {
        s.results[position++].entry = entry;
        if (position % step == 0) {
            s.indexed.store(position, std::memory_order_release);
            hold_at(schedule_point::indexed, position);
        }
    }
    s.indexed.store(position, std::memory_order_release);
    hold_at(schedule_point::indexed, position);
}

} // namespace

bool start_schedule(schedule_t &s, const file_list &list)
{
    s.count = list.count;
    s.results = static_cast<entry_result *>(host_allocate_cleared(list.count, sizeof(entry_result)));
    s.buffers.assign(host_worker_limit(), nullptr);
    s.printer.buffer = worker_buffer(s, host_worker());
    if (s.printer.buffer == nullptr)
        return false;

    // Claims small enough that every thread gets several.
    std::uint64_t helpers = std::min<std::uint64_t>(host_worker_limit() - 1, list.count - 1);
    s.claim_size = std::clamp<std::uint64_t>(list.count / (8 * (helpers + 1)), 1, host_batch_most);
    s.tasks.resize(helpers);
    s.tasks_left.store(static_cast<unsigned>(helpers));
    for (host_task &task : s.tasks) {
        task = {evaluate_from_front, &s, nullptr};
        host_submit(task);
    }
    index_entries(s, list);
    return true;
}

const entry_result &result_at(schedule_t &s, std::uint64_t position)
{
    entry_result &result = s.results[position];
    std::atomic_ref<entry_state> state = state_of(result);
    if (state.load(std::memory_order_acquire) == entry_state::waiting)
        claim_and_evaluate(s, position, s.printer);
    while (state.load(std::memory_order_acquire) != entry_state::done) {
        if (claim_from_front(s, s.printer))
            continue;
        // Nothing left to do but wait: the files the printer still holds
        // open are closed first, for a thread that may be short of them.
        host_batch_flush(s.printer.batch);
        entry_state taken = entry_state::taken;
        if (state.compare_exchange_strong(taken, entry_state::watched, std::memory_order_acquire) ||
            taken == entry_state::watched)
            host_wait_while(state_byte(result), static_cast<std::uint8_t>(entry_state::watched));
    }
    return result;
}

void schedule_set_hold(void (*held)(schedule_point point, std::uint64_t position))
{
    hold.store(held, std::memory_order_relaxed);
}

void schedule_refuse_printer_buffers(unsigned count)
{
    printer_buffers_refused.store(count, std::memory_order_relaxed);
}

void finish_schedule(schedule_t &s)
{
    // A task that no thread took runs here, and finds nothing left to do.
    host_help_until(tasks_finished, &s);
    host_batch_end(s.printer.batch);
    for (unsigned char *made : s.buffers)
        host_release(made);
    s.buffers.clear();
    host_release(s.results);
    s.results = nullptr;
}
