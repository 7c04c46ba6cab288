// Matching names against the wildcards of a specification, the same on every
// host that matches by itself.

#include <cstring>

#include "host/filesystem.h"
#include "host/wildcard_walk.h"

bool host_wildcard_match(const char *pattern, const char *name)
{
    // "*" alone, which every listing of a tree asks, matches every name.
    if (pattern[0] == '*' && pattern[1] == '\0')
        return true;
    return host_internal::wildcard_walk(pattern, name);
}

bool host_has_wildcards(const char *text)
{
    return std::strpbrk(text, "*?") != nullptr;
}
