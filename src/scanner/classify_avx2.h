// The block classification with AVX2, 32 bytes a step; the contract is in
// classify.h. Built only into the variant compiled for AVX2, POPCNT and BMI,
// which runs where the processor has them.
#pragma once

#include <immintrin.h>

#include "scanner/classify.h"

namespace SCAN_NAMESPACE {

inline std::uint64_t movemask(__m256i v, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v))) << shift;
}

// Whitespace by one table lookup: the table holds, for each low four bits,
// the byte of the whitespace set below 0x20 that ends in them (0x00, 0x09,
// 0x0A, 0x0C or 0x0D), and 0xFF where none does, so a byte is such whitespace
// exactly when the lookup gives the byte itself; the lookup gives 0 for bytes
// from 0x80 up, none of which is 0. The space, which shares its low bits with
// 0x00, is compared on its own. Three operations and a compare.
template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    const __m256i table = _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, 9, 10, -1, 12, 13, -1, -1,
                                           0, -1, -1, -1, -1, -1, -1, -1, -1, 9, 10, -1, 12, 13, -1, -1);
    const __m256i space = _mm256_set1_epi8(' '), lf = _mm256_set1_epi8('\n');
    __m256i marker_byte[MARKERS];
    for (int k = 0; k < MARKERS; ++k)
        marker_byte[k] = _mm256_set1_epi8(static_cast<char>(markers.byte[k]));
    block_masks masks{0, 0, 0};
    __m256i is_marker[2];
    for (int i = 0; i < 2; ++i) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i));
        __m256i is_ws = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, x), x),
                                        _mm256_cmpeq_epi8(x, space));
        is_marker[i] = _mm256_cmpeq_epi8(x, marker_byte[0]);
        for (int k = 1; k < MARKERS; ++k)
            is_marker[i] = _mm256_or_si256(is_marker[i], _mm256_cmpeq_epi8(x, marker_byte[k]));
        masks.whitespace |= movemask(is_ws, 32 * i);
        masks.line_feed |= movemask(_mm256_cmpeq_epi8(x, lf), 32 * i);
    }
    __m256i any = _mm256_or_si256(is_marker[0], is_marker[1]);
    if (!_mm256_testz_si256(any, any))
        masks.marker = movemask(is_marker[0], 0) | movemask(is_marker[1], 32);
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

inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(first)), b = _mm256_set1_epi8(static_cast<char>(second));
    std::size_t i = find_counting(p, n, 1, [&](__m256i x, const unsigned char *at) {
        __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(next, b))));
    }, line_feeds);
    return find_pair_from(p, i, n, first, second, line_feeds);
}

inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(byte));
    std::size_t i = find_counting(p, n, 0, [&](__m256i x, const unsigned char *) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, a)));
    }, line_feeds);
    return find_byte_from(p, i, n, byte, line_feeds);
}

} // namespace SCAN_NAMESPACE
