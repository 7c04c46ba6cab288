// The block classification for every other processor: 8 bytes a step in
// 64-bit word arithmetic; the contract is in classify.h.
//
// A word is loaded so that its lowest byte is the first in memory, on either
// byte order, and every test leaves its answer in the high bit of each byte.
// For a byte B and a value C below 0x80, ((B & 0x7f) ^ C) + 0x7f has its high
// bit set exactly when the low seven bits of B differ from C, and no carry
// leaves the byte; OR-ing in B itself adds the bytes from 0x80 up, which equal
// no such C. Every byte compared here is below 0x80: the whitespace set by its
// nature, the markers by the table's limits. The whitespace set takes four
// tests instead of six: (B | 0x20) equals 0x20 for 0x00 and the space, and
// (B | 0x01) equals 0x0d for the form feed and the carriage return.
//
// The high bits of the eight words of a block are gathered into one 64-bit
// mask by shifting word i's bits to bit i of every byte and transposing the
// 8 x 8 bits: three exchanges of bits per mask, instead of a multiplication
// and two shifts per word.
#pragma once

#include <bit>
#include <cstring>

#include "scanner/classify.h"

namespace SCAN_NAMESPACE {

constexpr std::uint64_t each_byte = 0x0101010101010101;
constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;
constexpr std::uint64_t high_bits = 0x8080808080808080;

inline std::uint64_t load_word(const unsigned char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The high bit of each byte whose low seven bits (LOW) differ from C.
inline std::uint64_t differs(std::uint64_t low, unsigned char c)
{
    return (low ^ (c * each_byte)) + low_bits;
}

// The high bits of the bytes of WORD equal to C, which is below 0x80.
inline std::uint64_t equal(std::uint64_t word, unsigned char c)
{
    return ~(differs(word & low_bits, c) | word) & high_bits;
}

// Bit 8j + i becomes bit 8i + j.
inline std::uint64_t transpose(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aa;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000cccc0000cccc;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0;
    return x ^ t ^ (t << 28);
}

template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    std::uint64_t ws = 0, lf = 0, marker = 0;  // word i's bits at bit i of each byte
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        std::uint64_t word = load_word(p + 8 * i);
        std::uint64_t low = word & low_bits;
        std::uint64_t below_0x80 = ~word & high_bits;
        std::uint64_t not_line_feed = differs(low, '\n');
        std::uint64_t not_space = (low & ~(0x20 * each_byte)) + low_bits;  // 0x00 and ' '
        std::uint64_t not_ws = not_space & not_line_feed & differs(low, '\t') &
                               (((low | each_byte) ^ (0x0d * each_byte)) + low_bits);  // '\f' and '\r'
        std::uint64_t not_marker = differs(low, markers.byte[0]);
        for (int k = 1; k < MARKERS; ++k)
            not_marker &= differs(low, markers.byte[k]);
        ws |= (below_0x80 & ~not_ws) >> (7 - i);
        lf |= (below_0x80 & ~not_line_feed) >> (7 - i);
        marker |= (below_0x80 & ~not_marker) >> (7 - i);
    }
    return {transpose(ws), transpose(lf), transpose(marker)};
}

// The lanes of the counting searches: the 8 bytes of a word, the high bit of
// each in a mask. A byte from 0x80 up cannot be compared by the word tests;
// the byte-wise tail then does the search, which such markers never need.
struct lane_set {
    static constexpr std::size_t count = 8;
    using lanes = std::uint64_t;
    using value = unsigned char;
    using hits = std::uint64_t;

    static lanes load(const unsigned char *p) { return load_word(p); }
    static value spread(unsigned char byte) { return byte; }
    static constexpr bool compares(unsigned char byte) { return byte < 0x80; }
    static hits equal(lanes x, value v) { return SCAN_NAMESPACE::equal(x, v); }
    static hits both(hits a, hits b) { return a & b; }
    static std::uint64_t mask(hits h) { return h; }
    static std::size_t first(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask) / 8); }
    static std::uint64_t count_in(std::uint64_t mask) { return static_cast<std::uint64_t>(bit_count(mask)); }
};

} // namespace SCAN_NAMESPACE
