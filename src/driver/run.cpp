// The run loop evaluates entries on worker threads and prints them on the
// calling thread, in list order and byte for byte as one thread alone would:
// a worker only opens, scans and closes, and hands its result back through the
// entry's slot in a ring; the printer takes the slots in order. The ring bounds
// how far the workers run ahead, so memory stays flat however long the list.
// A failure at entry k stops the workers, and only what one thread would have
// printed up to and including k's fatal message appears.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "report/report.h"
#include "scanner/scanner.h"

namespace {

constexpr std::uint64_t progress_width = 50;
constexpr std::uint64_t ring_slots = 4096;

enum class outcome { skipped, evaluated, open_failed, read_failed };

struct entry_result {
    outcome kind;
    statistics_t stats;
    const char *failure;  // the scanner's message, for read_failed
};

// What the printer keeps for the whole run.
struct run_state {
    file_list &list;
    statistics_t totals{};
    std::uint64_t skipped = 0;
    std::uint64_t progress = 0;  // 50 for every entry done
    std::uint64_t dots = 0;
};

void add_into(statistics_t &totals, const statistics_t &stats)
{
    totals.code_lines += stats.code_lines;
    totals.comment_lines += stats.comment_lines;
    totals.empty_lines += stats.empty_lines;
    totals.code_chars += stats.code_chars;
    totals.comment_chars += stats.comment_chars;
    totals.whitespace_chars += stats.whitespace_chars;
}

// The extension is the text after the last dot anywhere in the stored path, the
// directory part included.
const char *extension_of(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

unsigned char *allocate_buffer()
{
    auto *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    if (buffer == nullptr)
        sys_errorf("Can't get enough memory (%d)", static_cast<int>(READ_BUFFER_SIZE));
    return buffer;
}

// Everything about one entry that needs no output: the family, the open, the
// scan and the close.
void evaluate_entry(const file_entry &entry, scanner_t &scanner, entry_result &result)
{
    scanner.allowed_comments = get_allowed_comments(extension_of(entry.name));
    if (scanner.allowed_comments == nullptr) {
        result.kind = outcome::skipped;
        return;
    }
    int fd = host_open(entry_path(entry));
    if (fd < 0) {
        result.kind = outcome::open_failed;
        return;
    }
    result.stats = {};
    parse_file(scanner, fd, result.stats);
    host_close(fd);
    result.kind = scanner.failure != nullptr ? outcome::read_failed : outcome::evaluated;
    result.failure = scanner.failure;
}

void report_start(const file_entry &entry)
{
    if (verbose != 0 || show_single_file_stats != 0)
        host_printf("%s ...", entry.name);
}

// Everything one entry prints after its name; a failure ends the run.
void report_result(run_state &run, const file_entry &entry, const entry_result &result)
{
    switch (result.kind) {
    case outcome::skipped:
        sys_verbosef(" SKIPPED (unrecognized file type).\n");
        ++run.skipped;
        break;
    case outcome::open_failed:
        sys_errorf("Can't open file (%s).\n", entry.name);
    case outcome::read_failed:
        sys_errorf("%s", result.failure);
    case outcome::evaluated:
        add_into(run.totals, result.stats);
        if (show_single_file_stats != 0)
            show_stats(result.stats);
        else
            sys_verbosef(" OK\n");
        break;
    }
    // After the k-th of n entries, floor(50 k / n) dots stand in all.
    if (show_single_file_stats == 0 && verbose == 0) {
        run.progress += progress_width;
        for (std::uint64_t target = run.progress / run.list.count; run.dots < target; ++run.dots)
            host_putchar('.');
        host_flush();
    }
}

void evaluate_alone(run_state &run, unsigned char *buffer)
{
    scanner_t scanner{buffer, 0, nullptr, nullptr, nullptr};
    entry_result result{};
    for (const file_entry *entry = run.list.head; entry != nullptr; entry = entry->next) {
        report_start(*entry);
        evaluate_entry(*entry, scanner, result);
        report_result(run, *entry, result);
    }
}

// One entry's place in the ring. Its ticket tells whose it is and how far it
// got: 2k + 1 once entry k is in it, 2k + 2 once k's result is.
struct slot {
    const file_entry *entry = nullptr;
    entry_result result{};
    std::atomic<std::uint64_t> ticket{0};
};

struct ring {
    explicit ring(std::uint64_t size) : slots(new slot[size]), size(size) {}
    std::unique_ptr<slot[]> slots;
    std::uint64_t size;
    std::atomic<std::uint64_t> next_to_take{0};
    std::atomic<bool> stop{false};
};

// Waits until the slot's ticket is WANTED; false when the run was stopped.
bool wait_for(const ring &r, slot &place, std::uint64_t wanted)
{
    for (std::uint64_t seen = place.ticket.load(std::memory_order_acquire); seen != wanted;
         seen = place.ticket.load(std::memory_order_acquire)) {
        if (r.stop.load(std::memory_order_acquire))
            return false;
        place.ticket.wait(seen, std::memory_order_acquire);
    }
    return true;
}

void work(ring &r, std::uint64_t count, scanner_t scanner)
{
    for (;;) {
        std::uint64_t k = r.next_to_take.fetch_add(1, std::memory_order_relaxed);
        if (k >= count)
            return;
        slot &place = r.slots[k % r.size];
        if (!wait_for(r, place, 2 * k + 1))
            return;
        evaluate_entry(*place.entry, scanner, place.result);
        place.ticket.store(2 * k + 2, std::memory_order_release);
        place.ticket.notify_all();
    }
}

// Ends the workers: every slot gets a ticket that nobody waits for, which wakes
// each waiting worker to see the stop; a scan in progress stops at its next
// refill.
void stop_workers(ring &r, std::vector<std::thread> &workers)
{
    r.stop.store(true, std::memory_order_release);
    for (std::uint64_t i = 0; i < r.size; ++i) {
        r.slots[i].ticket.store(UINT64_MAX, std::memory_order_release);
        r.slots[i].ticket.notify_all();
    }
    for (std::thread &worker : workers)
        worker.join();
}

void evaluate_together(run_state &run, const std::vector<unsigned char *> &buffers)
{
    const std::uint64_t count = run.list.count;
    ring r(std::min<std::uint64_t>(ring_slots, count));

    const file_entry *next_to_place = run.list.head;
    auto place_entry = [&](std::uint64_t k) {
        slot &place = r.slots[k % r.size];
        place.entry = next_to_place;
        next_to_place = next_to_place->next;
        place.ticket.store(2 * k + 1, std::memory_order_release);
        place.ticket.notify_all();
    };
    for (std::uint64_t k = 0; k < r.size; ++k)
        place_entry(k);

    std::vector<std::thread> workers;
    for (unsigned char *buffer : buffers)
        workers.emplace_back(work, std::ref(r), count, scanner_t{buffer, 0, nullptr, nullptr, &r.stop});

    for (std::uint64_t k = 0; k < count; ++k) {
        slot &place = r.slots[k % r.size];
        report_start(*place.entry);
        wait_for(r, place, 2 * k + 2);
        entry_result result = place.result;
        // The workers must be gone before a fatal message ends the process.
        if (result.kind == outcome::open_failed || result.kind == outcome::read_failed)
            stop_workers(r, workers);
        report_result(run, *place.entry, result);
        if (k + r.size < count)
            place_entry(k + r.size);
    }
    stop_workers(r, workers);
}

} // namespace

void run_files(file_list &list, host_time_t start, unsigned workers)
{
    // One buffer for each worker, and never more workers than entries.
    std::vector<unsigned char *> buffers;
    for (std::uint64_t i = 0; i < std::max(1u, workers) && i < list.count; ++i)
        buffers.push_back(allocate_buffer());

    run_state run{list};
    host_printf("Processing %" PRIu64 " file(s)...\n", list.count);
    if (buffers.size() <= 1)
        evaluate_alone(run, buffers[0]);
    else
        evaluate_together(run, buffers);
    for (unsigned char *buffer : buffers)
        std::free(buffer);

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
