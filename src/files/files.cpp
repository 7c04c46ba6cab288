// The list of files, and the expansion of one specification into it.
//
// Found names keep their case: names on this host are case-sensitive, and a
// lowercased name would not open.
//
// Paths are held in growing strings, so a deep tree or a long name never
// overruns anything; a path that the system refuses simply finds nothing.

#include "files/files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "files/internal.h"
#include "switches.h"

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
    directory_part directory;
    if (!named_directory(list.blocks, stored.c_str(), system.c_str(), stored.size(), directory))
        return;
    if (recurse_subdirs != 0 && host_has_wildcards(pattern)) {
        add_tree_matches(list, directory, pattern);
        return;
    }
    find_t search;
    std::string path = system + pattern;
    for (int found = host_findfirst(path.c_str(), search, file_mask); found == 0; found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) == 0)
            append_entry(list, list.blocks, directory, search);
    }
    // A name without wildcards is looked up, not listed: no directory to tell of.
    if (host_has_wildcards(pattern))
        report_listing_failure(list, directory, host_last_error());
}

void add_name(file_list &list, const char *name)
{
    const char *slash = std::strrchr(name, '/');
    std::string stored = slash == nullptr ? std::string("./") : std::string(name, slash + 1);
    directory_part directory{stored.c_str(), stored.c_str(), stored.size(), true, nullptr};
    std::string path = stored + (slash == nullptr ? name : slash + 1);
    find_t search;
    if (host_findname(path.c_str(), search, file_mask) == 0 && (search.attributes & attribute_directory) == 0)
        append_entry(list, list.blocks, directory, search);
}


const char *entry_path(const file_entry &entry, std::string &room)
{
    const file_directory *directory = entry.directory;
    if (directory == nullptr || std::memcmp(entry.name, directory->path, directory->length) == 0)
        return entry.name;
    room.assign(directory->path, directory->length).append(entry.name + directory->length);
    return room.c_str();
}

host_file_name entry_file_name(const file_entry &entry, std::string &room)
{
    host_file_name name;
    name.path = entry_path(entry, room);
    name.follow = entry.follow;
    const file_directory *directory = entry.directory;
    if (directory != nullptr && !(directory->identity == host_any_directory)) {
        name.identity = {directory->identity.volume, entry.index};
        name.directory = directory->path;
        name.directory_identity = directory->identity;
        name.name_in_directory = entry.name + directory->length;
    }
    return name;
}
