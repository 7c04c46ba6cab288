// Matches a name against a pattern, both from arbitrary bytes, and checks the
// answer against a plain matcher that tries every split of the name for each
// "*", by a table of which rest of the pattern matches which rest of the name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/filesystem.h"

namespace {

bool reference_match(const std::string &pattern, const std::string &name)
{
    const std::size_t p = pattern.size(), n = name.size();
    // matches[i * (n + 1) + j]: the pattern from i matches the name from j.
    std::vector<char> matches((p + 1) * (n + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> char & { return matches[i * (n + 1) + j]; };
    at(p, n) = 1;
    for (std::size_t i = p; i-- > 0;) {
        for (std::size_t j = n + 1; j-- > 0;) {
            if (pattern[i] == '*')
                at(i, j) = at(i + 1, j) || (j < n && at(i, j + 1));
            else
                at(i, j) = j < n && (pattern[i] == '?' || pattern[i] == name[j]) && at(i + 1, j + 1);
        }
    }
    return at(0, 0) != 0;
}

} // namespace

// The bytes up to the first NUL are the pattern, those up to the next the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::size_t split = std::min(bytes.find('\0'), bytes.size());
    const std::string pattern = bytes.substr(0, split);
    std::string name = bytes.substr(std::min(split + 1, bytes.size()));
    name.resize(std::min(name.find('\0'), name.size()));
    if (host_wildcard_match(pattern.c_str(), name.c_str()) != reference_match(pattern, name))
        std::abort();
    return 0;
}
