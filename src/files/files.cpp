// Found names keep their case: names on this host are case-sensitive, and a
// lowercased name would not open.
//
// Paths are held in growing strings, so a deep tree or a long name never
// overruns anything; a path that the system refuses simply finds nothing.
//
// Entries and their names are not allocated one by one: they are carved from
// blocks, each chain of blocks filled by one thread, and the list releases its
// blocks whole. The threads of a search thus append without taking the C
// library's allocation lock, which they would otherwise fight over, and the
// list costs one allocation per block instead of two per file.

#include "files/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "switches.h"

struct file_block {
    file_block *next;
    std::size_t size;  // of the storage behind this header
    std::size_t used;
};

namespace {

constexpr std::size_t first_block_size = 4096;
constexpr std::size_t largest_block_size = 16384;
constexpr std::size_t carve_alignment = alignof(file_entry);
static_assert(sizeof(file_block) % carve_alignment == 0);

// BYTES from the newest block of CHAIN, which gets a new block in front when
// they do not fit. Blocks grow from small to large, so a list of a few files
// stays small and a long one costs few allocations. Null only on a thread of
// the pool that cannot have the memory (host_allocate).
void *carve(file_block *&chain, std::size_t bytes)
{
    bytes = (bytes + carve_alignment - 1) / carve_alignment * carve_alignment;
    file_block *block = chain;
    if (block == nullptr || block->size - block->used < bytes) {
        std::size_t size = block == nullptr ? first_block_size : std::min(2 * block->size, largest_block_size);
        size = std::max(size, bytes);
        auto *made = static_cast<file_block *>(host_allocate(sizeof(file_block) + size));
        if (made == nullptr)
            return nullptr;
        *made = {chain, size, 0};
        chain = block = made;
    }
    void *at = reinterpret_cast<unsigned char *>(block + 1) + block->used;
    block->used += bytes;
    return at;
}

// Puts the blocks of MORE behind the newest block of CHAIN, which stays the
// one that is carved from next.
void adopt_blocks(file_block *&chain, file_block *more)
{
    if (more == nullptr)
        return;
    file_block *last = more;
    while (last->next != nullptr)
        last = last->next;
    if (chain == nullptr) {
        chain = more;
        return;
    }
    last->next = chain->next;
    chain->next = more;
}

// The directory part of a specification in two spellings: as the user wrote it,
// which every stored name begins with, and as the system is asked for it, where
// the separators that the user wrote as "\\" are "/". Both have LENGTH bytes.
// Names found below it are appended to both unchanged, so a "\\" inside a found
// name stays a character of that name.
struct directory_part {
    const char *stored;
    const char *system;  // followed by "*" in a tree search
    std::size_t length;
    bool spelled_alike;  // no "\\" was written in it; SYSTEM is then STORED
};

char *joined(file_block *&chain, const char *directory, std::size_t length, const char *found,
             std::size_t found_length, const char *behind = "")
{
    std::size_t behind_length = std::strlen(behind);
    auto *text = static_cast<char *>(carve(chain, length + found_length + behind_length + 1));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, directory, length);
    std::memcpy(text + length, found, found_length);
    std::memcpy(text + length + found_length, behind, behind_length + 1);
    return text;
}

// Appends an entry to LIST, carved from CHAIN; false when the memory could
// not be had (on a pool thread only).
bool append_entry(file_list &list, file_block *&chain, const directory_part &directory, const char *found)
{
    std::size_t found_length = std::strlen(found);
    void *memory = carve(chain, sizeof(file_entry));
    if (memory == nullptr)
        return false;
    auto *entry = new (memory) file_entry{};
    entry->name = joined(chain, directory.stored, directory.length, found, found_length);
    entry->path = directory.spelled_alike ? nullptr
                                          : joined(chain, directory.system, directory.length, found, found_length);
    if (entry->name == nullptr || (!directory.spelled_alike && entry->path == nullptr))
        return false;
    entry->next = nullptr;
    if (list.head != nullptr)
        list.tail->next = entry;
    else
        list.head = entry;
    list.tail = entry;
    ++list.count;
    return true;
}

constexpr unsigned file_mask = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

// A directory that exists but could not be listed is told on standard error,
// so that totals short of its files do not pass unnoticed, and the list is
// incomplete. It is named as the stored names spell it, without the last
// separator.
void report_listing_failure(file_list &list, const directory_part &directory, int error)
{
    if (error == 0 || host_error_is_missing(error))
        return;
    int length = static_cast<int>(directory.length > 1 ? directory.length - 1 : directory.length);
    host_notice("%.*s: %s\n", length, directory.stored, host_error_text(error));
    list.incomplete = true;
}

bool is_dot_entry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Moves the entries of MORE to the end of LIST; the blocks stay where they are.
void splice(file_list &list, file_list &more)
{
    if (more.head == nullptr)
        return;
    if (list.head != nullptr)
        list.tail->next = more.head;
    else
        list.head = more.head;
    list.tail = more.tail;
    list.count += more.count;
    more.head = more.tail = nullptr;
    more.count = 0;
}

// One directory of a tree searched with recursion: its subdirectories in the
// order of the listing, each with its whole tree, and its own matching files.
// Directories are carved from the blocks like entries, so the search allocates
// nothing of its own and frees its records with the list's blocks, without
// recursion however deep the tree.
struct directory_task {
    host_task task;
    struct tree_search *search;
    directory_part directory;
    directory_task *first_subdirectory;
    directory_task *last_subdirectory;
    directory_task *next_sibling;
    directory_task *next_handed_back;
    file_list files;
    int listing_error;  // why the directory could not be listed, or 0
};

// A tree being searched. Each worker carves what it finds from a chain of its
// own; the thread that searches carves from the list's own chain. A thread of
// the pool that runs out of memory hands its directory back to the thread that
// searches, which lists it again itself.
struct tree_search {
    const char *pattern;
    file_list &list;
    unsigned owner;  // the worker of the thread that searches
    std::vector<file_block *> chains;
    std::atomic<std::uint64_t> unfinished;  // directories queued or being listed
    std::atomic<directory_task *> handed_back;
};

void list_task(void *directory, unsigned worker);

// A directory of the search, carved from CHAIN, named "DIRECTORY/NAME/" and
// for the system with "*" behind; null when the memory could not be had.
directory_task *new_directory(tree_search &search, file_block *&chain, const directory_part &directory,
                              const char *name)
{
    std::size_t name_length = std::strlen(name);
    void *memory = carve(chain, sizeof(directory_task));
    char *system = joined(chain, directory.system, directory.length, name, name_length, "/*");
    char *stored = directory.spelled_alike ? system
                                           : joined(chain, directory.stored, directory.length, name, name_length, "/");
    if (memory == nullptr || system == nullptr || stored == nullptr)
        return nullptr;
    auto *made = new (memory) directory_task{};
    made->task = {list_task, made, nullptr};
    made->search = &search;
    made->directory = {stored, system, directory.length + name_length + 1, directory.spelled_alike};
    return made;
}

// Lists TASK's directory into it; false when a thread of the pool could not
// have the memory, and then TASK holds nothing.
bool list_into(tree_search &search, directory_task &task, file_block *&chain)
{
    find_t record;
    const directory_part &directory = task.directory;
    for (int found = host_findfirst(directory.system, record, attribute_directory | file_mask); found == 0;
         found = host_findnext(record)) {
        if ((record.attributes & attribute_directory) != 0) {
            // Hidden directories are never entered, and neither are "." and "..".
            if ((record.attributes & (attribute_hidden | attribute_system)) != 0 || is_dot_entry(record.name))
                continue;
            directory_task *sub = new_directory(search, chain, directory, record.name);
            if (sub == nullptr)
                return false;
            if (task.last_subdirectory != nullptr)
                task.last_subdirectory->next_sibling = sub;
            else
                task.first_subdirectory = sub;
            task.last_subdirectory = sub;
        } else if (host_wildcard_match(search.pattern, record.name)) {
            if (!append_entry(task.files, chain, directory, record.name))
                return false;
        }
    }
    task.listing_error = host_last_error();
    return task.listing_error != ENOMEM;
}

// One listing gives both the subdirectories and the files of a directory.
// Each subdirectory becomes a task of its own, queued for any thread.
void list_directory(tree_search &search, directory_task &task, unsigned worker)
{
    file_block *&chain = worker == search.owner ? search.list.blocks : search.chains[worker];
    if (!list_into(search, task, chain) && worker != search.owner) {
        // What was carved stays in the chain, unused, until the list goes.
        task.first_subdirectory = task.last_subdirectory = nullptr;
        task.files = file_list{};
        task.listing_error = 0;
        task.next_handed_back = search.handed_back.load();
        while (!search.handed_back.compare_exchange_weak(task.next_handed_back, &task)) {
        }
        host_wake_helpers();
        return;
    }
    std::uint64_t subdirectories = 0;
    for (directory_task *sub = task.first_subdirectory; sub != nullptr; sub = sub->next_sibling)
        ++subdirectories;
    search.unfinished.fetch_add(subdirectories);
    for (directory_task *sub = task.first_subdirectory; sub != nullptr; sub = sub->next_sibling)
        host_submit(sub->task);
}

void finish_directory(tree_search &search)
{
    if (search.unfinished.fetch_sub(1) == 1)
        host_wake_helpers();
}

void list_task(void *context, unsigned worker)
{
    auto &directory = *static_cast<directory_task *>(context);
    list_directory(*directory.search, directory, worker);
    finish_directory(*directory.search);
}

// The searching thread waits until the tree is done, or until a directory was
// handed back for want of memory.
bool tree_done_or_short(const void *context)
{
    const auto &search = *static_cast<const tree_search *>(context);
    return search.unfinished.load() == 0 || search.handed_back.load() != nullptr;
}

// Every subdirectory's whole tree first, then the directory's own files: the
// order of a depth-first search, however the listings were shared out. A
// directory that could not be listed is told when the walk enters it, which is
// where a search by one thread meets it. The walk keeps its path in a vector,
// not on the stack.
void join_in_order(file_list &list, directory_task &top)
{
    std::vector<directory_task *> path{&top};
    report_listing_failure(list, top.directory, top.listing_error);
    directory_task *next = top.first_subdirectory;
    while (!path.empty()) {
        if (next != nullptr) {
            report_listing_failure(list, next->directory, next->listing_error);
            path.push_back(next);
            next = next->first_subdirectory;
            continue;
        }
        directory_task *done = path.back();
        path.pop_back();
        splice(list, done->files);
        next = done->next_sibling;
        if (done == &top)
            break;
    }
}

// With recursion, the directories of the tree are listed by the run's threads
// side by side, and the results joined in the one-thread order. The calling
// thread lists the top itself, so a tree of one directory wakes no thread.
void add_tree_matches(file_list &list, const directory_part &directory, const char *pattern)
{
    tree_search search{pattern, list, host_worker(), std::vector<file_block *>(host_worker_limit(), nullptr),
                       {1}, {nullptr}};
    std::string system = std::string(directory.system, directory.length) + "*";
    directory_task top{};
    top.search = &search;
    top.directory = {directory.spelled_alike ? system.c_str() : directory.stored, system.c_str(), directory.length,
                     directory.spelled_alike};
    list_directory(search, top, search.owner);
    finish_directory(search);
    for (;;) {
        host_help_until(tree_done_or_short, &search);
        directory_task *back = search.handed_back.exchange(nullptr);
        if (back == nullptr)
            break;
        // Memory is short: the rest of the run is one thread's, which needs
        // the least of it. The directories still queued are listed here.
        host_shed_threads();
        for (directory_task *next; back != nullptr; back = next) {
            next = back->next_handed_back;
            search.unfinished.fetch_add(1);
            list_directory(search, *back, search.owner);
            finish_directory(search);
        }
    }
    join_in_order(list, top);
    for (file_block *chain : search.chains)
        adopt_blocks(list.blocks, chain);
}

} // namespace

void add_file(file_list &list, const char *specification)
{
    const char *last_separator = nullptr;
    for (const char *p = specification; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            last_separator = p;
    }

    std::string stored = last_separator == nullptr ? std::string("./") : std::string(specification, last_separator + 1);
    const char *pattern = last_separator == nullptr ? specification : last_separator + 1;
    std::string system = stored;
    std::replace(system.begin(), system.end(), '\\', '/');
    directory_part directory{stored.c_str(), system.c_str(), stored.size(), system == stored};
    if (recurse_subdirs != 0 && host_has_wildcards(pattern)) {
        add_tree_matches(list, directory, pattern);
        return;
    }
    find_t search;
    std::string path = system + pattern;
    for (int found = host_findfirst(path.c_str(), search, file_mask); found == 0; found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) == 0)
            append_entry(list, list.blocks, directory, search.name);
    }
    // A name without wildcards is looked up, not listed: no directory to tell of.
    if (host_has_wildcards(pattern))
        report_listing_failure(list, directory, host_last_error());
}

void add_name(file_list &list, const char *name)
{
    const char *slash = std::strrchr(name, '/');
    std::string stored = slash == nullptr ? std::string("./") : std::string(name, slash + 1);
    directory_part directory{stored.c_str(), stored.c_str(), stored.size(), true};
    std::string path = stored + (slash == nullptr ? name : slash + 1);
    find_t search;
    if (host_findname(path.c_str(), search, file_mask) == 0 && (search.attributes & attribute_directory) == 0)
        append_entry(list, list.blocks, directory, search.name);
}

void remove_all_files(file_list &list)
{
    // The entries live in the blocks: freeing the blocks frees them all,
    // without a walk through every entry of a cold list. A list without
    // entries may still hold blocks: the records of the directories that a
    // search went through.
    list.count = 0;
    for (file_block *block = list.blocks; block != nullptr;) {
        file_block *next = block->next;
        host_release(block);
        block = next;
    }
    list.head = nullptr;
    list.tail = nullptr;
    list.blocks = nullptr;
}

const char *entry_path(const file_entry &entry)
{
    return entry.path != nullptr ? entry.path : entry.name;
}
