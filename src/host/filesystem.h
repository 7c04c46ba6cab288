// The file system as brevimar uses it: directory search in the findfirst /
// findnext manner, lookups, and reading files, one at a time or a batch
// opened together.
//
// Promises: a search lists what the DOS contract lists (attribute masks, hidden
// entries, one entry for a name without wildcards) and never fails loudly; a
// failed call leaves its reason in host_last_error(); a read returns fewer
// bytes than asked only at the end of the file; only regular files are ever
// opened for reading.
#pragma once

#include <cstddef>
#include <cstdint>

// The reason of the calling thread's last failed host call: the system's error
// number, or one of the reasons of the host's own below.
int host_last_error();
constexpr int host_not_regular = -1;
constexpr int host_being_read = -2;       // a response file that is being read already
constexpr int host_nested_too_deep = -3;  // a response file nested more than 16 deep
constexpr int host_short_of_memory = -4;  // a thread of the pool could not have the memory
constexpr int host_changed = -5;          // a directory is no longer the one that was listed
// The text of a reason: the system's own, or the host's ("not a regular file").
const char *host_error_text(int error);
// Whether ERROR says only that nothing of that name exists (no such file, or a
// part of the path that is no directory), and not that it could not be reached.
bool host_error_is_missing(int error);

constexpr unsigned attribute_read_only = 0x01;
constexpr unsigned attribute_hidden = 0x02;
constexpr unsigned attribute_system = 0x04;
constexpr unsigned attribute_directory = 0x10;
constexpr unsigned attribute_archive = 0x20;

// What makes a directory the one it is (a device and an inode on POSIX): a
// directory that a search found is entered, and its files are read, only as
// that very directory, whatever has been put in its place since.
struct host_identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const host_identity &) const = default;
};
constexpr host_identity host_any_directory{};
constexpr host_identity host_any_file{};

// A search record owned by the caller. Searches nest: each record holds its own
// open directory while a search goes on, and keeps its buffer for the record's
// next search until the record goes away.
struct find_t {
    find_t() = default;
    find_t(const find_t &) = delete;
    find_t &operator=(const find_t &) = delete;
    ~find_t();

    // Set by the caller before host_findfirst: the identity that the directory
    // searched must have, as its parent's listing gave it, or any.
    host_identity expected = host_any_directory;

    void *listing = nullptr;        // the directory being listed and its buffer
    bool listing_open = false;      // whether a listing goes on
    const char *searched = nullptr; // the path searched for
    const char *pattern = nullptr;  // its last component
    const char *file_pattern = nullptr;  // in a tree search: what the files must match
    unsigned mask = 0;
    // Of the entry found last: its attributes; its name, valid until the next
    // call; its identity, for a directory that is not hidden and for a file
    // found by a listing (else any); for a file, whether it is a symbolic
    // link to a regular file, which is followed when it is opened.
    unsigned attributes = 0;
    const char *name = nullptr;
    host_identity identity;
    bool link = false;
};

// Searches for PATH, whose last component may hold "*" and "?"; "/" is its only
// separator, and PATH must stay valid while the search goes on. MASK says what
// to list: regular files (after following links) for the file bits, hidden
// entries for the hidden bit, real directories for the directory bit. Returns 0
// when an entry was found (its name and attributes are in RECORD), non-zero
// when nothing more matched or the search failed; host_last_error() then tells
// why the directory could not be listed, or a literal name looked up, and is 0
// when the search just ran out. On a thread of the pool that cannot have the
// memory for a listing (see host_allocate), the reason is host_short_of_memory:
// the thread that runs main can search again. A directory that is not the one
// RECORD expects is not listed, with the reason host_changed.
int host_findfirst(const char *path, find_t &record, unsigned mask);
int host_findnext(find_t &record);
// The one entry that PATH names, as host_findfirst gives an entry for a path
// without wildcards: "*" and "?" in it are ordinary bytes.
int host_findname(const char *path, find_t &record, unsigned mask);
// Searches a directory for the search through a tree: DIRECTORY is its path
// followed by "*", and the search gives every directory in it, whatever its
// name, and the files that PATTERN matches as host_findfirst matches them;
// otherwise as host_findfirst with the directory and file bits in its mask.
// Directories and files may come in any order among each other.
int host_findtree(const char *directory, const char *pattern, find_t &record);
// True when "*" or "?" occurs in TEXT.
bool host_has_wildcards(const char *text);
// Whether NAME matches PATTERN: "*" any run of bytes, "?" one byte, every other
// byte itself.
bool host_wildcard_match(const char *pattern, const char *name);
// Whether NAME, one name that a search found, matches PATTERN as the system's
// search matches the names it lists: host_wildcard_match on POSIX, without
// regard to case on Windows.
bool host_name_matches(const char *pattern, const char *name);

// Whether found names keep their case (the DOS runtime's _preserve_fncase):
// always where names are case-sensitive; where they are not, unless the
// environment variable FNCASE begins with 'y' or 'Y'. Otherwise the file
// collection lowercases them, and opens the name as found.
bool host_preserve_fncase();
// Whether "\" separates the components of a path for the system, as "/"
// does; where it does not, it is a byte of a name.
bool host_backslash_separates();
// How many bytes of SPECIFICATION name a drive ("c:" in "c:*.c"), which is
// then its directory part when no separator follows; 0 where paths have no
// drives.
std::size_t host_drive_prefix_length(const char *specification);

// What PATH names, after following links; with host_missing the reason is in
// host_last_error().
enum host_entry_e { host_missing, host_regular, host_directory, host_other };
host_entry_e host_lookup(const char *path);

// An open file for reading: the system's descriptor (a handle where the system
// has handles), and the size it had when it was opened, so that a read at its
// end need not be spent on learning that nothing follows. Only standard input
// is waited on when it has no data yet: a file that would make a read wait
// (one of /proc that never ends) fails it instead.
using host_descriptor = std::intptr_t;
constexpr std::uint64_t host_size_unknown = ~std::uint64_t{0};
struct host_file {
    host_descriptor descriptor = -1;
    std::uint64_t size = host_size_unknown;
    std::uint64_t read = 0;
    bool waited_on = false;
};

// A file to open: its whole PATH, and whether a symbolic link in its place is
// followed. A name that a listing showed as a regular file is not: a link put
// there since is no regular file. Nothing but a regular file is ever opened,
// not even for an instant: no device, and no terminal that could become the
// controlling one.
//
// For a file that a search found inside a tree, also its identity as it was
// listed, and the directory it was listed in with that directory's identity.
// A file that is not the one listed is opened again through the directory,
// which must be the one listed: a file that was renamed into its place is
// read, but no link put in place of a directory above it leads to another
// file ("changed while being searched").
struct host_file_name {
    const char *path = nullptr;
    bool follow = false;
    host_identity identity = host_any_file;
    const char *directory = nullptr;  // its path, or null
    host_identity directory_identity;
    const char *name_in_directory = nullptr;
};

// Opens NAME for reading raw bytes, without blocking; false with the reason in
// host_last_error(): the system's error number, or host_not_regular when it
// no longer names a regular file.
bool host_open(const host_file_name &name, host_file &file);
// The same for a whole path whose last component may be a link.
bool host_open(const char *path, host_file &file);
// Reads up to COUNT bytes, fewer only at the end of the file; retries when a
// signal interrupts the call. A file that is waited on (standard input, which
// a parent may have left non-blocking) is waited on until it has data; any
// other whose read would wait fails with that reason. Returns the number
// read, or -1 on a failure with the reason in host_last_error(). A regular
// file has ended once as many bytes came as its size said, unless it has
// grown: a file whose size says nothing (as in /proc) is read until a read
// brings nothing.
std::int64_t host_read(host_file &file, void *buffer, std::size_t count);
void host_close(host_file &file);

// Files opened together: a thread about to read a group of files opens them
// all at once where the system can (Linux's io_uring, in one call), and closes
// them with the call that opens the next group, instead of a call for each
// open and each close; elsewhere each file is opened and closed by itself. The
// batch belongs to the one thread that uses it, from its first
// host_batch_open to host_batch_end, and holds no more files than the
// descriptors allow each of the run's threads.
constexpr unsigned host_batch_most = 16;
struct host_batch_ring;
struct host_batch {
    host_file_name names[host_batch_most];
    host_descriptor opened[host_batch_most];  // opened ahead and not taken yet, or -1
    unsigned count = 0;
    // The system's means of opening many files in one call, and what it is to
    // close with the next; made at the first open where the system has them.
    host_batch_ring *ring = nullptr;
};
// Opens the COUNT (at most host_batch_most) files of NAMES together, after
// closing what the batch still holds; what NAMES point to stays valid until
// the next host_batch_open or host_batch_end. A name that follows a link is
// left to be opened when it is taken.
void host_batch_open(host_batch &batch, const host_file_name *names, std::size_t count);
// Opens the I-th name of the batch as host_open would, with host_open's
// result and reason: the file opened ahead where there is one, and otherwise
// (the open ahead failed, or was not made) by a plain open, after the batch
// has closed the other files it holds.
bool host_batch_take(host_batch &batch, std::size_t i, host_file &file);
// Closes FILE, taken from the batch, with the batch's next call where it can.
void host_batch_close(host_batch &batch, host_file &file);
// Closes every file that the batch still holds, for a thread that is about to
// wait; the batch stays ready for its next open.
void host_batch_flush(host_batch &batch);
// Closes what the batch holds and gives up its means, on the thread that used it.
void host_batch_end(host_batch &batch);
