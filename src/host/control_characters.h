// Private to the host's consoles: control characters in text that came from
// names, shown as "?" so that a name cannot retitle, clear or rewrite a
// terminal, and each notice stays one line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace host_internal {

// Whether the bytes at TEXT begin a control character (0x00 to 0x1F, 0x7F,
// and U+0080 to U+009F in UTF-8), and how many bytes it has.
inline std::size_t control_length(const unsigned char *text)
{
    if (text[0] < 0x20 || text[0] == 0x7f)
        return 1;
    if (text[0] == 0xc2 && text[1] >= 0x80 && text[1] <= 0x9f)
        return 2;
    return 0;
}

// The LENGTH bytes at TEXT with every control character as "?", into OUT.
inline void show_controls(const char *text, std::size_t length, std::string &out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    out.clear();
    for (std::size_t i = 0; i < length;) {
        std::size_t control = control_length(bytes + i);
        out.push_back(control != 0 ? '?' : text[i]);
        i += control != 0 ? control : 1;
    }
}

inline bool has_controls(const char *text)
{
    for (const auto *bytes = reinterpret_cast<const unsigned char *>(text); *bytes != 0; ++bytes) {
        if (control_length(bytes) != 0)
            return true;
    }
    return false;
}

// A notice as it is shown, made from FORMAT and its ARGUMENTS as printf
// makes it: its control characters as "?", but for the line feed that ends
// it, which is its own.
inline std::string shown_notice(const char *format, std::va_list arguments)
{
    std::va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    bool ends_line = !text.empty() && text.back() == '\n';
    std::string shown;
    show_controls(text.data(), text.size() - (ends_line ? 1 : 0), shown);
    if (ends_line)
        shown.push_back('\n');
    return shown;
}

// Whether standard output is a terminal (a console on Windows), where the
// names printed show their control characters as "?"; each system's
// console.cpp tells.
bool output_is_terminal();

// Whether host_exit has begun (console.cpp): a write that fails from then on
// no longer ends the run by itself, since the exit tells of it.
bool exiting();
// The system's error of the first write to standard output that failed, a
// stream left in error counting as one, or 0; each system's console.cpp
// tells.
int output_failure();

} // namespace host_internal
