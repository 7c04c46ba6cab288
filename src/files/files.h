// File collection: expands file specifications (a name or a pattern with "*" and
// "?" in its last component, with or without a directory part) into the ordered
// list of files that a run evaluates.
//
// Promises: entries stand in the order they were found and are never sorted or
// removed singly; with recursion, every subdirectory's whole tree comes before
// the directory's own files; a specification that matches nothing, or that
// cannot be searched, adds nothing and prints nothing on standard output, and
// says why it found nothing. A directory that exists but cannot be listed is
// told on standard error, once, in the order in which a one-thread search
// meets it, and marks the list incomplete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/filesystem.h"

// A directory that entries were found in, when an entry is not opened by its
// name: its path as the system is asked for it (the directory part, every "\"
// that the user wrote as "/"), and for a directory that a search found inside
// a tree, the identity that its parent's listing gave it, so that its files
// are read through that very directory or not at all.
struct file_directory {
    const char *path;        // ending in its separator
    std::size_t length;      // of PATH, and of the directory part of every name found in it
    host_identity identity;  // host_any_directory for a directory that was named, not found
};

struct file_entry {
    char *name;                       // the directory part as written, then the found name
    const file_directory *directory;  // null when the name is what is opened
    file_entry *next;
    // In a directory that a search found inside a tree: the index (inode) of
    // the file that its listing showed, on the directory's volume.
    std::uint64_t index;
    bool follow;  // the listing or the lookup showed a link, which is followed
    // The found part of NAME is lowercased (names that keep no case, without
    // FNCASE); the found part as the system spelled it follows NAME's end.
    bool lowercased;
};

// The entries and their names are carved from blocks that the list owns.
struct file_block;

struct file_list {
    std::uint64_t count = 0;
    file_entry *head = nullptr;
    file_entry *tail = nullptr;
    file_block *blocks = nullptr;
    // A directory could not be listed (its notice was given): the list lacks
    // its files.
    bool incomplete = false;
};

// Why a specification collected nothing, as its collection found it.
enum class nothing_found_e : std::uint8_t {
    pattern,      // "*" or "?" in its last component, and no file matched (or a
                  // directory named with recursion that holds no file)
    directory,    // it names a directory
    not_regular,  // it names an entry that is no regular file
    missing,      // nothing could be looked up under its name: ERROR says why
};

// What one specification added to the list, and when nothing, why.
struct collected_t {
    std::uint64_t count = 0;
    nothing_found_e why = nothing_found_e::missing;
    int error = 0;
    // For a directory: the length of the specification without its trailing
    // separators, the base of the pattern that would count the files below it.
    std::size_t base_length = 0;
};

// Appends every file that SPECIFICATION names. With recurse_subdirs set and a
// wildcard in the last component, the same pattern is searched for in every
// subdirectory below, depth first; a directory named with recurse_subdirs set
// is searched as "DIRECTORY/*" is, its names reading "DIRECTORY/sub/x.c". The
// directories are listed by the run's threads side by side, and the list is
// the same for any number of them.
//
// A file or a directory that a search finds, by a pattern or in a tree,
// whose name one of the patterns EXCLUDED matches (as the system's search
// matches a name, host_name_matches) is left out, and an excluded directory
// is not entered. What was given whole is never left out: a name without
// wildcards, the directory part of a specification, a directory named with
// recursion.
collected_t add_file(file_list &list, const char *specification, const std::vector<std::string> &excluded = {});

// Appends the one file that NAME names, taken exactly as written: "*" and "?"
// are ordinary bytes, "/" is the only separator (and "\" where the system
// takes it for one), and nothing is searched for below it. The stored name is
// NAME, with "./" in front when it has no separator. It is never a pattern.
collected_t add_name(file_list &list, const char *name);

// Releases every entry and its blocks; the list is empty afterwards.
void remove_all_files(file_list &list);

// The whole path under which ENTRY opens: its name, or where the user wrote a
// "\" in its directory part, the system's spelling, made in ROOM.
const char *entry_path(const file_entry &entry, std::string &room);
// What the host opens for ENTRY (see host_file_name), with its whole path made
// in ROOM where it differs from its name.
host_file_name entry_file_name(const file_entry &entry, std::string &room);
