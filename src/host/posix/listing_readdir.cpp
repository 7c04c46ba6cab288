// Listing a directory with POSIX readdir. Where the listing gives no entry
// types (no d_type, or the plain POSIX build, which does without them), every
// entry costs a stat.

#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>

#include "host/posix/internal.h"
#include "host/seams.h"

namespace host_internal {

namespace {

constexpr bool use_listing_types = BREVIMAR_LISTING_TYPES;

// The tests' failures (host_fail_listing_opens).
std::atomic<unsigned> listing_opens_to_fail{0};

// The listing of the directory open as FD, with memory of the C library's.
DIR *listing_of_descriptor(int fd)
{
    unsigned failing = listing_opens_to_fail.load(std::memory_order_relaxed);
    if (failing != 0 && listing_opens_to_fail.compare_exchange_strong(failing, failing - 1)) {
        errno = ENOMEM;
        return nullptr;
    }
    return fdopendir(fd);
}

DIR *dir_of(const listing_state &listing)
{
    return static_cast<DIR *>(listing.dir);
}

template <typename entry_t>
entry_kind kind_of(const entry_t &entry)
{
    if constexpr (use_listing_types && requires { entry.d_type; }) {
        return kind_of_listed(entry.d_type);
    } else {
        return entry_kind::unknown;
    }
}

} // namespace

bool open_listing(listing_state &listing, const char *name, int flags)
{
    int fd = open_descriptor(AT_FDCWD, name, directory_open_flags | flags);
    if (fd < 0)
        return false;
    listing.dir = listing_of_descriptor(fd);
    if (listing.dir == nullptr) {
        set_last_error(errno);
        close_descriptor(fd);
        return false;
    }
    listing.fd = fd;
    return true;
}

bool next_listed(listing_state &listing, const char *&name, std::uint64_t &index, entry_kind &kind)
{
    errno = 0;
    const dirent *entry = readdir(dir_of(listing));
    if (entry == nullptr) {
        set_last_error(errno);
        return false;
    }
    name = entry->d_name;
    index = entry->d_ino;
    kind = kind_of(*entry);
    return true;
}

void close_listing(listing_state &listing)
{
    if (listing.dir != nullptr) {
        closedir(dir_of(listing));
        forget_descriptor();
    }
    listing.dir = nullptr;
    listing.fd = -1;
}

} // namespace host_internal

void host_fail_listing_opens(unsigned count)
{
    host_internal::listing_opens_to_fail.store(count);
}
