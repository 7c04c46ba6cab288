// Prints the statistics block for arbitrary counts and checks it: every share
// against the double nearest to its exact value, found here by one 128-bit
// division, and the block's figures, in order, against the counts, their
// totals and those shares. The block goes to standard output, which is a
// memory file here, read back after each block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "host/console.h"
#include "report/report.h"

namespace {

using u128 = unsigned __int128;

// The double nearest to 100 x COUNT / BASE, ties to even, for COUNT at most
// BASE: the quotient is scaled to 55 bits, and its last two bits and the
// remainder round it to 53.
double exact_share(std::uint64_t count, std::uint64_t base)
{
    const u128 dividend = static_cast<u128>(count) * 100;
    if (dividend == 0)
        return 0.0;
    int shift = 0;
    while ((dividend << shift) < (static_cast<u128>(base) << 54))
        ++shift;
    const u128 scaled = dividend << shift;
    const u128 quotient = scaled / base;
    const bool rest = scaled % base != 0;
    auto significand = static_cast<std::uint64_t>(quotient >> 2);
    const bool half = (quotient & 2) != 0;
    const bool beyond = (quotient & 1) != 0 || rest;
    if (half && (beyond || (significand & 1) != 0))
        ++significand;
    return std::ldexp(static_cast<double>(significand), 2 - shift);
}

std::string shown(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", share);
    return text;
}

// The figures of TEXT in order: every run of digits and points.
std::vector<std::string> figures_of(const std::string &text)
{
    std::vector<std::string> figures;
    for (std::size_t at = 0; (at = text.find_first_of("0123456789", at)) != std::string::npos;) {
        std::size_t end = text.find_first_not_of("0123456789.", at);
        figures.push_back(text.substr(at, end - at));
        at = end;
    }
    return figures;
}

// The INDEX-th eight bytes of the input behind its first two, zeros past its end.
std::uint64_t word_at(const std::uint8_t *data, std::size_t size, std::size_t index)
{
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        std::size_t at = 2 + index * 8 + k;
        value = value << 8 | (at < size ? data[at] : 0);
    }
    return value;
}

// A count of at most 62 bits, so that three of them add up without wrapping,
// shifted right by SHIFT so that small counts, where exact halves are common,
// come as often as large ones.
std::uint64_t count_at(const std::uint8_t *data, std::size_t size, std::size_t index, unsigned shift)
{
    return (word_at(data, size, index) >> 2) >> shift;
}

int output = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    output = memfd_create("brevimar-report-fuzz", 0);
    if (output < 0 || dup2(output, STDOUT_FILENO) < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const unsigned char_shift = size > 0 ? data[0] % 64 : 0, line_shift = size > 1 ? data[1] % 64 : 0;
    statistics_t stats{};
    stats.code_chars = count_at(data, size, 0, char_shift);
    stats.comment_chars = count_at(data, size, 1, char_shift);
    stats.whitespace_chars = count_at(data, size, 2, char_shift);
    stats.code_lines = count_at(data, size, 3, line_shift);
    stats.comment_lines = count_at(data, size, 4, line_shift);
    stats.empty_lines = count_at(data, size, 5, line_shift);

    // A share of any two 64-bit counts, the smaller of the larger.
    const std::uint64_t first = word_at(data, size, 0), second = word_at(data, size, 1);
    const std::uint64_t part = std::min(first, second), whole = std::max(first, second);
    if (whole != 0 && share(part, whole) != exact_share(part, whole))
        std::abort();

    host_flush();
    if (ftruncate(output, 0) != 0 || lseek(output, 0, SEEK_SET) != 0)
        std::abort();
    show_stats(stats);
    host_flush();
    std::string block(static_cast<std::size_t>(lseek(output, 0, SEEK_CUR)), '\0');
    if (pread(output, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
        std::abort();

    const std::uint64_t characters = stats.code_chars + stats.comment_chars + stats.whitespace_chars;
    const std::uint64_t lines = stats.code_lines + stats.comment_lines + stats.empty_lines;
    std::vector<std::string> want;
    if (characters != 0) {
        const std::uint64_t shown_lines = lines != 0 ? lines : 1;
        const std::uint64_t row[6][2] = {{stats.code_chars, characters}, {stats.code_lines, shown_lines},
                                         {stats.comment_chars, characters}, {stats.comment_lines, shown_lines},
                                         {stats.whitespace_chars, characters}, {stats.empty_lines, shown_lines}};
        for (const auto &[count, of] : row) {
            want.push_back(std::to_string(count));
            want.push_back(shown(exact_share(count, of)));
        }
        want.push_back(std::to_string(characters));
        want.push_back(std::to_string(shown_lines));
    } else {
        want = {"0", "0"};
    }
    if (figures_of(block) != want)
        std::abort();
    return 0;
}
