#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "report/report.h"
#include "scanner/scanner.h"

namespace {

constexpr std::uint64_t progress_width = 50;

void add_into(statistics_t &totals, const statistics_t &stats)
{
    totals.code_lines += stats.code_lines;
    totals.comment_lines += stats.comment_lines;
    totals.empty_lines += stats.empty_lines;
    totals.code_chars += stats.code_chars;
    totals.comment_chars += stats.comment_chars;
    totals.whitespace_chars += stats.whitespace_chars;
}

// The extension is the text after the last dot anywhere in the stored path, the
// directory part included.
const char *extension_of(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

} // namespace

void run_files(file_list &list, host_time_t start)
{
    auto *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    if (buffer == nullptr)
        sys_errorf("Can't get enough memory (%d)", static_cast<int>(READ_BUFFER_SIZE));
    scanner_t scanner{buffer, 0, nullptr, nullptr};
    statistics_t totals{};
    std::uint64_t skipped = 0;

    host_printf("Processing %" PRIu64 " file(s)...\n", list.count);
    // After the k-th of n entries, floor(50 k / n) dots stand in all.
    std::uint64_t progress = 0;
    std::uint64_t dots = 0;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next) {
        if (verbose != 0 || show_single_file_stats != 0)
            host_printf("%s ...", entry->name);
        scanner.allowed_comments = get_allowed_comments(extension_of(entry->name));
        if (scanner.allowed_comments == nullptr) {
            sys_verbosef(" SKIPPED (unrecognized file type).\n");
            ++skipped;
        } else {
            int fd = host_open(entry_path(*entry));
            if (fd < 0)
                sys_errorf("Can't open file (%s).\n", entry->name);
            statistics_t stats{};
            parse_file(scanner, fd, stats);
            if (scanner.failure != nullptr)
                sys_errorf("%s", scanner.failure);
            add_into(totals, stats);
            host_close(fd);
            if (show_single_file_stats != 0)
                show_stats(stats);
            else
                sys_verbosef(" OK\n");
        }
        if (show_single_file_stats == 0 && verbose == 0) {
            progress += progress_width;
            for (std::uint64_t target = progress / list.count; dots < target; ++dots)
                host_putchar('.');
            host_flush();
        }
    }
    std::free(buffer);

    sys_verbosef("-------------------------\n");
    std::uint64_t evaluated = list.count - skipped;
    host_printf("%6" PRIu64 " file(s) evaluated.\n", evaluated);
    if (evaluated > 1 || show_single_file_stats == 0) {
        host_printf("\nTotals:");
        show_stats(totals);
    }
    remove_all_files(list);
    host_printf("Elapsed time: %4.2f s", host_seconds_since(start));
}
