// Files on a POSIX system: opening, reading, closing and looking up, and the
// reasons of failed calls.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/filesystem.h"
#include "host/posix/internal.h"
#include "host/reasons.h"
#include "host/seams.h"

namespace {

std::atomic<bool> identity_checks_on{true};
std::atomic<bool> links_refused{true};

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

const char *host_error_text(int error)
{
    if (const char *own = host_internal::own_reason_text(error))
        return own;
    return std::strerror(error == host_short_of_memory ? ENOMEM : error);
}

bool host_error_is_missing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

namespace {

// Makes FILE of FD, open for reading the regular file that INFO describes.
bool adopt(int fd, const struct stat &info, host_file &file)
{
    file = {fd, static_cast<std::uint64_t>(info.st_size), 0};
    return true;
}

// Opens NAME's file again through its directory: the one it was listed in,
// which must still be the directory that was listed, or for a name that no
// listing found, the directory part of its path.
bool open_through_directory(const host_file_name &name, host_file &file, int own)
{
    std::string part;
    const char *directory = name.directory;
    const char *in_directory = name.name_in_directory;
    if (directory == nullptr) {
        const char *slash = std::strrchr(name.path, '/');
        if (slash == nullptr)
            return false;
        part.assign(name.path, static_cast<std::size_t>(slash - name.path) + 1);
        directory = part.c_str();
        in_directory = slash + 1;
    }
    int directory_fd = host_internal::open_descriptor(AT_FDCWD, directory, host_internal::directory_open_flags);
    if (directory_fd < 0)
        return false;
    struct stat info;
    int error = fstat(directory_fd, &info) != 0 ? errno : 0;
    if (error == 0 && name.directory != nullptr && host_internal::identities_checked() &&
        !(host_internal::identity_of(info) == name.directory_identity))
        error = host_changed;
    int fd = error == 0 ? host_internal::open_regular(directory_fd, in_directory, name.follow, info, own) : -1;
    if (fd < 0 && error == 0)
        error = host_last_error();
    host_internal::close_descriptor(directory_fd);
    if (fd < 0) {
        host_internal::set_last_error(error);
        return false;
    }
    return adopt(fd, info, file);
}

// Whether a failed open of the whole path may be a directory above the file
// that changed, which the open through the directory tells, or a path longer
// than the system takes whole, which the directory can still open.
bool worth_opening_through_directory(const host_file_name &name, int error)
{
    if (error == ENAMETOOLONG)
        return true;
    return name.directory != nullptr && (error == ENOENT || error == ENOTDIR || error == host_not_regular);
}

} // namespace

bool host_internal::identities_checked()
{
    return identity_checks_on.load(std::memory_order_relaxed);
}

int host_internal::no_follow(bool follow)
{
    return follow || !links_refused.load(std::memory_order_relaxed) ? 0 : O_NOFOLLOW;
}

bool host_internal::adopt_listed(int fd, const struct stat &info, const host_file_name &name, host_file &file,
                                 int own)
{
    if (name.identity == host_any_file || !identities_checked() || identity_of(info) == name.identity)
        return adopt(fd, info, file);
    close_descriptor(fd);
    return open_through_directory(name, file, own);
}

bool host_internal::open_named(const host_file_name &name, host_file &file, int own)
{
    struct stat info;
    int fd = open_regular(AT_FDCWD, name.path, name.follow, info, own);
    if (fd >= 0)
        return adopt_listed(fd, info, name, file, own);
    if (worth_opening_through_directory(name, host_last_error()))
        return open_through_directory(name, file, own);
    return false;
}

bool host_open(const host_file_name &name, host_file &file)
{
    return host_internal::open_named(name, file, -1);
}

bool host_open(const char *path, host_file &file)
{
    host_file_name name;
    name.path = path;
    name.follow = true;
    return host_open(name, file);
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
        // event loop's pipe): no data yet is not the end, so wait for it. A
        // file that says it has no data yet may never have any (/proc/kmsg):
        // it is not waited on.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && file.waited_on && wait_readable(fd))
            continue;
        if (got < 0) {
            host_internal::set_last_error(errno);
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
        host_internal::set_last_error(errno);
        return host_missing;
    }
    return S_ISREG(info.st_mode) ? host_regular : S_ISDIR(info.st_mode) ? host_directory : host_other;
}

void host_set_identity_checks(bool on)
{
    identity_checks_on.store(on, std::memory_order_relaxed);
}

void host_set_links_refused(bool on)
{
    links_refused.store(on, std::memory_order_relaxed);
}
