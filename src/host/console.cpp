// What console output is the same on every system: the printing of a
// formatted text, the elapsed time, the names as a terminal is shown them,
// and the exit.

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/control_characters.h"
#include "host/filesystem.h"
#include "host/pool.h"

void host_printf(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
}

double host_seconds_since(host_time_t start)
{
    return static_cast<double>(host_now().nanoseconds - start.nanoseconds) / 1e9;
}

bool host_output_is_terminal()
{
    return host_internal::output_is_terminal();
}

const char *host_shown_name(const char *name, std::string &room)
{
    std::size_t length = std::strlen(name);
    if (!host_internal::output_is_terminal() || !host_internal::has_controls(name, length))
        return name;
    host_internal::show_controls(name, length, room);
    return room.c_str();
}

namespace {

bool exit_begun = false;

} // namespace

bool host_internal::exiting()
{
    return exit_begun;
}

void host_exit(int status)
{
    exit_begun = true;
    host_stop();
    host_end_pool();
    host_flush();
    if (int error = host_internal::output_failure(); error != 0) {
        host_notice("write error: %s\n", host_error_text(error));
        status = 1;
    }
    std::exit(status);
}
