// Following a link to a regular file where the system cannot look at what a
// link leads to before opening it: the file is opened without blocking and
// never as a controlling terminal, and what it is is checked after the open.

#include <fcntl.h>

#include "host/posix/internal.h"

namespace host_internal {

int open_through_link(int directory_fd, const char *path)
{
    return open_descriptor(directory_fd, path, file_open_flags);
}

} // namespace host_internal
