// Private to the scanner: what every variant of the block classification
// promises, and what they share. Each instruction set has a file of its own
// (classify_avx512.h, classify_avx2.h, classify_sse2.h, classify_neon.h,
// classify_words.h) that includes this one and defines, inside its variant's
// namespace SCAN_NAMESPACE:
//
//   template <int MARKERS>
//   block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
//       The masks of the 64 bytes at P, all of them readable: bit i of each
//       mask stands for byte i, on every machine whatever its byte order. The
//       whitespace mask marks the bytes of the whitespace set below, the line
//       feed mask the line feeds, the marker mask the bytes equal to one of the
//       first MARKERS bytes of MARKERS (1 to max_start_bytes).
//
//   struct lane_set
//       The lanes of the counting searches (counting_search.h), COUNT bytes
//       compared in one step: lanes load(p), the COUNT bytes at P; value
//       spread(byte), BYTE to compare lanes with; bool compares(byte), whether
//       equal can compare BYTE; hits equal(lanes, value), which lanes hold
//       that byte; hits both(a, b), the lanes that both hit; uint64_t
//       mask(hits), the hits as a mask, 0 for none, the first lanes in the
//       lowest bits; size_t first(mask), the lane of its first hit; uint64_t
//       count_in(mask), how many lanes it hits.
//
// None reads a byte outside the bytes it is given. All give the same results;
// only the speed differs. The scan steps (scan_steps.h) are built on these
// alone, so the steps above them are the same for every variant.
//
// Everything here lives in the variant's namespace, compiled once for each
// instruction set: a function shared between them could be merged by the
// linker into the copy built for the widest one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "scanner/table_limits.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE before including a classification"
#endif

namespace SCAN_NAMESPACE {

// Space, tab, line feed, carriage return, form feed and the byte 0. A table
// lookup decides in one load what a chain of comparisons would branch on.
constexpr std::array<bool, 256> whitespace = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\0'})
        table[c] = true;
    return table;
}();

// The distinct first bytes of a family's start markers; the classifier
// compares as many as the family has.
struct marker_bytes {
    unsigned char byte[max_start_bytes];
};

struct block_masks {
    std::uint64_t whitespace;
    std::uint64_t line_feed;
    std::uint64_t marker;  // bytes that may begin a start marker
};

// The number of set bits. Where the processor has no instruction for it, the
// compiler would call a library function for every block; the word
// arithmetic inline costs less. On 32-bit x86 it counts each half in a
// register of its own, which a 64-bit multiplication would take three for.
template <typename word>
inline int bits_in_word(word x)
{
    constexpr word ones = static_cast<word>(~word{0});
    x = x - ((x >> 1) & (ones / 3));
    x = (x & (ones / 5)) + ((x >> 2) & (ones / 5));
    x = (x + (x >> 4)) & (ones / 17);
    return static_cast<int>(static_cast<word>(x * (ones / 255)) >> (8 * sizeof(word) - 8));
}

inline int bit_count(std::uint64_t x)
{
#if defined(__x86_64__) && !defined(__POPCNT__)
    return bits_in_word(x);
#elif defined(__i386__) && !defined(__POPCNT__)
    return bits_in_word(static_cast<std::uint32_t>(x)) + bits_in_word(static_cast<std::uint32_t>(x >> 32));
#else
    return __builtin_popcountll(x);
#endif
}

// A + B + CARRY_IN into SUM; returns the carry out.
inline unsigned add_with_carry(unsigned carry_in, std::uint64_t a, std::uint64_t b, std::uint64_t &sum)
{
#if defined(__x86_64__)
    unsigned long long result;
    unsigned carry = _addcarry_u64(static_cast<unsigned char>(carry_in), a, b, &result);
    sum = result;
    return carry;
#else
    bool first = __builtin_add_overflow(a, b, &sum);
    bool second = __builtin_add_overflow(sum, static_cast<std::uint64_t>(carry_in), &sum);
    return first || second ? 1 : 0;
#endif
}

} // namespace SCAN_NAMESPACE
