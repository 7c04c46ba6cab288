#include <cstddef>
#include <cstring>

#include "scanner/scanner.h"
#include "scanner/table_limits.h"

namespace {

// A family: its name as people write it, its id for scripts (the name in
// lower case), its extensions and its comment markers.
struct language_t {
    const char *name;
    const char *id;
    const char *const *extensions;
    const comment_t *comments;
};

// Each family's markers stand in the order in which they are tried; the first
// that matches wins.
constexpr const char *c_extensions[] = {"c",   "C",   "cc",   "cxx", "cpp", "h",
                                        "hh",  "hpp", "java", "jav", nullptr};
constexpr comment_t c_comments[] = {{"//", nullptr}, {"/*", "*/"}, {nullptr, nullptr}};

constexpr const char *pl_extensions[] = {"pl", "pm", "cgi", nullptr};
constexpr comment_t pl_comments[] = {{"#", nullptr}, {nullptr, nullptr}};

constexpr const char *sql_extensions[] = {"sql", nullptr};
constexpr comment_t sql_comments[] = {{"--", nullptr}, {"#", nullptr}, {nullptr, nullptr}};

constexpr const char *pascal_extensions[] = {"pas", "dpr", nullptr};
constexpr comment_t pascal_comments[] = {
    {"//", nullptr}, {"{", "}"}, {"(*", "*)"}, {nullptr, nullptr}};

constexpr language_t comment_types[] = {
    {"C-family", "c-family", c_extensions, c_comments},
    {"Perl", "perl", pl_extensions, pl_comments},
    {"SQL", "sql", sql_extensions, sql_comments},
    {"Pascal", "pascal", pascal_extensions, pascal_comments},
    {nullptr, nullptr, nullptr, nullptr},
};

// The scan is built for markers of one or two bytes without a line feed, all
// below 0x80, and for families of at most max_comments markers whose start
// markers begin with at most max_start_bytes distinct bytes. The table is
// checked against these limits here, so that a family beyond them is a
// compile error and not a wrong count.
constexpr bool marker_within_limits(const char *marker)
{
    std::size_t length = 0;
    for (; marker[length] != '\0'; ++length) {
        auto byte = static_cast<unsigned char>(marker[length]);
        if (byte == '\n' || byte >= 0x80)
            return false;
    }
    return length >= 1 && length <= max_marker_length;
}

constexpr bool family_within_limits(const comment_t *comments)
{
    int count = 0;
    char first_bytes[max_start_bytes] = {};
    int distinct = 0;
    for (const comment_t *comment = comments; comment->start != nullptr; ++comment) {
        if (++count > max_comments || !marker_within_limits(comment->start) ||
            (comment->end != nullptr && !marker_within_limits(comment->end)))
            return false;
        bool seen = false;
        for (int k = 0; k < distinct; ++k)
            seen = seen || first_bytes[k] == comment->start[0];
        if (!seen) {
            if (distinct == max_start_bytes)
                return false;
            first_bytes[distinct++] = comment->start[0];
        }
    }
    return count > 0;
}

constexpr bool table_within_limits()
{
    for (const language_t *language = comment_types; language->extensions != nullptr; ++language) {
        if (!family_within_limits(language->comments))
            return false;
    }
    return true;
}

static_assert(table_within_limits(), "a family's markers exceed what the scan is built for (table_limits.h)");

} // namespace

namespace {

constexpr std::size_t family_count = sizeof comment_types / sizeof comment_types[0] - 1;

const language_t *family_at(std::size_t family)
{
    return family < family_count ? &comment_types[family] : nullptr;
}

} // namespace

const comment_t *family_comments(std::size_t family)
{
    const language_t *language = family_at(family);
    return language != nullptr ? language->comments : nullptr;
}

const char *const *family_extensions(std::size_t family)
{
    const language_t *language = family_at(family);
    return language != nullptr ? language->extensions : nullptr;
}

const char *family_name(std::size_t family)
{
    const language_t *language = family_at(family);
    return language != nullptr ? language->name : nullptr;
}

const char *family_id(std::size_t family)
{
    const language_t *language = family_at(family);
    return language != nullptr ? language->id : nullptr;
}

std::size_t family_of(const char *extension)
{
    if (extension == nullptr)
        return no_family;
    for (std::size_t family = 0; family < family_count; ++family) {
        for (const char *const *known = comment_types[family].extensions; *known != nullptr; ++known) {
            if (std::strcmp(*known, extension) == 0)
                return family;
        }
    }
    return no_family;
}

const comment_t *get_allowed_comments(const char *extension)
{
    return family_comments(family_of(extension));
}
