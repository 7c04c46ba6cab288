#include <cstring>

#include "scanner/scanner.h"

namespace {

struct language_t {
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
    {c_extensions, c_comments},
    {pl_extensions, pl_comments},
    {sql_extensions, sql_comments},
    {pascal_extensions, pascal_comments},
    {nullptr, nullptr},
};

} // namespace

const comment_t *get_allowed_comments(const char *extension)
{
    if (extension == nullptr)
        return nullptr;
    for (const language_t *language = comment_types; language->extensions != nullptr; ++language) {
        for (const char *const *known = language->extensions; *known != nullptr; ++known) {
            if (std::strcmp(*known, extension) == 0)
                return language->comments;
        }
    }
    return nullptr;
}
