// Prints the names of the scan variants that the build holds and this
// processor runs, fastest first, one a line, for the benchmark: it times the
// one-processor run with each, chosen by BREVIMAR_SCAN.
#include <cstdio>

#include "scanner/scanner.h"

int main()
{
    bool runs_here;
    for (std::size_t i = 0; const char *name = scan_variant_name(i, runs_here); ++i) {
        if (runs_here)
            std::printf("%s\n", name);
    }
    return std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
}
