// Files on a POSIX system: opening, reading, closing and looking up, and the
// reasons of failed calls.

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/filesystem.h"
#include "host/posix/internal.h"

namespace {

thread_local int last_error = 0;

// Waits until FD has data or has ended; false when it cannot be waited on.
bool wait_readable(int fd)
{
    pollfd wanted{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&wanted, 1, -1);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

} // namespace

void host_internal::set_last_error(int error)
{
    last_error = error;
}

int host_last_error()
{
    return last_error;
}

const char *host_error_text(int error)
{
    switch (error) {
    case host_not_regular:
        return "not a regular file";
    case host_being_read:
        return "already being read";
    case host_nested_too_deep:
        return "nested more than 16 deep";
    case host_short_of_memory:
        return std::strerror(ENOMEM);
    default:
        return std::strerror(error);
    }
}

bool host_error_is_missing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

bool host_internal::adopt_descriptor(int fd, host_file &file)
{
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error != 0) {
        close_descriptor(fd);
        last_error = error;
        return false;
    }
    file = {fd, static_cast<std::uint64_t>(info.st_size), 0};
    return true;
}

bool host_open(const char *path, host_file &file)
{
    int fd = host_internal::open_descriptor(path, host_internal::file_open_flags);
    return fd >= 0 && host_internal::adopt_descriptor(fd, file);
}

std::int64_t host_read(host_file &file, void *buffer, std::size_t count)
{
    auto fd = static_cast<int>(file.descriptor);
    auto *destination = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, destination + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Standard input may have been left non-blocking by the parent (an
        // event loop's pipe): no data yet is not the end, so wait for it.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd))
            continue;
        if (got < 0) {
            last_error = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        file.read += static_cast<std::uint64_t>(got);
        // A regular file reads short only at its end: once as many bytes came
        // as its size, no read is spent on learning that nothing follows.
        if (file.read == file.size)
            break;
    }
    return static_cast<std::int64_t>(done);
}

void host_close(host_file &file)
{
    host_internal::close_descriptor(static_cast<int>(file.descriptor));
    file.descriptor = -1;
}

host_entry_e host_lookup(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        last_error = errno;
        return host_missing;
    }
    return S_ISREG(info.st_mode) ? host_regular : S_ISDIR(info.st_mode) ? host_directory : host_other;
}
