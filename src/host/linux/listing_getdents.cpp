// Listing a directory with Linux's getdents64, straight into the listing's own
// buffer, which the listing keeps for its next directory.

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/posix/internal.h"

namespace host_internal {

// Equal position and filled mark the buffer as empty, so the first next_listed reads from the new
// descriptor.
bool open_listing(listing_state &listing, const char *name, int flags)
{
    listing.fd = open_descriptor(AT_FDCWD, name, directory_open_flags | flags);
    listing.position = listing.filled = 0;
    return listing.fd >= 0;
}

// NAME points into the listing's buffer, so it holds only until a later call refills it.
bool next_listed(listing_state &listing, const char *&name, std::uint64_t &index, entry_kind &kind)
{
    if (listing.position == listing.filled) {
        ssize_t got = getdents64(listing.fd, listing.bytes, sizeof listing.bytes);
        if (got <= 0) {
            // Both ends return false; a noted reason of 0 tells the directory's end from a failed
            // read.
            set_last_error(got < 0 ? errno : 0);
            return false;
        }
        listing.position = 0;
        listing.filled = static_cast<std::size_t>(got);
    }
    const auto *entry = reinterpret_cast<const dirent64 *>(listing.bytes + listing.position);
    // Records vary in length: with 24 and 32 bytes filled, position goes 0, 24, 56, then the next
    // call reads again.
    listing.position += entry->d_reclen;
    name = entry->d_name;
    index = entry->d_ino;
    kind = kind_of_listed(entry->d_type);
    return true;
}

void close_listing(listing_state &listing)
{
    if (listing.fd >= 0)
        close_descriptor(listing.fd);
    listing.fd = -1;
}

} // namespace host_internal
