// The directory search. Where it knowingly differs from the DOS runtime it
// replaces:
// - Names are case-sensitive here, so found names are never lowercased and
//   matching is byte for byte.
// - A search whose mask holds the directory bit lists real directories, and
//   files only when the mask asks for files too. The recursion lists each
//   directory once for its subdirectories and its files together; hidden
//   directories are then the caller's to pass over.
// - A symbolic link is never a directory, so a link loop cannot make the
//   recursion endless; the file search follows links and lists regular files
//   only, since opening a FIFO or a device would block or never end.
//
// A search allocates nothing once its thread has searched before: the
// listing's buffer is kept for the thread's next search, and where the system
// has getdents64 (Linux) the directory is read straight into it; elsewhere
// readdir serves. Where the listing gives no entry types (d_type), every entry
// costs a stat. The threads of a run
// list thousands of directories side by side, and each allocation would be a
// turn at the C library's lock.

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/internal.h"

using namespace host_internal;

namespace {

constexpr unsigned file_attributes = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

// The buffers of searches that ended, kept for the thread's next ones. Searches
// may nest, so each open search has a buffer of its own.
struct spare_listing {
    spare_listing *next;
};
thread_local spare_listing *spare_listings = nullptr;

// What an open search holds behind find_t::listing.
struct listing_state {
    int fd;
#if defined(BREVIMAR_HAVE_GETDENTS64)
    std::size_t position;  // in BYTES, which getdents64 fills with entries
    std::size_t filled;
#else
    DIR *dir;
#endif
    alignas(8) char bytes[32768];
};
static_assert(sizeof(listing_state) >= sizeof(spare_listing));

// Null only on a pool thread that cannot have the memory.
listing_state *take_listing()
{
    void *memory = spare_listings;
    if (memory != nullptr)
        spare_listings = spare_listings->next;
    else
        memory = host_allocate(sizeof(listing_state));
    return static_cast<listing_state *>(memory);
}

void give_back(listing_state *listing)
{
    auto *spare = reinterpret_cast<spare_listing *>(listing);
    spare->next = spare_listings;
    spare_listings = spare;
}

} // namespace

void host_internal::release_spare_listings()
{
    while (spare_listing *spare = spare_listings) {
        spare_listings = spare->next;
        host_release(spare);
    }
}

namespace {

bool hidden_name(const char *name)
{
    return name[0] == '.';
}

enum class entry_kind { unknown, directory, link, regular, other };

entry_kind kind_of_mode(mode_t mode)
{
    return S_ISDIR(mode) ? entry_kind::directory : S_ISLNK(mode) ? entry_kind::link
         : S_ISREG(mode) ? entry_kind::regular : entry_kind::other;
}

// Whether the entry is what the search's mask asks for, and its attributes.
// The listing's own type is used wherever it is known; only unknown types and
// symbolic links cost a stat.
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

void end_search(find_t &record)
{
    auto *listing = static_cast<listing_state *>(record.listing);
    if (listing != nullptr) {
#if defined(BREVIMAR_HAVE_GETDENTS64)
        close_descriptor(listing->fd);
#else
        closedir(listing->dir);
        forget_descriptor();
#endif
        give_back(listing);
    }
    record.listing = nullptr;
    record.name = nullptr;
}

// Opens the directory of the search for PATH, the part before its last slash
// SLASH (the current directory when there is none); false with the reason in
// last_error. The listing's buffer holds the directory's name while it is
// opened: a name too long for it is too long for the system as well.
bool open_listing(find_t &record, const char *path, const char *slash)
{
    listing_state *listing = take_listing();
    if (listing == nullptr) {
        set_last_error(ENOMEM);
        return false;
    }
    std::size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof listing->bytes) {
        give_back(listing);
        set_last_error(ENAMETOOLONG);
        return false;
    }
    char *name = listing->bytes;
    if (length == 0)
        name[length++] = '.';
    else
        std::memcpy(name, path, length);
    name[length] = '\0';
    int fd = open_descriptor(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        give_back(listing);
        return false;
    }
    listing->fd = fd;
#if defined(BREVIMAR_HAVE_GETDENTS64)
    listing->position = listing->filled = 0;
#else
    listing->dir = fdopendir(fd);
    if (listing->dir == nullptr) {
        set_last_error(errno);
        give_back(listing);
        close_descriptor(fd);
        return false;
    }
#endif
    record.listing = listing;
    return true;
}

// The kind that the listing gives for an entry, where it gives one.
template <typename entry_t>
entry_kind kind_of(const entry_t &entry)
{
#if defined(BREVIMAR_HAVE_DIRENT_D_TYPE)
    switch (entry.d_type) {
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
#else
    (void)entry;
    return entry_kind::unknown;
#endif
}

// The next entry of the listing, with its name and kind; false at the end,
// with last_error 0, or when reading the directory failed, with its reason.
bool next_entry(listing_state &listing, const char *&name, entry_kind &kind)
{
#if defined(BREVIMAR_HAVE_GETDENTS64)
    if (listing.position == listing.filled) {
        ssize_t got = getdents64(listing.fd, listing.bytes, sizeof listing.bytes);
        if (got <= 0) {
            set_last_error(got < 0 ? errno : 0);
            return false;
        }
        listing.position = 0;
        listing.filled = static_cast<std::size_t>(got);
    }
    const auto *entry = reinterpret_cast<const dirent64 *>(listing.bytes + listing.position);
    listing.position += entry->d_reclen;
#else
    errno = 0;
    const dirent *entry = readdir(listing.dir);
    if (entry == nullptr) {
        set_last_error(errno);
        return false;
    }
#endif
    name = entry->d_name;
    kind = kind_of(*entry);
    return true;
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
    set_last_error(0);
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

} // namespace

// "*" matches any run of bytes, "?" exactly one, every other byte itself. The
// greedy walk with one resume point keeps this linear in practice and never
// recurses.
bool host_wildcard_match(const char *pattern, const char *name)
{
    // "*" alone, which every listing of a tree asks, matches every name.
    if (pattern[0] == '*' && pattern[1] == '\0')
        return true;
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool host_has_wildcards(const char *text)
{
    return std::strpbrk(text, "*?") != nullptr;
}

find_t::~find_t()
{
    end_search(*this);
}

namespace {

// Starts a search for PATH; the slash before its last component, or null.
const char *start_search(const char *path, find_t &record, unsigned mask)
{
    end_search(record);
    record.mask = mask;
    const char *slash = std::strrchr(path, '/');
    record.pattern = slash != nullptr ? slash + 1 : path;
    set_last_error(0);
    return slash;
}

} // namespace

int host_findfirst(const char *path, find_t &record, unsigned mask)
{
    const char *slash = start_search(path, record, mask);
    if (*record.pattern == '\0')
        return 1;
    if (!host_has_wildcards(record.pattern))
        return find_literal(path, record);

    if (!open_listing(record, path, slash))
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
    auto *listing = static_cast<listing_state *>(record.listing);
    if (listing == nullptr)
        return 1;
    const char *name;
    entry_kind kind;
    while (next_entry(*listing, name, kind)) {
        if (!host_wildcard_match(record.pattern, name))
            continue;
        if (!classify_entry(listing->fd, name, kind, record.mask, record.attributes))
            continue;
        record.name = name;
        return 0;
    }
    int error = host_last_error();
    end_search(record);
    set_last_error(error);
    return 1;
}
