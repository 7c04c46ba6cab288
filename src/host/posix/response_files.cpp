// The command line and response files on a POSIX system: the arguments come
// as words, a file is known by its device and inode, and its text is taken as
// it is.

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/internal.h"
#include "host/response_files.h"

using namespace host_internal;

std::vector<std::string> host_command_line_arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool host_entry_exists(const char *path)
{
    struct stat info;
    return lstat(path, &info) == 0;
}

int host_open_response_file(const char *path, host_file &file, host_identity &identity)
{
    struct stat info;
    int fd = open_regular(AT_FDCWD, path, true, info);
    if (fd < 0)
        return host_last_error();
    identity = identity_of(info);
    file = {fd, static_cast<std::uint64_t>(info.st_size), 0};
    return 0;
}

host_file host_standard_input()
{
    return {STDIN_FILENO, host_size_unknown, 0, true};
}

// The text is taken as it is: names are bytes here.
void host_as_program_text(std::string &)
{
}
