// The list of files, and the expansion of one specification into it.
//
// Where a drive names the directory of a specification without a separator
// (c:*.c), the drive is its directory part: the names found there are stored
// as c:foo.c and open on that drive, where "./" would open the current
// directory's files of the same names.
//
// Paths are held in growing strings, so a deep tree or a long name never
// overruns anything; a path that the system refuses simply finds nothing.

#include "files/files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "files/internal.h"
#include "switches.h"

namespace {

// The directory part of a specification without a separator: its drive
// ("c:" in "c:*.c"), so that the names found open on that drive, or "./".
std::string directory_without_separator(const char *specification, std::size_t drive)
{
    return drive > 0 ? std::string(specification, drive) : std::string("./");
}

// The found part of ENTRY's name as the system spelled it, and its length.
const char *found_as_spelled(const file_entry &entry, std::size_t &length)
{
    std::size_t name_length = std::strlen(entry.name);
    const char *found = entry.name + name_length + 1;
    length = std::strlen(found);
    return found;
}

// Why a name that collected nothing did: what PATH, its spelling for the
// system, names now. TEXT is the name as given, whose trailing SEPARATORS
// are left out of a directory's base.
collected_t why_nothing(const char *path, const char *text, const char *separators)
{
    collected_t collected;
    switch (host_lookup(path)) {
    case host_directory: {
        std::size_t last = std::string_view(text).find_last_not_of(separators);
        collected.why = nothing_found_e::directory;
        collected.base_length = last == std::string_view::npos ? 0 : last + 1;
        break;
    }
    case host_regular:
    case host_other:
        collected.why = nothing_found_e::not_regular;
        break;
    case host_missing:
        collected.why = nothing_found_e::missing;
        collected.error = host_last_error();
        break;
    }
    return collected;
}

// Appends the files that PATTERN, the last component of a specification whose
// directory part is STORED as written and SYSTEM as the system is asked for it,
// finds there, and below it with recursion, but those that EXCLUDED matches.
void add_matches(file_list &list, const std::string &stored, const std::string &system, const char *pattern,
                 const std::vector<std::string> &excluded)
{
    directory_part directory;
    if (!named_directory(list.blocks, stored.c_str(), system.c_str(), stored.size(), directory))
        return;
    // A name without wildcards was given whole, and is never left out.
    bool wildcards = host_has_wildcards(pattern);
    const std::vector<std::string> *leaving_out = wildcards && !excluded.empty() ? &excluded : nullptr;
    if (recurse_subdirs != 0 && wildcards) {
        add_tree_matches(list, directory, pattern, leaving_out);
        return;
    }
    find_t search;
    std::string path = system + pattern;
    for (int found = host_findfirst(path.c_str(), search, file_mask); found == 0; found = host_findnext(search)) {
        if ((search.attributes & attribute_directory) == 0 &&
            (leaving_out == nullptr || !is_excluded(*leaving_out, search.name)))
            append_entry(list, list.blocks, directory, search);
    }
    // A name without wildcards is looked up, not listed: no directory to tell of.
    if (wildcards)
        report_listing_failure(list, directory, host_last_error());
}

// A directory named with recursion is searched as "SPECIFICATION/*" is: the
// separator is put in only where the name does not end in one (or in a
// drive, whose current directory it names), so no name holds two in a row.
// A tree that holds no file found nothing, as a pattern may.
collected_t add_named_tree(file_list &list, const char *specification, const std::vector<std::string> &excluded)
{
    std::string pattern = specification;
    char last = pattern.back();
    if (last != '/' && last != '\\' && host_drive_prefix_length(specification) != pattern.size())
        pattern += '/';
    pattern += '*';
    return add_file(list, pattern.c_str(), excluded);
}

} // namespace

bool is_excluded(const std::vector<std::string> &excluded, const char *name)
{
    for (const std::string &pattern : excluded) {
        if (host_name_matches(pattern.c_str(), name))
            return true;
    }
    return false;
}

collected_t add_file(file_list &list, const char *specification, const std::vector<std::string> &excluded)
{
    const char *last_separator = nullptr;
    for (const char *p = specification; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            last_separator = p;
    }

    std::size_t drive = last_separator == nullptr ? host_drive_prefix_length(specification) : 0;
    std::string stored = last_separator == nullptr ? directory_without_separator(specification, drive)
                                                   : std::string(specification, last_separator + 1);
    const char *pattern = last_separator == nullptr ? specification + drive : last_separator + 1;
    std::string system = stored;
    std::replace(system.begin(), system.end(), '\\', '/');
    std::uint64_t before = list.count;
    add_matches(list, stored, system, pattern, excluded);
    if (list.count > before)
        return {list.count - before};
    if (host_has_wildcards(pattern))
        return {0, nothing_found_e::pattern};
    collected_t why = why_nothing((system + pattern).c_str(), specification, "/\\");
    if (why.why == nothing_found_e::directory && recurse_subdirs != 0)
        return add_named_tree(list, specification, excluded);
    return why;
}

collected_t add_name(file_list &list, const char *name)
{
    const char *slash = std::strrchr(name, '/');
    if (const char *backslash = std::strrchr(name, '\\'); backslash != nullptr && host_backslash_separates())
        slash = slash == nullptr || backslash > slash ? backslash : slash;
    std::size_t drive = slash == nullptr ? host_drive_prefix_length(name) : 0;
    std::string stored = slash == nullptr ? directory_without_separator(name, drive) : std::string(name, slash + 1);
    directory_part directory{stored.c_str(), stored.c_str(), stored.size(), true, nullptr};
    std::string path = stored + (slash == nullptr ? name + drive : slash + 1);
    find_t search;
    if (host_findname(path.c_str(), search, file_mask) == 0 && (search.attributes & attribute_directory) == 0 &&
        append_entry(list, list.blocks, directory, search))
        return {1};
    return why_nothing(path.c_str(), name, host_backslash_separates() ? "/\\" : "/");
}

const char *entry_path(const file_entry &entry, std::string &room)
{
    const file_directory *directory = entry.directory;
    if (entry.lowercased) {
        std::size_t found_length;
        const char *found = found_as_spelled(entry, found_length);
        std::size_t length = std::strlen(entry.name) - found_length;
        room.assign(directory != nullptr ? directory->path : entry.name, length).append(found, found_length);
        return room.c_str();
    }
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
        std::size_t found_length;
        name.name_in_directory = entry.lowercased ? found_as_spelled(entry, found_length)
                                                  : entry.name + directory->length;
    }
    return name;
}
