// Private to the file collection: the blocks that entries are carved from and
// the appending of entries (entries.cpp), the two spellings of a directory
// part, and the search through a tree (tree_search.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/filesystem.h"

// The entries, their names and the records of a tree search are carved from
// blocks, each chain of blocks filled by one thread, and the list releases its
// blocks whole. The threads of a search thus append without taking the C
// library's allocation lock, which they would otherwise fight over, and the
// list costs one allocation per block instead of two per file. Everything
// carved is aligned for the widest of pointers and 64-bit counts.
struct file_block {
    file_block *next;
    std::size_t size;  // of the storage behind this header
    std::size_t used;
};
constexpr std::size_t carve_alignment = alignof(std::uint64_t) > alignof(void *) ? alignof(std::uint64_t)
                                                                                 : alignof(void *);

// BYTES from the newest block of CHAIN, which gets a new block in front when
// they do not fit. Null only on a thread of the pool that cannot have the
// memory (host_allocate).
void *carve(file_block *&chain, std::size_t bytes);
// Puts the blocks of MORE behind the newest block of CHAIN, which stays the
// one that is carved from next.
void adopt_blocks(file_block *&chain, file_block *more);

// The directory part of a specification in two spellings: as the user wrote it,
// which every stored name begins with, and as the system is asked for it, where
// the separators that the user wrote as "\\" are "/". Both have LENGTH bytes.
// Names found below it are appended to both unchanged, so a "\\" inside a found
// name stays a character of that name.
struct directory_part {
    const char *stored;
    const char *system;
    std::size_t length;
    bool spelled_alike;  // no "\\" was written in it
    // What the entries found in it are opened through; null when their names
    // are what is opened (a directory that was named, spelled alike).
    const file_directory *record;
};

// DIRECTORY's LENGTH bytes, FOUND's FOUND_LENGTH and BEHIND, carved from
// CHAIN as one string; null when the memory could not be had.
char *joined(file_block *&chain, const char *directory, std::size_t length, const char *found,
             std::size_t found_length, const char *behind = "");
// Appends the entry that the search RECORD found last in DIRECTORY to LIST,
// carved from CHAIN; false when the memory could not be had (on a pool thread
// only).
bool append_entry(file_list &list, file_block *&chain, const directory_part &directory, const find_t &record);
// The directory part of a specification, STORED as written and SYSTEM as the
// system is asked for it, with a record carved from CHAIN where the two
// differ; false when the memory could not be had.
bool named_directory(file_block *&chain, const char *stored, const char *system, std::size_t length,
                     directory_part &directory);

// What a file search lists: every regular file, hidden ones included.
constexpr unsigned file_mask = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

// A directory that exists but could not be listed is told on standard error,
// and the list is incomplete.
void report_listing_failure(file_list &list, const directory_part &directory, int error);

// Whether one of the patterns of EXCLUDED matches NAME, a name that a search
// found.
bool is_excluded(const std::vector<std::string> &excluded, const char *name);

// Appends the files below DIRECTORY that PATTERN matches, every subdirectory's
// whole tree before the directory's own files, leaving out every file and
// directory that EXCLUDED matches; EXCLUDED is null when nothing is left out
// (tree_search.cpp).
void add_tree_matches(file_list &list, const directory_part &directory, const char *pattern,
                      const std::vector<std::string> *excluded);
