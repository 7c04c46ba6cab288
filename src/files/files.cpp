// Found names keep their case: names on this host are case-sensitive, and a
// lowercased name would not open.
//
// Paths are held in growing strings, so a deep tree or a long name never
// overruns anything; a path that the system refuses simply finds nothing.

#include "files/files.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "host/host.h"

namespace {

// The directory part of a specification in two spellings: as the user wrote it,
// which every stored name begins with, and as the system is asked for it, where
// the separators that the user wrote as "\" are "/". Names found below it are
// appended to both unchanged, so a "\" inside a found name stays a character of
// that name.
struct directory_part {
    std::string stored;
    std::string system;
    bool spelled_alike;  // no "\" was written in it
};

char *joined(const std::string &directory, const char *found)
{
    std::size_t found_length = std::strlen(found);
    auto *name = new char[directory.size() + found_length + 1];
    std::memcpy(name, directory.data(), directory.size());
    std::memcpy(name + directory.size(), found, found_length + 1);
    return name;
}

void append_entry(file_list &list, const directory_part &directory, const char *found)
{
    auto *entry = new file_entry;
    entry->name = joined(directory.stored, found);
    entry->path = directory.spelled_alike ? nullptr : joined(directory.system, found);
    entry->next = nullptr;
    if (list.head != nullptr)
        list.tail->next = entry;
    else
        list.head = entry;
    list.tail = entry;
    ++list.count;
}

constexpr unsigned file_mask = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

bool is_dot_entry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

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
    more = file_list{};
}

// One directory of a tree searched with recursion: its subdirectories in the
// order of the listing, each with its whole tree, and its own matching files.
struct directory_task {
    directory_part directory;
    std::vector<std::unique_ptr<directory_task>> subdirectories;
    file_list files;
};

// The directories still to be listed, shared by the threads that list them.
struct tree_search {
    const std::string &pattern;
    std::mutex lock;
    std::condition_variable more_work;
    std::vector<directory_task *> waiting;
    std::size_t unfinished = 0;  // waiting or being listed
};

// One listing gives both the subdirectories and the files of a directory.
// Each subdirectory becomes a task of its own, queued for any thread.
void list_directory(tree_search &search, directory_task &task)
{
    find_t record;
    const directory_part &directory = task.directory;
    std::string everything = directory.system + "*";
    for (int found = host_findfirst(everything.c_str(), record, attribute_directory | file_mask);
         found == 0; found = host_findnext(record)) {
        if ((record.attributes & attribute_directory) != 0) {
            // Hidden directories are never entered, and neither are "." and "..".
            if ((record.attributes & (attribute_hidden | attribute_system)) != 0 || is_dot_entry(record.name))
                continue;
            auto sub = std::make_unique<directory_task>();
            sub->directory = {directory.stored + record.name + "/", directory.system + record.name + "/",
                              directory.spelled_alike};
            task.subdirectories.push_back(std::move(sub));
        } else if (host_wildcard_match(search.pattern.c_str(), record.name)) {
            append_entry(task.files, directory, record.name);
        }
    }
    if (task.subdirectories.empty())
        return;
    std::lock_guard<std::mutex> hold(search.lock);
    for (auto &sub : task.subdirectories)
        search.waiting.push_back(sub.get());
    search.unfinished += task.subdirectories.size();
    search.more_work.notify_all();
}

void list_until_done(tree_search &search)
{
    std::unique_lock<std::mutex> hold(search.lock);
    for (;;) {
        search.more_work.wait(hold, [&] { return !search.waiting.empty() || search.unfinished == 0; });
        if (search.waiting.empty())
            return;
        directory_task *task = search.waiting.back();
        search.waiting.pop_back();
        hold.unlock();
        list_directory(search, *task);
        hold.lock();
        if (--search.unfinished == 0)
            search.more_work.notify_all();
    }
}

// Every subdirectory's whole tree first, then the directory's own files: the
// order of a depth-first search, however the listings were shared out.
void join_in_order(file_list &list, directory_task &task)
{
    for (auto &sub : task.subdirectories)
        join_in_order(list, *sub);
    splice(list, task.files);
}

// With recursion, the directories of the tree are listed by THREADS threads
// side by side, and the results joined in the one-thread order.
void add_tree_matches(file_list &list, const directory_part &directory, const std::string &pattern,
                      unsigned threads)
{
    directory_task top;
    top.directory = directory;
    tree_search search{pattern, {}, {}, {&top}, 1};
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back(list_until_done, std::ref(search));
    list_until_done(search);
    for (std::thread &helper : helpers)
        helper.join();
    join_in_order(list, top);
}

} // namespace

void add_file(file_list &list, const char *specification, unsigned threads)
{
    const char *last_separator = nullptr;
    for (const char *p = specification; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            last_separator = p;
    }

    directory_part directory;
    std::string pattern;
    if (last_separator == nullptr) {
        directory.stored = "./";
        pattern = specification;
    } else {
        directory.stored.assign(specification, last_separator + 1);
        pattern = last_separator + 1;
    }
    directory.system = directory.stored;
    directory.spelled_alike = true;
    for (char &c : directory.system) {
        if (c == '\\') {
            c = '/';
            directory.spelled_alike = false;
        }
    }
    if (recurse_subdirs != 0 && host_has_wildcards(pattern.c_str())) {
        add_tree_matches(list, directory, pattern, std::max(1u, threads));
        return;
    }
    find_t search;
    std::string path = directory.system + pattern;
    for (int found = host_findfirst(path.c_str(), search, file_mask); found == 0; found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) == 0)
            append_entry(list, directory, search.name);
    }
}

void remove_all_files(file_list &list)
{
    if (list.head == nullptr)
        return;
    for (file_entry *entry = list.head; entry != nullptr;) {
        file_entry *next = entry->next;
        delete[] entry->name;
        delete[] entry->path;
        delete entry;
        --list.count;
        entry = next;
    }
    list.head = nullptr;
    list.tail = nullptr;
}

const char *entry_path(const file_entry &entry)
{
    return entry.path != nullptr ? entry.path : entry.name;
}
