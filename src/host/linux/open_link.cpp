// Following a link to a regular file without opening anything else: the link
// is resolved to a path descriptor, which opens nothing, and only when that is
// a regular file is the file opened for reading, through the descriptor
// itself, so that nothing put in the link's place meanwhile can be reached.

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/posix/internal.h"

namespace host_internal {

int open_through_link(int directory_fd, const char *path)
{
    int located = open_descriptor(directory_fd, path, O_PATH | O_CLOEXEC);
    if (located < 0)
        return -1;
    struct stat info;
    int error = fstat(located, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error != 0) {
        close_descriptor(located);
        set_last_error(error);
        return -1;
    }
    // The calling thread's own descriptors: a thread of the pool may have a
    // table of its own, which /proc/self does not show.
    char through[48];
    std::snprintf(through, sizeof through, "/proc/thread-self/fd/%d", located);
    int fd = open_descriptor(AT_FDCWD, through, file_open_flags);
    error = fd < 0 ? host_last_error() : 0;
    close_descriptor(located);
    // Without /proc, or without a descriptor to spare for the link's own, the
    // link is followed again by its path, and what it leads to is checked
    // after the open.
    if (fd < 0 && (error == ENOENT || error == EMFILE || error == ENFILE))
        return open_descriptor(directory_fd, path, file_open_flags);
    set_last_error(error);
    return fd;
}

} // namespace host_internal
