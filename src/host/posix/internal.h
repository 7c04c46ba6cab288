// Private to the POSIX host: what its files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/filesystem.h"
#include "host/reasons.h"

namespace host_internal {

// How every scanned file is opened: for reading raw bytes, without blocking
// (a name listed as a regular file may have become a FIFO since), and never
// as the controlling terminal.
constexpr int file_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// How a directory is opened for listing it or for opening its files.
constexpr int directory_open_flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

// The identity of what the system's stat record INFO describes.
template <typename stat_t>
host_identity identity_of(const stat_t &info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Opens the file at PATH within the directory DIRECTORY_FD (AT_FDCWD for a
// whole path) for reading, and nothing but a regular file, not even for an
// instant where the system can tell what a name is before it opens it
// (linux/open_regular.cpp; posix/open_regular.cpp can only narrow that
// instant). A link in PATH's place is followed where FOLLOW, and is no
// regular file otherwise. INFO gets what the file opened is. OWN, where not
// -1, is what own_descriptors gave the calling thread. -1 with the reason
// noted, host_not_regular for what is no regular file.
int open_regular(int directory_fd, const char *path, bool follow, struct stat &info, int own = -1);

// The walk's defences against a tree changed under it, each on unless a test
// switched it off (host_set_identity_checks, host_set_links_refused): whether
// what a listed name opens is compared with the identity that the listing
// showed, and the flag that refuses a link in the place of a name whose link
// is not followed (not FOLLOW): O_NOFOLLOW, else 0.
bool identities_checked();
int no_follow(bool follow);

// How a batch opens its files ahead (batch_io_uring.cpp), where the system
// has batches: with the flags of regular_open_flags where the kernel itself
// refuses what is no regular file, else as path descriptors (O_PATH), which
// open nothing, and which open_located checks and opens for reading.
bool kernel_opens_regular_only();
std::uint64_t regular_open_flags(bool follow);
int located_open_flags(bool follow);
// The regular file that the path descriptor LOCATED, which a batch opened for
// PATH (whole) as FOLLOW says, stands for, opened for reading, with INFO for
// it; -1 with the reason noted. LOCATED is the caller's to close, unless it
// was closed here (it is -1 then) to open PATH again by its name.
int open_located(int &located, const char *path, bool follow, struct stat &info, int own);
// Where files are opened as path descriptors first: a descriptor of the
// calling thread's own descriptors, through which they are opened for
// reading at less cost than through the whole path; else -1.
int own_descriptors();

// Opens NAME for reading as host_open does; OWN as for open_regular.
bool open_named(const host_file_name &name, host_file &file, int own);
// Makes FILE of the descriptor FD, open for reading the regular file that
// INFO describes, which an open of NAME's whole path gave. When it is not
// the file that was listed, FD is closed and NAME is opened again through its
// directory (see host_file_name). False with the reason noted.
bool adopt_listed(int fd, const struct stat &info, const host_file_name &name, host_file &file, int own);

// The descriptors that the run's threads hold (descriptors.cpp). Opens PATH
// within the directory DIRECTORY_FD (AT_FDCWD for a whole path) with FLAGS
// and, while the table is out of descriptors but other threads of the run
// that share it hold some, waits for one of them to be closed and tries
// again. With none held elsewhere the failure is real: a one-thread run would
// meet it too. A failure returns -1 with its reason noted.
int open_descriptor(int directory_fd, const char *path, std::uint64_t flags);
// The system's open of PATH within DIRECTORY_FD with FLAGS, which on Linux
// may hold openat2's flags beyond openat's (linux/system.cpp, else
// posix/system.cpp).
int system_open(int directory_fd, const char *path, std::uint64_t flags);
// Closes a descriptor that open_descriptor gave; forget_descriptor only counts
// one closed by other means.
void close_descriptor(int fd);
void forget_descriptor();
// Counts COUNT descriptors opened by other means than open_descriptor.
void note_descriptors_opened(unsigned count);
// Gives the calling thread of the pool a descriptor table of its own, holding
// only standard input, output and error, where the system can.
// Every thread of a process opens and closes its descriptors under one lock
// of the shared table, and a read on a shared table counts references on the
// file: with many threads opening small files, that lock is where they queue.
// A thread of the pool holds its descriptors for one task only and hands none
// to another thread, so its table need not be shared.
void take_own_descriptor_table();
// How many more descriptors the process could open when first asked.
unsigned descriptor_headroom_at_start();
void forget_descriptor_headroom();
// How many files one batch may hold open ahead, when each holds PER_FILE
// descriptors: what the descriptors allow each of the run's threads beside
// the ones it needs anyway, at most host_batch_most, and 0 when that is
// fewer than 2.
unsigned batch_open_limit(unsigned per_file);

// What the system adds to plain POSIX where it has it (linux/system.cpp,
// else posix/system.cpp): the processors of the process's affinity, a
// descriptor table of a thread's own, and one arena of the allocator for all
// threads.
unsigned affinity_count();
bool unshare_descriptor_table();
void limit_allocator_arenas();


// A directory being listed: its descriptor and, where readdir lists it, its
// DIR, and the buffer that getdents64 fills or that holds the directory's
// name while it is opened. One listing serves a search record for all its
// searches, so that a search allocates nothing once its record has searched
// before (search.cpp).
struct listing_state {
    int fd = -1;
    std::uint64_t volume = 0;  // of the directory listed
    void *dir = nullptr;
    std::size_t position = 0;  // in BYTES, which getdents64 fills with entries
    std::size_t filled = 0;
    alignas(8) char bytes[32768];
};
enum class entry_kind { unknown, directory, link, regular, other };
// The kind of an entry whose listing gives its type (d_type).
entry_kind kind_of_listed(unsigned char type);

// Opens the directory NAME, held in the listing's buffer, for listing
// (linux/listing_getdents.cpp, else posix/listing_readdir.cpp), with FLAGS
// besides directory_open_flags; false with the reason noted.
bool open_listing(listing_state &listing, const char *name, int flags);
// The next entry, with its name, its index (inode) and the kind that the
// listing gives (unknown where it gives none); false at the end, with the
// reason 0, or when reading the directory failed, with its reason.
bool next_listed(listing_state &listing, const char *&name, std::uint64_t &index, entry_kind &kind);
void close_listing(listing_state &listing);

} // namespace host_internal
