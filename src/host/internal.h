// Private to the host layer: the reason of a failed call, the descriptors that
// the run's threads hold, and the buffers a thread keeps between searches.
#pragma once

namespace host_internal {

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

// Frees the listing buffers that the calling thread keeps for its next search.
void release_spare_listings();

} // namespace host_internal
