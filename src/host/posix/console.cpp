// The process on a POSIX system: its start, its clock, console output and its
// exit.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "host/console.h"
#include "host/pool.h"
#include "host/posix/internal.h"

namespace {

int output_errno = 0;
// Whether anything went to standard output since the last flush: a flush
// after each of thousands of entries that printed nothing has nothing to do.
bool output_unflushed = false;

void note_output_failure()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

} // namespace

void host_start()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(255);
    }
    host_internal::install_memory_handler();
    host_internal::limit_allocator_arenas();
}

host_time_t host_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec};
}

double host_seconds_since(host_time_t start)
{
    return static_cast<double>(host_now().nanoseconds - start.nanoseconds) / 1e9;
}

void host_vprintf(const char *format, std::va_list arguments)
{
    output_unflushed = true;
    if (std::vprintf(format, arguments) < 0)
        note_output_failure();
}

void host_printf(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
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
    std::fputs("brevimar: ", stderr);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void host_exit(int status)
{
    host_stop();
    host_end_pool();
    host_flush();
    if (output_errno == 0 && std::ferror(stdout))
        output_errno = EIO;
    if (output_errno != 0) {
        std::fprintf(stderr, "brevimar: write error: %s\n", std::strerror(output_errno));
        status = 1;
    }
    std::exit(status);
}
