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

#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "host/filesystem.h"
#include "host/memory.h"
#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/seams.h"

using namespace host_internal;

namespace {

std::atomic<void (*)(const char *)> after_listing{nullptr};
std::atomic<bool> listing_types_used{true};

constexpr unsigned file_attributes = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

bool hidden_name(const char *name)
{
    return name[0] == '.';
}

} // namespace

entry_kind host_internal::kind_of_listed(unsigned char type)
{
    if (!listing_types_used.load(std::memory_order_relaxed))
        return entry_kind::unknown;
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

// Whether the entry of INDEX in the listing is what the search's mask asks
// for, and a file what its file pattern asks for too, with its attributes in
// RECORD, its identity for a directory that is not hidden and for a file, and
// for a file whether it is a link. A link is looked up only once its name
// matches.
bool classify_entry(const listing_state &listing, const char *name, std::uint64_t index, entry_kind kind,
                    find_t &record)
{
    unsigned mask = record.mask;
    unsigned attributes = hidden_name(name) ? attribute_hidden : 0;
    if ((attributes & ~mask) != 0)
        return false;

    struct stat info;
    bool looked_up = kind == entry_kind::unknown;
    record.identity = {listing.volume, index};
    if (looked_up) {
        if (fstatat(listing.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        kind = kind_of_mode(info.st_mode);
        record.identity = identity_of(info);
    }
    if (kind == entry_kind::directory) {
        if ((mask & attribute_directory) == 0)
            return false;
        record.attributes = attributes | attribute_directory;
        // A directory is entered only as the one listed here, so its identity
        // goes with it: its own, which a directory's index in the listing is
        // not on every file system. A hidden one ("." and ".." among them) is
        // never entered.
        if ((attributes & attribute_hidden) != 0) {
            record.identity = host_any_directory;
            return true;
        }
        if (!looked_up && (fstatat(listing.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)))
            return false;
        record.identity = identity_of(info);
        return true;
    }
    if ((mask & file_attributes) == 0)
        return false;
    if (record.file_pattern != nullptr && !host_wildcard_match(record.file_pattern, name))
        return false;
    record.link = kind == entry_kind::link;
    if (record.link) {
        if (fstatat(listing.fd, name, &info, 0) != 0)
            return false;
        kind = S_ISREG(info.st_mode) ? entry_kind::regular : entry_kind::other;
        record.identity = identity_of(info);
    }
    record.attributes = attributes | attribute_archive;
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
// thousands of names expanded by the shell cost one lookup each; only a link
// costs a second, to what it leads to. An empty name (a path that ends in a
// separator) names nothing.
int find_literal(const char *path, find_t &record)
{
    if (*record.pattern == '\0')
        return 1;
    struct stat info;
    if (lstat(path, &info) != 0) {
        set_last_error(errno);
        return 1;
    }
    unsigned attributes = hidden_name(record.pattern) ? attribute_hidden : 0;
    if ((record.mask & attribute_directory) != 0) {
        if (!S_ISDIR(info.st_mode))
            return 1;
        attributes |= attribute_directory;
        record.identity = identity_of(info);
    } else {
        record.identity = host_any_file;
        record.link = S_ISLNK(info.st_mode);
        if (record.link && stat(path, &info) != 0) {
            set_last_error(errno);
            return 1;
        }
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
    record.searched = path;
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
    if (allocate_once<listing_state>(record.listing) == nullptr)
        return false;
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
    // A directory that a listing found is entered only as itself: not through
    // a link put in its place, and not as another directory reached through
    // a link put in place of one above it.
    bool checked = !(record.expected == host_any_directory);
    if (!open_listing(listing, name, checked ? no_follow(false) : 0)) {
        if (checked && (host_last_error() == ELOOP || host_last_error() == ENOTDIR))
            set_last_error(host_changed);
        return false;
    }
    struct stat info;
    int error = fstat(listing.fd, &info) != 0 ? errno : 0;
    if (error == 0 && checked && identities_checked() && !(identity_of(info) == record.expected))
        error = host_changed;
    if (error != 0) {
        close_listing(listing);
        set_last_error(error);
        return false;
    }
    listing.volume = identity_of(info).volume;
    record.listing_open = true;
    return true;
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
    return find_literal(path, record);
}

int host_findnext(find_t &record)
{
    if (!record.listing_open)
        return 1;
    listing_state *listing = listing_of(record);
    const char *name;
    std::uint64_t index;
    entry_kind kind;
    while (next_listed(*listing, name, index, kind)) {
        if (!host_wildcard_match(record.pattern, name))
            continue;
        if (!classify_entry(*listing, name, index, kind, record))
            continue;
        record.name = name;
        return 0;
    }
    int error = host_last_error();
    end_search(record);
    if (auto after = after_listing.load(std::memory_order_relaxed))
        after(record.searched);
    set_last_error(error);
    return 1;
}

void host_set_after_listing(void (*after)(const char *path))
{
    after_listing.store(after, std::memory_order_relaxed);
}

void host_set_listing_types(bool used)
{
    listing_types_used.store(used, std::memory_order_relaxed);
}

bool host_name_matches(const char *pattern, const char *name)
{
    return host_wildcard_match(pattern, name);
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
