// The process on a POSIX system: its start, its clock, console output and its
// exit.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "host/console.h"
#include "host/control_characters.h"
#include "host/memory.h"
#include "host/posix/internal.h"

using host_internal::shown_notice;

namespace {

int output_errno = 0;
// Whether anything went to standard output since the last flush: a flush
// after each of thousands of entries that printed nothing has nothing to do.
bool output_unflushed = false;
bool stdout_is_terminal = false;

void note_output_failure()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
    // Nobody reads what follows: the run ends at once.
    if (output_errno == EPIPE && !host_internal::exiting())
        host_exit(1);
}

} // namespace

void host_start()
{
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            if (open("/dev/null", O_RDWR) != fd)
                _exit(255);
            output_closed = output_closed || fd == STDOUT_FILENO;
        }
    }
    if (output_closed)
        output_errno = EBADF;
    stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
    host_internal::install_memory_handler();
    host_internal::limit_allocator_arenas();
}

bool host_environment(const char *name, std::string &value)
{
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return false;
    value = text;
    return true;
}

bool host_internal::output_is_terminal()
{
    return stdout_is_terminal;
}

host_time_t host_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec};
}

void host_vprintf(const char *format, std::va_list arguments)
{
    output_unflushed = true;
    if (std::vprintf(format, arguments) < 0)
        note_output_failure();
}

void host_putchar(int c)
{
    output_unflushed = true;
    if (std::putchar(c) == EOF)
        note_output_failure();
}

void host_flush()
{
    if (!output_unflushed)
        return;
    output_unflushed = false;
    if (std::fflush(stdout) != 0)
        note_output_failure();
}

void host_notice(const char *format, ...)
{
    host_flush();
    std::va_list arguments;
    va_start(arguments, format);
    std::string shown = shown_notice(format, arguments);
    va_end(arguments);
    std::fputs("brevimar: ", stderr);
    std::fputs(shown.c_str(), stderr);
}

int host_internal::output_failure()
{
    return output_errno != 0 ? output_errno : std::ferror(stdout) ? EIO : 0;
}
