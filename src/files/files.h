// File collection: expands file specifications (a name or a pattern with "*" and
// "?" in its last component, with or without a directory part) into the ordered
// list of files that a run evaluates.
//
// Promises: entries stand in the order they were found and are never sorted or
// removed singly; with recursion, every subdirectory's whole tree comes before
// the directory's own files; a specification that matches nothing, or that
// cannot be searched, adds nothing and prints nothing on standard output. A
// directory that exists but cannot be listed is told on standard error, once,
// in the order in which a one-thread search meets it, and marks the list
// incomplete.
#pragma once

#include <cstdint>

struct file_entry {
    char *name;  // the directory part as written, then the found name
    char *path;  // what to open, or null when it is the name itself
    file_entry *next;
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

// Appends every file that SPECIFICATION names. With recurse_subdirs set and a
// wildcard in the last component, the same pattern is searched for in every
// subdirectory below, depth first. The directories are listed by the run's
// threads side by side, and the list is the same for any number of them.
void add_file(file_list &list, const char *specification);

// Appends the one file that NAME names, taken exactly as written: "*" and "?"
// are ordinary bytes, "/" is the only separator (and "\" where the system
// takes it for one), and nothing is searched for below it. The stored name is
// NAME, with "./" in front when it has no separator.
void add_name(file_list &list, const char *name);

// Releases every entry and its blocks; the list is empty afterwards.
void remove_all_files(file_list &list);

// The path under which ENTRY is opened: its name with the separators that the
// user wrote as "\" turned into "/".
const char *entry_path(const file_entry &entry);
