// Private to the host's consoles: what in text that came from names is shown
// as "?", so that a name cannot retitle, clear or rewrite a terminal, reorder
// what it shows, or make a notice run over more than one line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace host_internal {

// One piece of shown text: LENGTH bytes that are shown as themselves, or as
// one "?" where SHOWN_AS_MARK.
struct text_piece {
    std::size_t length;
    bool shown_as_mark;
};

// The piece that the bytes from TEXT to END begin with. Shown as "?": the
// control characters (0x00 to 0x1F, 0x7F and U+0080 to U+009F), the
// bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066
// to U+2069), which reorder what follows them on the screen, and every byte
// that is not part of a well-formed UTF-8 sequence, one "?" each: a lone 0x9B
// is CSI to a terminal that takes 8-bit controls, and a terminal may decode
// an overlong form (0xC0 0x9B) or a truncated sequence into a control.
inline text_piece next_piece(const unsigned char *text, const unsigned char *end)
{
    unsigned char lead = text[0];
    if (lead < 0x80)
        return {1, lead < 0x20 || lead == 0x7f};
    // The length of the sequence that LEAD begins and the range of its second
    // byte, which excludes the overlong forms, the surrogates and what lies
    // past U+10FFFF; every later byte is 0x80 to 0xBF.
    std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (length == 0 || static_cast<std::size_t>(end - text) < length || text[1] < low || text[1] > high)
        return {1, true};
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf)
            return {1, true};
    }
    bool c1 = lead == 0xc2 && text[1] <= 0x9f;
    bool bidirectional = lead == 0xe2 && ((text[1] == 0x80 && text[2] >= 0xaa && text[2] <= 0xae) ||
                                          (text[1] == 0x81 && text[2] >= 0xa6 && text[2] <= 0xa9));
    return {length, c1 || bidirectional};
}

// The LENGTH bytes at TEXT as they are shown, into OUT.
inline void show_controls(const char *text, std::size_t length, std::string &out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    out.clear();
    for (std::size_t i = 0; i < length;) {
        text_piece piece = next_piece(bytes + i, bytes + length);
        if (piece.shown_as_mark)
            out.push_back('?');
        else
            out.append(text + i, piece.length);
        i += piece.length;
    }
}

// Whether anything of the LENGTH bytes at TEXT is shown as "?".
inline bool has_controls(const char *text, std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;) {
        text_piece piece = next_piece(bytes + i, bytes + length);
        if (piece.shown_as_mark)
            return true;
        i += piece.length;
    }
    return false;
}

// A notice as it is shown, made from FORMAT and its ARGUMENTS as printf
// makes it: what a terminal would act on as "?", but for the line feed that
// ends it, which is its own.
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
