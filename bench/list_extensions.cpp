// Prints the extensions of brevimar's language table, separated by commas, for
// the benchmark: its floor and the peer counters read the files of these
// extensions, and of no others, as brevimar evaluates them.
#include <cstdio>

#include "scanner/scanner.h"

int main()
{
    const char *separator = "";
    for (std::size_t family = 0; const char *const *extensions = family_extensions(family); ++family) {
        for (; *extensions != nullptr; ++extensions) {
            std::printf("%s%s", separator, *extensions);
            separator = ",";
        }
    }
    std::printf("\n");
    return std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
}
