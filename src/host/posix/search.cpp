// The directory search. Where it knowingly differs from the DOS runtime it
// replaces:
// - Names are case-sensitive here, so found names are never lowercased and
//   matching is byte for byte; paths have no drives.
// - A search whose mask holds the directory bit lists real directories, and
//   files only when the mask asks for files too. The recursion lists each
//   directory once for its subdirectories and its files together; hidden
//   directories are then the caller's to pass over.
// - A symbolic link is never a directory, so a link loop cannot make the
//   recursion endless; the file search follows links and lists regular files
//   only, since opening a FIFO or a device would block or never end.
//
// The listing's own entry types are used wherever it gives them; only
// unknown types and symbolic links cost a stat.

#include <cerrno>
#include <cstring>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "host/filesystem.h"
#include "host/pool.h"
#include "host/posix/internal.h"

using namespace host_internal;

namespace {

constexpr unsigned file_attributes = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

bool hidden_name(const char *name)
{
    return name[0] == '.';
}

} // namespace

entry_kind host_internal::kind_of_listed(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return entry_kind::directory;
    case DT_LNK:
        return entry_kind::link;
    case DT_REG:
        return entry_kind::regular;
    case DT_UNKNOWN:
        return entry_kind::unknown;
    default:
        return entry_kind::other;
    }
}

namespace {

entry_kind kind_of_mode(mode_t mode)
{
    return S_ISDIR(mode) ? entry_kind::directory : S_ISLNK(mode) ? entry_kind::link
         : S_ISREG(mode) ? entry_kind::regular : entry_kind::other;
}

// Whether the entry is what the search's mask asks for, and its attributes.
bool classify_entry(int directory_fd, const char *name, entry_kind kind, unsigned mask, unsigned &attributes)
{
    attributes = hidden_name(name) ? attribute_hidden : 0;
    if ((attributes & ~mask) != 0)
        return false;

    struct stat info;
    if (kind == entry_kind::unknown) {
        if (fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        kind = kind_of_mode(info.st_mode);
    }
    if (kind == entry_kind::directory) {
        attributes |= attribute_directory;
        return (mask & attribute_directory) != 0;
    }
    if ((mask & file_attributes) == 0)
        return false;
    if (kind == entry_kind::link) {
        if (fstatat(directory_fd, name, &info, 0) != 0)
            return false;
        kind = S_ISREG(info.st_mode) ? entry_kind::regular : entry_kind::other;
    }
    attributes |= attribute_archive;
    return kind == entry_kind::regular;
}

listing_state *listing_of(const find_t &record)
{
    return static_cast<listing_state *>(record.listing);
}

// Ends the search of RECORD; its listing's buffer stays for its next search.
void end_search(find_t &record)
{
    if (record.listing_open)
        close_listing(*listing_of(record));
    record.listing_open = false;
    record.name = nullptr;
}

// A name without wildcards is answered by one lookup, not by a listing, so that
// thousands of names expanded by the shell cost one stat each.
int find_literal(const char *path, find_t &record)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        set_last_error(errno);
        return 1;
    }
    unsigned attributes = hidden_name(record.pattern) ? attribute_hidden : 0;
    if ((record.mask & attribute_directory) != 0) {
        if (lstat(path, &info) != 0 || !S_ISDIR(info.st_mode))
            return 1;
        attributes |= attribute_directory;
    } else {
        if (!S_ISREG(info.st_mode))
            return 1;
        attributes |= attribute_archive;
    }
    if ((attributes & (attribute_hidden | attribute_system) & ~record.mask) != 0)
        return 1;
    record.attributes = attributes;
    record.name = record.pattern;
    return 0;
}

// Starts a search for PATH; the slash before its last component, or null.
const char *start_search(const char *path, find_t &record, unsigned mask)
{
    end_search(record);
    record.mask = mask;
    record.file_pattern = nullptr;
    const char *slash = std::strrchr(path, '/');
    record.pattern = slash != nullptr ? slash + 1 : path;
    set_last_error(0);
    return slash;
}

// Lists the directory part of PATH, before its last slash SLASH (the current
// directory when there is none, the root when it is the first byte). The
// listing's buffer holds the directory's name while it is opened: a name too
// long for it is too long for the system as well.
bool open_search(find_t &record, const char *path, const char *slash)
{
    if (record.listing == nullptr) {
        void *memory = host_allocate(sizeof(listing_state));
        if (memory == nullptr) {
            set_last_error(host_short_of_memory);
            return false;
        }
        record.listing = new (memory) listing_state;
    }
    listing_state &listing = *listing_of(record);
    std::size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof listing.bytes) {
        set_last_error(ENAMETOOLONG);
        return false;
    }
    char *name = listing.bytes;
    if (length == 0)
        name[length++] = '.';
    else
        std::memcpy(name, path, length);
    name[length] = '\0';
    record.listing_open = open_listing(listing, name);
    return record.listing_open;
}

} // namespace

find_t::~find_t()
{
    end_search(*this);
    host_release(listing);
}

int host_findfirst(const char *path, find_t &record, unsigned mask)
{
    const char *slash = start_search(path, record, mask);
    if (*record.pattern == '\0')
        return 1;
    if (!host_has_wildcards(record.pattern))
        return find_literal(path, record);
    if (!open_search(record, path, slash))
        return 1;
    return host_findnext(record);
}

// One listing gives a tree search the directory's subdirectories and its
// files; the files are matched here.
int host_findtree(const char *directory, const char *pattern, find_t &record)
{
    const char *slash = start_search(directory, record, attribute_directory | file_attributes);
    record.file_pattern = pattern;
    if (!open_search(record, directory, slash))
        return 1;
    return host_findnext(record);
}

int host_findname(const char *path, find_t &record, unsigned mask)
{
    start_search(path, record, mask);
    if (*record.pattern == '\0')
        return 1;
    return find_literal(path, record);
}

int host_findnext(find_t &record)
{
    if (!record.listing_open)
        return 1;
    listing_state *listing = listing_of(record);
    const char *name;
    entry_kind kind;
    while (next_listed(*listing, name, kind)) {
        if (!host_wildcard_match(record.pattern, name))
            continue;
        if (!classify_entry(listing->fd, name, kind, record.mask, record.attributes))
            continue;
        if (record.file_pattern != nullptr && (record.attributes & attribute_directory) == 0 &&
            !host_wildcard_match(record.file_pattern, name))
            continue;
        record.name = name;
        return 0;
    }
    int error = host_last_error();
    end_search(record);
    set_last_error(error);
    return 1;
}

bool host_preserve_fncase()
{
    return true;
}

bool host_backslash_separates()
{
    return false;
}

std::size_t host_drive_prefix_length(const char *)
{
    return 0;
}
