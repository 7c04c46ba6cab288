// The search through a tree, for a pattern with recursion: the directories of
// the tree are listed by the run's threads side by side, and the results
// joined in the order in which one thread alone would find them. A directory
// that could not be listed is told at the place where that one thread would
// meet it.

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/internal.h"
#include "host/pool.h"

namespace {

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
    // What the files found in it are opened through, and the identity that
    // its parent's listing gave it, which its own listing must find (for the
    // top of the tree, which was named, any).
    file_directory record;
    directory_task *first_subdirectory;
    directory_task *last_subdirectory;
    directory_task *next_sibling;
    directory_task *next_handed_back;
    file_list files;
    int listing_error;  // why the directory could not be listed, or 0
    bool found;         // found by its parent's listing, not named
};

// A tree being searched. Each worker carves what it finds from a chain of its
// own; the thread that searches carves from the list's own chain. A thread of
// the pool that runs out of memory hands its directory back to the thread that
// searches, which lists it again itself.
struct tree_search {
    const char *pattern;
    const std::vector<std::string> *excluded;  // null when nothing is left out
    file_list &list;
    unsigned owner;  // the worker of the thread that searches
    std::vector<file_block *> chains;
    // A search record for each worker, which keeps its buffer from one
    // directory to the next: the threads list thousands of directories side
    // by side, and an allocation for each would be a turn at the C library's
    // lock.
    std::unique_ptr<find_t[]> records;
    std::unique_ptr<std::string[]> listing_paths;  // each worker's "DIRECTORY/*"
    std::atomic<std::uint64_t> unfinished;  // directories queued or being listed
    std::atomic<directory_task *> handed_back;
};
static_assert(alignof(directory_task) <= carve_alignment);

void list_task(void *directory, unsigned worker);

// A directory of the search, carved from CHAIN, named "DIRECTORY/NAME/", of
// the IDENTITY that the listing of DIRECTORY gave it; null when the memory
// could not be had.
directory_task *new_directory(tree_search &search, file_block *&chain, const directory_part &directory,
                              const char *name, const host_identity &identity)
{
    std::size_t name_length = std::strlen(name);
    void *memory = carve(chain, sizeof(directory_task));
    char *system = joined(chain, directory.system, directory.length, name, name_length, "/");
    char *stored = directory.spelled_alike ? system
                                           : joined(chain, directory.stored, directory.length, name, name_length, "/");
    if (memory == nullptr || system == nullptr || stored == nullptr)
        return nullptr;
    auto *made = new (memory) directory_task{};
    made->task = {list_task, made, nullptr};
    made->search = &search;
    std::size_t length = directory.length + name_length + 1;
    made->record = {system, length, identity};
    made->directory = {stored, system, length, directory.spelled_alike, &made->record};
    made->found = true;
    return made;
}

// Lists TASK's directory into it; false when a thread of the pool could not
// have the memory, and then TASK holds nothing.
bool list_into(tree_search &search, directory_task &task, file_block *&chain)
{
    find_t &record = search.records[host_worker()];
    std::string &path = search.listing_paths[host_worker()];
    const directory_part &directory = task.directory;
    path.assign(directory.system, directory.length).append("*");
    record.expected = task.record.identity;
    for (int found = host_findtree(path.c_str(), search.pattern, record); found == 0; found = host_findnext(record)) {
        if (search.excluded != nullptr && is_excluded(*search.excluded, record.name))
            continue;
        if ((record.attributes & attribute_directory) != 0) {
            // Hidden directories are never entered, and neither are "." and "..".
            if ((record.attributes & (attribute_hidden | attribute_system)) != 0 || is_dot_entry(record.name))
                continue;
            directory_task *sub = new_directory(search, chain, directory, record.name, record.identity);
            if (sub == nullptr)
                return false;
            if (task.last_subdirectory != nullptr)
                task.last_subdirectory->next_sibling = sub;
            else
                task.first_subdirectory = sub;
            task.last_subdirectory = sub;
        } else if (!append_entry(task.files, chain, directory, record)) {
            return false;
        }
    }
    task.listing_error = host_last_error();
    // A directory that its parent's listing showed is there: when it cannot
    // be found now, it was renamed away or a directory above it was swapped,
    // and its whole tree is missing from the count.
    if (task.found && host_error_is_missing(task.listing_error))
        task.listing_error = host_changed;
    return task.listing_error != host_short_of_memory;
}

// One listing gives both the subdirectories and the files of a directory.
// Each subdirectory becomes a task of its own, queued for any thread.
void list_directory(tree_search &search, directory_task &task, unsigned worker)
{
    file_block *&chain = worker == search.owner ? search.list.blocks : search.chains[worker];
    if (!list_into(search, task, chain) && worker != search.owner) {
        // The listing cut short still holds its directory open: it is closed
        // here, by the thread that opened it, as the count of the descriptors
        // that each thread holds needs, and not when the search ends.
        find_t &record = search.records[worker];
        record.~find_t();
        new (&record) find_t;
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

} // namespace

// The calling thread lists the top itself, so a tree of one directory wakes
// no thread.
void add_tree_matches(file_list &list, const directory_part &directory, const char *pattern,
                      const std::vector<std::string> *excluded)
{
    tree_search search{pattern,
                       excluded,
                       list,
                       host_worker(),
                       std::vector<file_block *>(host_worker_limit(), nullptr),
                       std::make_unique<find_t[]>(host_worker_limit()),
                       std::make_unique<std::string[]>(host_worker_limit()),
                       {1},
                       {nullptr}};
    directory_task top{};
    top.search = &search;
    top.directory = directory;
    top.record.identity = host_any_directory;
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
