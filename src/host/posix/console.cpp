// The process on a POSIX system: its start, its clock, console output and its
// exit.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "host/console.h"
#include "host/control_characters.h"
#include "host/memory.h"
#include "host/posix/internal.h"

using host_internal::shown_notice;

namespace {

int output_errno = 0;
bool stdout_is_terminal = false;

// What waits to be written to standard output. It is buffered here as C
// stdio buffers it (by line on a terminal, in blocks otherwise), but written
// by write_all, which stdio cannot be made to do: a standard output that the
// parent left non-blocking is waited on, where stdio drops what the reader
// has not taken yet.
char pending[8192];
std::size_t pending_length = 0;

// Waits until FD takes more; false when it cannot be waited on.
bool wait_writable(int fd)
{
    pollfd wanted{fd, POLLOUT, 0};
    for (;;) {
        int ready = poll(&wanted, 1, -1);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

// Writes the LENGTH bytes at BYTES to FD whole; false with the reason in
// errno when the system refused them.
bool write_all(int fd, const char *bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd))
            continue;
        if (put < 0)
            return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

void note_output_failure()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
    // Nobody reads what follows: the run ends at once.
    if (output_errno == EPIPE && !host_internal::exiting())
        host_exit(1);
}

// Writes the LENGTH bytes at BYTES to standard output, behind what waits.
void write_output(const char *bytes, std::size_t length)
{
    std::size_t waiting = pending_length;
    pending_length = 0;
    if (!write_all(STDOUT_FILENO, pending, waiting) || !write_all(STDOUT_FILENO, bytes, length))
        note_output_failure();
}

// Writes what waits once the buffer is full, or on a terminal once a line
// has ended: ADDED, of LENGTH bytes, came last.
void write_when_due(const char *added, std::size_t length)
{
    if (pending_length == sizeof pending || (stdout_is_terminal && std::memchr(added, '\n', length) != nullptr))
        write_output(nullptr, 0);
}

// Adds the LENGTH bytes at TEXT to what waits, or writes them behind it when
// they do not fit.
void add_output(const char *text, std::size_t length)
{
    if (length > sizeof pending - pending_length) {
        write_output(text, length);
        return;
    }
    std::memcpy(pending + pending_length, text, length);
    pending_length += length;
    write_when_due(text, length);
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
    std::va_list again;
    va_copy(again, arguments);
    char *room = pending + pending_length;
    std::size_t space = sizeof pending - pending_length;
    int length = std::vsnprintf(room, space, format, arguments);
    if (length < 0) {
        va_end(again);
        note_output_failure();
        return;
    }
    if (static_cast<std::size_t>(length) < space) {
        pending_length += static_cast<std::size_t>(length);
        write_when_due(room, static_cast<std::size_t>(length));
    } else {
        std::string text(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        add_output(text.data(), text.size());
    }
    va_end(again);
}

void host_putchar(int c)
{
    char byte = static_cast<char>(c);
    add_output(&byte, 1);
}

void host_write(const char *bytes, std::size_t length)
{
    add_output(bytes, length);
}

void host_flush()
{
    if (pending_length != 0)
        write_output(nullptr, 0);
}

void host_notice(const char *format, ...)
{
    host_flush();
    std::va_list arguments;
    va_start(arguments, format);
    std::string shown = "brevimar: " + shown_notice(format, arguments);
    va_end(arguments);
    // One write for the whole line, waited on as standard output is.
    write_all(STDERR_FILENO, shown.data(), shown.size());
}

int host_internal::output_failure()
{
    return output_errno;
}
