// UTF-8 inside, UTF-16 at the system's edge. The conversions are written out
// rather than left to the system's, which would replace a lone surrogate: a
// name with one could then be listed but never opened.

#include <cstdint>

#include "host/windows/internal.h"

namespace host_internal {

namespace {

// The length of the sequence that LEAD begins, and the bits it carries; 0
// when LEAD begins none.
unsigned sequence_length(unsigned char lead, char32_t &bits)
{
    if (lead < 0x80) {
        bits = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        bits = lead & 0x1Fu;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        bits = lead & 0x0Fu;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        bits = lead & 0x07u;
        return 4;
    }
    return 0;
}

// The code point of the sequence at TEXT, of at most LEFT bytes, and its
// length; U+FFFD for one byte where no whole, shortest sequence stands.
char32_t decode(const unsigned char *text, std::size_t left, std::size_t &length)
{
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t point;
    unsigned wanted = sequence_length(text[0], point);
    length = 1;
    if (wanted == 0 || wanted > left)
        return 0xFFFD;
    for (unsigned i = 1; i < wanted; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0xFFFD;
        point = point << 6 | (text[i] & 0x3Fu);
    }
    if (point < smallest[wanted] || point > 0x10FFFF)
        return 0xFFFD;
    length = wanted;
    return point;
}

void append_unit_as_utf8(std::string &text, char32_t point)
{
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | point >> 6);
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | point >> 12);
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | point >> 18);
        text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// A surrogate written as three bytes (WTF-8) stays the one unit it was.
void append_wide(std::wstring &wide, const char *text, std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t at = 0; at < length;) {
        std::size_t used;
        char32_t point = decode(bytes + at, length - at, used);
        at += used;
        if (point < 0x10000) {
            wide += static_cast<wchar_t>(point);
        } else {
            point -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (point >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
        }
    }
}

std::wstring wide_of(const char *text)
{
    std::wstring wide;
    append_wide(wide, text, std::char_traits<char>::length(text));
    return wide;
}

std::wstring wide_path(const char *path)
{
    std::wstring wide = wide_of(path);
    for (wchar_t &c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    return wide;
}

void append_utf8(std::string &text, const wchar_t *wide, std::size_t length)
{
    for (std::size_t at = 0; at < length; ++at) {
        char32_t unit = static_cast<char16_t>(wide[at]);
        if (is_high_surrogate(unit) && at + 1 < length && is_low_surrogate(static_cast<char16_t>(wide[at + 1]))) {
            char32_t low = static_cast<char16_t>(wide[++at]);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_unit_as_utf8(text, unit);
    }
}

} // namespace host_internal
