// Scans arbitrary bytes under each family of the table, placed at any position
// relative to the read blocks, with every variant of the scan the processor runs,
// and checks the counts against the plain reference scanner and against the
// invariants: the characters add up to the size, the lines to the
// line feeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "reference_scanner.h"
#include "scanner/scanner.h"
#include "scanner/variants.h"

namespace {

std::size_t family_count()
{
    std::size_t count = 0;
    while (family_comments(count) != nullptr)
        ++count;
    return count;
}

const char fillers[] = {' ', 'a', '\n', '/', '*', '-', '{', '('};

} // namespace

// Says once, before the first input, which variants of the build this
// processor cannot run, and so the run does not test.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (const scan_variant *const *each = scan_variants; *each != nullptr; ++each) {
        if (!(*each)->supported())
            std::fprintf(stderr, "scanner_fuzz: the %s scan is not tested: this processor cannot run it\n",
                         (*each)->name);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the family and a filler, the second how far the
    // filler pushes the input towards or across the end of the first read.
    static const std::size_t families = family_count();
    const comment_t *comments = family_comments(data[0] % families);
    std::string bytes;
    if ((data[0] & 4) != 0)
        bytes.assign(READ_BUFFER_SIZE - 128 + data[1], fillers[(data[0] >> 3) & 7]);
    bytes.append(reinterpret_cast<const char *>(data) + 2, size - 2);

    static unsigned char *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    static int fd = memfd_create("brevimar-fuzz", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();

    const statistics_t want = reference_scan(bytes, comments);
    statistics_t stats{};
    for (const scan_variant *const *each = scan_variants; *each != nullptr; ++each) {
        const scan_variant *variant = *each;
        if (!variant->supported())
            continue;
        if (lseek(fd, 0, SEEK_SET) != 0)
            std::abort();
        scanner_t scanner{buffer, 0, comments, 0};
        stats = {};
        host_file file{fd};
        if (variant->parse_file(scanner, file, stats) != scan_result_e::done || scanner.read_buffer_len != 0 ||
            !(stats == want))
            std::abort();
    }
    std::uint64_t line_feeds = 0;
    for (char c : bytes)
        line_feeds += c == '\n';
    if (stats.code_chars + stats.comment_chars + stats.whitespace_chars != bytes.size() ||
        stats.code_lines + stats.comment_lines + stats.empty_lines != line_feeds)
        std::abort();
    return 0;
}
