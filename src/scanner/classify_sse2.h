// The block classification with SSE2, 16 bytes a step, which every x86-64
// processor has; the contract is in classify.h.
#pragma once

#include <emmintrin.h>

#include "scanner/classify.h"
#include "scanner/lanes_x86.h"

namespace SCAN_NAMESPACE {

// The lanes of the counting searches, and of the masks here: 16 bytes a step.
using lane_set = x86_lanes<16>;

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
        masks.whitespace |= lane_set::mask(is_ws) << i;
        masks.line_feed |= lane_set::mask(is_lf) << i;
        masks.marker |= lane_set::mask(is_marker) << i;
    }
    return masks;
}

} // namespace SCAN_NAMESPACE
