// Found names keep their case: names on this host are case-sensitive, and a
// lowercased name would not open.
//
// Paths are held in growing strings, so a deep tree or a long name never
// overruns anything; a path that the system refuses simply finds nothing.

#include "files/files.h"

#include <cstring>
#include <string>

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

void add_matches(file_list &list, directory_part &directory, const std::string &pattern);

bool is_dot_entry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A directory with recursion: one listing gives both its subdirectories and its
// files. Each subdirectory's whole tree is added first, then the files, each in
// the order of the listing. Holding the names until the subdirectories are done
// keeps one directory open at a time however deep the tree goes.
void add_tree_matches(file_list &list, directory_part &directory, const std::string &pattern)
{
    std::string subdirectories;  // names, each followed by its terminating zero
    std::string files;
    find_t search;
    std::string everything = directory.system + "*";
    for (int found = host_findfirst(everything.c_str(), search, attribute_directory | file_mask);
         found == 0; found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) != 0) {
            // Hidden directories are never entered, and neither are "." and "..".
            if ((search.attributes & (attribute_hidden | attribute_system)) == 0 && !is_dot_entry(search.name))
                subdirectories.append(search.name).push_back('\0');
        } else if (host_wildcard_match(pattern.c_str(), search.name)) {
            files.append(search.name).push_back('\0');
        }
    }

    std::size_t stored_length = directory.stored.size();
    std::size_t system_length = directory.system.size();
    for (std::size_t at = 0; at < subdirectories.size(); at += std::strlen(&subdirectories[at]) + 1) {
        const char *name = &subdirectories[at];
        directory.stored.append(name).push_back('/');
        directory.system.append(name).push_back('/');
        add_matches(list, directory, pattern);
        directory.stored.resize(stored_length);
        directory.system.resize(system_length);
    }
    for (std::size_t at = 0; at < files.size(); at += std::strlen(&files[at]) + 1)
        append_entry(list, directory, &files[at]);
}

void add_matches(file_list &list, directory_part &directory, const std::string &pattern)
{
    if (recurse_subdirs != 0 && host_has_wildcards(pattern.c_str())) {
        add_tree_matches(list, directory, pattern);
        return;
    }
    find_t search;
    std::string specification = directory.system + pattern;
    for (int found = host_findfirst(specification.c_str(), search, file_mask); found == 0;
         found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) == 0)
            append_entry(list, directory, search.name);
    }
}

} // namespace

void add_file(file_list &list, const char *specification)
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
    add_matches(list, directory, pattern);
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
