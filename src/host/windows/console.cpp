// The process on Windows: its start, its clock, console output and its exit.
//
// Standard output gets exactly the bytes that the POSIX host writes (UTF-8,
// line feeds without carriage returns) through C stdio in binary mode, so
// that outputs compare across hosts. Where standard output or error is a
// console, the text goes to it as wide characters instead, so that every
// name shows as it is whatever the console's code page; it is held until a
// line ends or the program flushes, and a character split between two
// writes waits for its last byte.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "host/console.h"
#include "host/control_characters.h"
#include "host/memory.h"
#include "host/windows/internal.h"

using namespace host_internal;

namespace {

// What a write to standard output failed with: a system error code, or 0.
int output_error = 0;
bool output_unflushed = false;

// A console stream: its handle, and what waits to be written to it.
struct console_stream {
    HANDLE handle;
    std::string pending;
};

// STREAM's console, or null when it is not one; asked once for each.
console_stream *console_of(DWORD which)
{
    auto find = [](DWORD handle_number) -> console_stream * {
        HANDLE handle = GetStdHandle(handle_number);
        DWORD mode;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
            return nullptr;
        return new console_stream{handle, {}};
    };
    static console_stream *const output = find(STD_OUTPUT_HANDLE);
    static console_stream *const error = find(STD_ERROR_HANDLE);
    return which == STD_OUTPUT_HANDLE ? output : error;
}

// How many bytes at the start of TEXT are whole UTF-8 sequences: a sequence
// cut short at its end waits for the rest.
std::size_t whole_sequences(const std::string &text)
{
    std::size_t end = text.size();
    std::size_t start = end;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return end;
    auto lead = static_cast<unsigned char>(text[start - 1]);
    std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return end - (start - 1) < wanted ? start - 1 : end;
}

// Writes what CONSOLE holds in whole characters; false with the system's
// error when the console refused it.
bool write_console(console_stream &console)
{
    std::size_t whole = whole_sequences(console.pending);
    std::wstring wide;
    append_wide(wide, console.pending.data(), whole);
    console.pending.erase(0, whole);
    for (std::size_t at = 0; at < wide.size();) {
        DWORD written = 0;
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 16384));
        if (!WriteConsoleW(console.handle, wide.data() + at, wanted, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

void note_output_failure(int error)
{
    if (output_error == 0)
        output_error = error != 0 ? error : ERROR_WRITE_FAULT;
    // Nobody reads what follows: the run ends at once.
    if ((output_error == ERROR_NO_DATA || output_error == ERROR_BROKEN_PIPE) && !exiting())
        host_exit(1);
}

// The system's error of a failed C stdio write, which the runtime keeps.
int stdio_error()
{
    return static_cast<int>(_doserrno);
}

void add_to_console(console_stream &console, const char *format, std::va_list arguments)
{
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length <= 0)
        return;
    std::size_t at = console.pending.size();
    console.pending.resize(at + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(console.pending.data() + at, static_cast<std::size_t>(length) + 1, format, arguments);
    console.pending.pop_back();
}

void end_line_on(console_stream &console)
{
    if (console.pending.find('\n') != std::string::npos && !write_console(console))
        note_output_failure(static_cast<int>(GetLastError()));
}

} // namespace

void host_start()
{
    // A drive without its disk is just a path that is not there, not a
    // dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    host_internal::install_memory_handler();
}

bool host_environment(const char *name, std::string &value)
{
    std::wstring wide_name(name, name + std::strlen(name));
    std::wstring wide(64, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), static_cast<DWORD>(wide.size()));
    if (length >= wide.size()) {
        wide.resize(length);
        length = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), static_cast<DWORD>(wide.size()));
    }
    if (length == 0 || length >= wide.size())
        return false;
    value.clear();
    host_internal::append_utf8(value, wide.data(), length);
    return true;
}

host_time_t host_now()
{
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::int64_t ticks = now.QuadPart;
    return {ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency};
}

void host_vprintf(const char *format, std::va_list arguments)
{
    output_unflushed = true;
    if (console_stream *console = console_of(STD_OUTPUT_HANDLE)) {
        add_to_console(*console, format, arguments);
        end_line_on(*console);
        return;
    }
    if (std::vprintf(format, arguments) < 0)
        note_output_failure(stdio_error());
}

void host_putchar(int c)
{
    host_printf("%c", c);
}

void host_write(const char *bytes, std::size_t length)
{
    output_unflushed = true;
    if (console_stream *console = console_of(STD_OUTPUT_HANDLE)) {
        console->pending.append(bytes, length);
        end_line_on(*console);
        return;
    }
    if (std::fwrite(bytes, 1, length, stdout) != length)
        note_output_failure(stdio_error());
}

void host_flush()
{
    if (!output_unflushed)
        return;
    output_unflushed = false;
    if (console_stream *console = console_of(STD_OUTPUT_HANDLE)) {
        if (!write_console(*console))
            note_output_failure(static_cast<int>(GetLastError()));
        return;
    }
    if (std::fflush(stdout) != 0)
        note_output_failure(stdio_error());
}

bool host_internal::output_is_terminal()
{
    return console_of(STD_OUTPUT_HANDLE) != nullptr;
}

void host_notice(const char *format, ...)
{
    host_flush();
    std::va_list arguments;
    va_start(arguments, format);
    std::string shown = "brevimar: " + host_internal::shown_notice(format, arguments);
    va_end(arguments);
    if (console_stream *console = console_of(STD_ERROR_HANDLE)) {
        console->pending += shown;
        write_console(*console);
    } else {
        std::fputs(shown.c_str(), stderr);
        std::fflush(stderr);
    }
}

int host_internal::output_failure()
{
    return output_error != 0 ? output_error : std::ferror(stdout) ? ERROR_WRITE_FAULT : 0;
}
