// Private to the scanner: classifies 64 bytes at once into bit masks (bit i for
// byte i), finds two-byte end markers and counts line feeds: 32 bytes a step
// where the build targets AVX2, 16 with SSE2, a byte at a time elsewhere. All
// give the same masks; only the speed differs. Included once in each variant's
// namespace, by the scan steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#if defined(__AVX2__) && !defined(BREVIMAR_PORTABLE_SCAN)
#include <immintrin.h>
#define BREVIMAR_AVX2 1
#elif defined(__SSE2__) && !defined(BREVIMAR_PORTABLE_SCAN)
#include <emmintrin.h>
#define BREVIMAR_SSE2 1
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

// The distinct first bytes of a family's start markers, at most three; the
// classifier compares as many as the family has.
struct marker_bytes {
    unsigned char byte[3];
};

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

struct block_masks {
    std::uint64_t whitespace;
    std::uint64_t line_feed;
    std::uint64_t marker;  // bytes that may begin a start marker
};

#if BREVIMAR_AVX2

inline std::uint64_t movemask(__m256i v, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v))) << shift;
}

// Whitespace by one table lookup: below 16 the table marks 0x00, 0x09, 0x0A,
// 0x0C and 0x0D, and the space is compared on its own. The lookup gives 0 for
// bytes from 0x80 up, which the signed "below 16" test lets through. Four
// operations and a compare replace six compares.
template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    const __m256i low_table = _mm256_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, -1, -1, 0, 0,
                                               -1, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, -1, -1, 0, 0);
    const __m256i sixteen = _mm256_set1_epi8(16), space = _mm256_set1_epi8(' '), lf = _mm256_set1_epi8('\n');
    const __m256i m0 = _mm256_set1_epi8(static_cast<char>(markers.byte[0])),
                  m1 = _mm256_set1_epi8(static_cast<char>(markers.byte[1])),
                  m2 = _mm256_set1_epi8(static_cast<char>(markers.byte[2]));
    block_masks masks{0, 0, 0};
    for (int i = 0; i < 64; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        __m256i below_16 = _mm256_and_si256(_mm256_shuffle_epi8(low_table, x), _mm256_cmpgt_epi8(sixteen, x));
        __m256i is_ws = _mm256_or_si256(below_16, _mm256_cmpeq_epi8(x, space));
        __m256i is_marker = _mm256_cmpeq_epi8(x, m0);
        if constexpr (MARKERS > 1)
            is_marker = _mm256_or_si256(is_marker, _mm256_cmpeq_epi8(x, m1));
        if constexpr (MARKERS > 2)
            is_marker = _mm256_or_si256(is_marker, _mm256_cmpeq_epi8(x, m2));
        masks.whitespace |= movemask(is_ws, i);
        masks.line_feed |= movemask(_mm256_cmpeq_epi8(x, lf), i);
        masks.marker |= movemask(is_marker, i);
    }
    return masks;
}

// Searches the N bytes 32 at a time for the first byte for which HIT says yes,
// adding the line feeds before it to LINE_FEEDS. HIT takes the 32 bytes at P
// (and may look at TAIL bytes more) and gives a bit for each. Returns the
// offset of the hit, or where the 32-byte steps ended without one: the caller
// searches the rest byte by byte.
template <typename hit_mask>
inline std::size_t find_counting(const unsigned char *p, std::size_t n, std::size_t tail, hit_mask hit,
                                 std::uint64_t &line_feeds)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 32 + tail <= n; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        auto lines = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, lf)));
        std::uint32_t hits = hit(x, p + i);
        if (hits != 0) {
            std::uint32_t below = (hits & (~hits + 1)) - 1;
            line_feeds += static_cast<std::uint64_t>(__builtin_popcount(lines & below));
            return i + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        line_feeds += static_cast<std::uint64_t>(__builtin_popcount(lines));
    }
    return i;
}

// The first FIRST followed by SECOND among the N bytes, or N.
inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(first)), b = _mm256_set1_epi8(static_cast<char>(second));
    std::size_t i = find_counting(p, n, 1, [&](__m256i x, const unsigned char *at) {
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(next, b))));
    }, line_feeds);
    for (; i + 1 < n && !(p[i] == first && p[i + 1] == second); ++i)
        line_feeds += p[i] == '\n';
    if (i + 1 >= n) {
        for (; i < n; ++i)
            line_feeds += p[i] == '\n';
    }
    return i;
}

// The first BYTE among the N bytes, or N.
inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(byte));
    std::size_t i = find_counting(p, n, 0, [&](__m256i x, const unsigned char *) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, a)));
    }, line_feeds);
    for (; i < n && p[i] != byte; ++i)
        line_feeds += p[i] == '\n';
    return i;
}

#elif BREVIMAR_SSE2

inline std::uint64_t movemask(__m128i v, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v))) << shift;
}

template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), ff = _mm_set1_epi8('\f'), zero = _mm_setzero_si128();
    const __m128i m0 = _mm_set1_epi8(static_cast<char>(markers.byte[0])),
                  m1 = _mm_set1_epi8(static_cast<char>(markers.byte[1])),
                  m2 = _mm_set1_epi8(static_cast<char>(markers.byte[2]));
    block_masks masks{0, 0, 0};
    for (int i = 0; i < 64; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i is_lf = _mm_cmpeq_epi8(x, lf);
        __m128i is_ws = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)), is_lf),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, ff)), _mm_cmpeq_epi8(x, zero)));
        __m128i is_marker = _mm_cmpeq_epi8(x, m0);
        if constexpr (MARKERS > 1)
            is_marker = _mm_or_si128(is_marker, _mm_cmpeq_epi8(x, m1));
        if constexpr (MARKERS > 2)
            is_marker = _mm_or_si128(is_marker, _mm_cmpeq_epi8(x, m2));
        masks.whitespace |= movemask(is_ws, i);
        masks.line_feed |= movemask(is_lf, i);
        masks.marker |= movemask(is_marker, i);
    }
    return masks;
}

// The offset of the first FIRST directly followed by SECOND among the N bytes,
// or N when there is none.
inline std::size_t find_pair(const unsigned char *p, std::size_t n, unsigned char first, unsigned char second)
{
    std::size_t i = 0;
    if (n >= 17) {
        const __m128i a = _mm_set1_epi8(static_cast<char>(first)), b = _mm_set1_epi8(static_cast<char>(second));
        for (; i + 17 <= n; i += 16) {
            __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
            int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, a), _mm_cmpeq_epi8(next, b)));
            if (hits != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
    for (; i + 1 < n; ++i) {
        if (p[i] == first && p[i + 1] == second)
            return i;
    }
    return n;
}

inline std::uint64_t count_line_feeds(const unsigned char *p, std::size_t n)
{
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        count += static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)))));
    }
    for (; i < n; ++i)
        count += p[i] == '\n';
    return count;
}

#else

template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    block_masks masks{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        std::uint64_t bit = std::uint64_t{1} << i;
        unsigned char c = p[i];
        if (whitespace[c])
            masks.whitespace |= bit;
        if (c == '\n')
            masks.line_feed |= bit;
        if (c == markers.byte[0] || c == markers.byte[1] || c == markers.byte[2])
            masks.marker |= bit;
    }
    return masks;
}

inline std::size_t find_pair(const unsigned char *p, std::size_t n, unsigned char first, unsigned char second)
{
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] == first && p[i + 1] == second)
            return i;
    }
    return n;
}

inline std::uint64_t count_line_feeds(const unsigned char *p, std::size_t n)
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += p[i] == '\n';
    return count;
}

#endif

#if !BREVIMAR_AVX2
inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    std::size_t at = find_pair(p, n, first, second);
    line_feeds += count_line_feeds(p, at);
    return at;
}

inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    const void *found = std::memchr(p, byte, n);
    std::size_t at = found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(found) - p) : n;
    line_feeds += count_line_feeds(p, at);
    return at;
}
#endif

} // namespace SCAN_NAMESPACE
