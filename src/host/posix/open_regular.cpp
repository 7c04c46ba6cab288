// Opening nothing but a regular file where the system cannot tell what a
// name is before it opens it: the name is looked at first, and only a
// regular file is opened, without blocking and never as a controlling
// terminal; what the open gave is looked at again. A FIFO or a device put
// in the name's place between the two is opened for that instant, and closed
// again unread: the system offers nothing that closes that gap.

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

// The tests' call between the lookup and the open (host_set_between_lookup_and_open).
std::atomic<void (*)(const char *)> between_lookup_and_open{nullptr};

} // namespace

namespace host_internal {

int open_regular(int directory_fd, const char *path, bool follow, struct stat &info, int)
{
    if (fstatat(directory_fd, path, &info, no_follow(follow) != 0 ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        set_last_error(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        set_last_error(host_not_regular);
        return -1;
    }
    if (auto between = between_lookup_and_open.load(std::memory_order_relaxed))
        between(path);
    int fd = open_descriptor(directory_fd, path, file_open_flags | no_follow(follow));
    if (fd < 0) {
        set_last_error(host_last_error() == ELOOP ? host_not_regular : host_last_error());
        return -1;
    }
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error != 0) {
        close_descriptor(fd);
        set_last_error(error);
        return -1;
    }
    return fd;
}

} // namespace host_internal

// Nothing here asks the kernel to check.
void host_set_kernel_regular_check(bool)
{
}

void host_set_between_lookup_and_open(void (*between)(const char *path))
{
    between_lookup_and_open.store(between, std::memory_order_relaxed);
}
