// Private to the driver: the schedule of a run, which has the run's threads
// evaluate the entries of the list (open, scan, close), each exactly once,
// and gives the printer their results in list order.
//
// Every thread claims its work the same way: up to a group of entries from a
// position on that nobody has taken yet, whose files it opens together. The
// pool's threads claim from the shared front of what is left; the printer
// claims from the entry it needs, and from the front while it waits for one
// that another thread has. So each entry is claimed once, by whichever thread
// comes first, and no more threads are busy than there are workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/filesystem.h"
#include "host/pool.h"
#include "scanner/scanner.h"

// Where an entry's evaluation stands. The printer marks an entry it waits for
// as watched, and only the evaluation of a watched entry wakes anyone: a wake
// touches a table of waiters that every thread shares, which for each of
// thousands of small files is where the threads would meet.
enum class entry_state : std::uint8_t { waiting, taken, watched, done };

// What evaluating an entry found.
enum class entry_outcome : std::uint8_t {
    skipped,      // its extension names no family: not opened
    open_failed,  // ERROR says why
    scanned,      // SCAN says how the scan ended, STATS what it counted
};

// The result of one entry. The results of a run are one array of cleared
// memory, which the system clears only where a thread first touches it, so
// that a long list costs nothing before its evaluation; all zeros is an entry
// that waits. STATE is used atomically (std::atomic_ref).
struct entry_result {
    entry_state state;
    entry_outcome outcome;
    scan_result_e scan;
    // Of a scanned entry: its family's index in the language table, which
    // has far fewer than 255 families; it fills what would be padding.
    std::uint8_t family;
    int error;  // the system's reason of a failed open or read
    // The entry itself until a thread claims it, and then what its scan
    // counted: a list of a million entries needs no index of its own.
    union {
        const file_entry *entry;
        statistics_t stats;
    };
};

// What a worker opens its files with: its read buffer, its batch, and room
// for the whole paths of a group that differ from the entries' names. Each
// task of the pool has one of its own; the printer's is the schedule's.
struct worker_files {
    unsigned char *buffer = nullptr;
    host_batch batch;
    std::string paths[host_batch_most];
};

struct schedule_t {
    std::uint64_t count = 0;
    // The printer fills in the results' entries while the pool's threads
    // begin: the walk along the list, a cache miss per entry, stands at the
    // start of no thread's work but the printer's, and no claim goes past
    // what it has filled in.
    std::atomic<std::uint64_t> indexed{0};
    entry_result *results = nullptr;  // by position
    std::uint64_t claim_size = 1;          // the entries one claim may take
    std::atomic<std::uint64_t> front{0};   // where the pool's threads claim next
    std::vector<unsigned char *> buffers;  // a read buffer for each worker, made at its first claim
    worker_files printer;
    std::vector<host_task> tasks;
    std::atomic<unsigned> tasks_left{0};
};

// Sets up the evaluation of LIST's entries and hands it to the pool's
// threads; false when memory for the printer's read buffer cannot be had.
bool start_schedule(schedule_t &schedule, const file_list &list);
// The result of the entry at POSITION, for the printer, which asks in list
// order: evaluated here when nobody has taken it, and otherwise waited for
// while the printer evaluates other entries meanwhile.
const entry_result &result_at(schedule_t &schedule, std::uint64_t position);
// Waits until the pool's threads have left the schedule, and frees what it
// holds.
void finish_schedule(schedule_t &schedule);

// For tests only: the points where a thread of the schedule may be held, so
// that a test can force an interleaving that the threads reach only by chance.
enum class schedule_point : std::uint8_t {
    indexed,        // the printer has filled in the entries before POSITION
    front_taken,    // a thread took the claim from POSITION off the front, and waits for none of its entries yet
    group_claimed,  // a thread claimed the entries of its group from POSITION on, and opens none yet
};
// Calls HOLD(POINT, POSITION) on the thread that reaches each of these points,
// before it goes on (null: never). Set while no schedule runs.
void schedule_set_hold(void (*hold)(schedule_point point, std::uint64_t position));
// For tests only: the next COUNT attempts to make the printer's read buffer
// fail, as malloc does when memory runs out.
void schedule_refuse_printer_buffers(unsigned count);
