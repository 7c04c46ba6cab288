// The block classification with SSE2, 16 bytes a step, which every x86-64
// processor has; the contract is in classify.h.
#pragma once

#include <emmintrin.h>

#include "scanner/classify.h"

namespace SCAN_NAMESPACE {

inline std::uint64_t movemask(__m128i v, int shift)
{
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v))) << shift;
}

template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r'), ff = _mm_set1_epi8('\f'), zero = _mm_setzero_si128();
    __m128i marker_byte[MARKERS];
    for (int k = 0; k < MARKERS; ++k)
        marker_byte[k] = _mm_set1_epi8(static_cast<char>(markers.byte[k]));
    block_masks masks{0, 0, 0};
    for (int i = 0; i < 64; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i is_lf = _mm_cmpeq_epi8(x, lf);
        __m128i is_ws = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)), is_lf),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, ff)), _mm_cmpeq_epi8(x, zero)));
        __m128i is_marker = _mm_cmpeq_epi8(x, marker_byte[0]);
        for (int k = 1; k < MARKERS; ++k)
            is_marker = _mm_or_si128(is_marker, _mm_cmpeq_epi8(x, marker_byte[k]));
        masks.whitespace |= movemask(is_ws, i);
        masks.line_feed |= movemask(is_lf, i);
        masks.marker |= movemask(is_marker, i);
    }
    return masks;
}

// Searches 16 bytes a step for the first byte whose bit HIT gives, counting
// the line feeds before it; returns its offset, or where the steps ended
// without one (the caller goes on byte by byte). HIT may look at TAIL bytes
// beyond the 16.
template <typename hit_mask>
inline std::size_t find_counting(const unsigned char *p, std::size_t n, std::size_t tail, hit_mask hit,
                                 std::uint64_t &line_feeds)
{
    const __m128i lf = _mm_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 16 + tail <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        auto lines = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
        std::uint32_t hits = hit(x, p + i);
        if (hits != 0) {
            std::uint32_t below = (hits & (~hits + 1)) - 1;
            line_feeds += static_cast<std::uint64_t>(bit_count(lines & below));
            return i + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        line_feeds += static_cast<std::uint64_t>(bit_count(lines));
    }
    return i;
}

inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    const __m128i a = _mm_set1_epi8(static_cast<char>(first)), b = _mm_set1_epi8(static_cast<char>(second));
    std::size_t i = find_counting(p, n, 1, [&](__m128i x, const unsigned char *at) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(next, b))));
    }, line_feeds);
    return find_pair_from(p, i, n, first, second, line_feeds);
}

inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    const __m128i a = _mm_set1_epi8(static_cast<char>(byte));
    std::size_t i = find_counting(p, n, 0, [&](__m128i x, const unsigned char *) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, a)));
    }, line_feeds);
    return find_byte_from(p, i, n, byte, line_feeds);
}

} // namespace SCAN_NAMESPACE
