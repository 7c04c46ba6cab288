// Private to the host: the walk that matches a name against "*" and "?",
// for names in bytes (wildcards.cpp) and, on Windows, in UTF-16 units made
// upper case.
#pragma once

namespace host_internal {

// "*" matches any run of characters, "?" exactly one, every other character
// itself. The greedy walk with one resume point keeps this linear in practice
// and never recurses.
template <typename Char>
bool wildcard_walk(const Char *pattern, const Char *name)
{
    const Char *star = nullptr;
    const Char *resume = nullptr;
    while (*name != 0) {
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
    return *pattern == 0;
}

} // namespace host_internal
