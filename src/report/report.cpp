// What every format shares: the statistics block, which the text prints for a
// file with -s and for the totals, its shares, and the fatal errors' messages.
//
// Counts are 64 bits wide and printed unsigned, so a tree of more than 2 GiB
// shows its true size instead of a negative or wrapped number; while the counts
// fit in 31 bits the block is the same byte for byte as with 32-bit counters.

#include "report/report.h"

#include <cinttypes>
#include <cmath>
#include <string>

#include "host/console.h"

namespace {

// One step of binary long division: the remainder doubled plus the next bit of
// the dividend, compared with the divisor, without ever forming a value wider
// than 64 bits. Returns the quotient bit; REMAINDER stays below BASE.
unsigned divide_step(std::uint64_t &remainder, std::uint64_t base, unsigned bit)
{
    std::uint64_t gap = base - remainder;
    if (remainder + bit >= gap) {
        remainder = remainder + bit - gap;
        return 1;
    }
    remainder = 2 * remainder + bit;
    return 0;
}

// The quotient's bits, most significant first, gathered into a 53-bit
// significand, a round bit and a sticky bit.
struct quotient_bits {
    std::uint64_t significand = 0;
    int count = 0;
    int lowest_exponent = 0;  // the weight of the last gathered bit, as a power of two
    bool sticky = false;

    void push(unsigned bit, int exponent)
    {
        if (count == 0 && bit == 0)
            return;
        if (count == 54) {
            sticky = sticky || bit != 0;
            return;
        }
        significand = significand << 1 | bit;
        ++count;
        lowest_exponent = exponent;
    }
};

} // namespace

// Binary long division of 100 x count by base yields as many exact quotient
// bits as a double needs plus one, and whether anything non-zero follows. Rounding
// that to 53 bits, ties to even, is by definition the double nearest to the exact
// quotient, whatever the width of the machine's floating-point types; only
// integer arithmetic is used, and ldexp of a 53-bit integer is exact.
double share(std::uint64_t count, std::uint64_t base)
{
    // 100 x count as a 128-bit number in two words.
    std::uint64_t low_half = (count & 0xffffffffu) * 100;
    std::uint64_t high_half = (count >> 32) * 100;
    std::uint64_t low = low_half + (high_half << 32);
    std::uint64_t high = (high_half >> 32) + (low < low_half ? 1 : 0);
    if (high == 0 && low == 0)
        return 0.0;

    quotient_bits q;
    std::uint64_t remainder = 0;
    for (int position = 127; position >= 0; --position) {
        std::uint64_t word = position >= 64 ? high : low;
        unsigned bit = static_cast<unsigned>(word >> (position & 63)) & 1;
        q.push(divide_step(remainder, base, bit), position);
    }
    for (int exponent = -1; q.count < 54; --exponent)
        q.push(divide_step(remainder, base, 0), exponent);
    q.sticky = q.sticky || remainder != 0;

    unsigned round = q.significand & 1;
    std::uint64_t significand = q.significand >> 1;
    if (round != 0 && (q.sticky || (significand & 1) != 0))
        ++significand;
    return std::ldexp(static_cast<double>(significand), q.lowest_exponent + 1);
}

void show_stats(const statistics_t &stats)
{
    std::uint64_t characters = stats.code_chars + stats.comment_chars + stats.whitespace_chars;
    std::uint64_t lines = stats.code_lines + stats.comment_lines + stats.empty_lines;
    if (characters == 0) {
        host_printf("\nTotal characters: 0            Total lines: 0\n\n");
        return;
    }
    if (lines == 0)
        lines = 1;
    host_printf("\nCode characters:       %9" PRIu64 " (%5.1f%%)   Lines of code: %9" PRIu64 " (%5.1f%%)"
                "\nComment characters:    %9" PRIu64 " (%5.1f%%)   Comment lines: %9" PRIu64 " (%5.1f%%)"
                "\nWhitespace characters: %9" PRIu64 " (%5.1f%%)   Empty lines:   %9" PRIu64 " (%5.1f%%)"
                "\n-----------------------------------------   ---------------------------------"
                "\nTotal characters:      %9" PRIu64 "            Total lines:   %9" PRIu64 "\n\n",
                stats.code_chars, share(stats.code_chars, characters),
                stats.code_lines, share(stats.code_lines, lines),
                stats.comment_chars, share(stats.comment_chars, characters),
                stats.comment_lines, share(stats.comment_lines, lines),
                stats.whitespace_chars, share(stats.whitespace_chars, characters),
                stats.empty_lines, share(stats.empty_lines, lines),
                characters, lines);
}

std::string fatal_message(const fatal_report &fatal, const char *name)
{
    switch (fatal.what) {
    case fatal_e::no_files:
        return "No files to process.";
    case fatal_e::no_memory:
        return "Can't get enough memory (" + std::to_string(fatal.bytes) + ")";
    case fatal_e::open_failed:
        return std::string("Can't open file (").append(name).append(").");
    case fatal_e::read_failed:
        return "Error reading file.";
    case fatal_e::invalid_descriptor:
        return "Invalid file descriptor.";
    }
    return "";
}
