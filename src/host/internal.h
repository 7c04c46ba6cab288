// Private to the host layer: the reason of a failed call, the descriptors that
// the run's threads hold, the files opened ahead, and the buffers a thread
// keeps between searches.
#pragma once

#include <fcntl.h>

namespace host_internal {

// How every scanned file is opened: for reading raw bytes, without blocking
// (a name listed as a regular file may have become a FIFO since).
constexpr int file_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// Notes ERROR as the reason of the calling thread's last failed host call.
void set_last_error(int error);

// Gives the calling thread a descriptor table of its own, holding only
// standard input, output and error, where the system can.
// Every thread of a process opens and closes its descriptors under one lock
// of the shared table, and a read on a shared table counts references on the
// file: with many threads opening small files, that lock is where they queue.
// A thread of the pool holds its descriptors for one task only and hands none
// to another thread, so its table need not be shared.
void take_own_descriptor_table();

// Opens PATH with FLAGS and, while the table is out of descriptors but other
// threads of the run that share it hold some, waits for one of them to be
// closed and tries again. With none held elsewhere the failure is real: a
// one-thread run would meet it too. A failure returns -1 with its reason noted.
int open_descriptor(const char *path, int flags);
// Closes a descriptor that open_descriptor gave; forget_descriptor only counts
// one closed by other means.
void close_descriptor(int fd);
void forget_descriptor();

// Counts COUNT descriptors opened by other means than open_descriptor.
void note_descriptors_opened(unsigned count);

// How many files the calling thread may open ahead: what the descriptors allow
// each of the run's threads beside the ones it needs anyway, at most
// host_open_ahead_most, and 0 when that is fewer than 2.
unsigned open_ahead_limit();
// The descriptor of PATH when it was opened ahead and is the next asked for;
// otherwise -1, after closing every file opened ahead that is still held.
int take_opened_ahead(const char *path);
// Leaves FD, which take_opened_ahead gave, to be closed with the next batch;
// false when it must be closed now.
bool close_later(int fd);
// Closes what the calling thread opened ahead and its ring, as its thread ends.
void end_open_ahead();

// Frees the listing buffers that the calling thread keeps for its next search.
void release_spare_listings();

} // namespace host_internal
