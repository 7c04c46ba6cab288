// Matching names against the wildcards of a specification, the same on every
// host that matches by itself.

#include <cstring>

#include "host/filesystem.h"

// "*" matches any run of bytes, "?" exactly one, every other byte itself. The
// greedy walk with one resume point keeps this linear in practice and never
// recurses.
bool host_wildcard_match(const char *pattern, const char *name)
{
    // "*" alone, which every listing of a tree asks, matches every name.
    if (pattern[0] == '*' && pattern[1] == '\0')
        return true;
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool host_has_wildcards(const char *text)
{
    return std::strpbrk(text, "*?") != nullptr;
}
