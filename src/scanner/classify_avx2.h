// The block classification with AVX2, 32 bytes a step; the contract is in
// classify.h. Built only into the variant compiled for AVX2, POPCNT and BMI,
// which runs where the processor has them.
#pragma once

#include <immintrin.h>

#include "scanner/classify.h"
#include "scanner/lanes_x86.h"

namespace SCAN_NAMESPACE {

// The lanes of the counting searches, and of the masks here: 32 bytes a step.
using lane_set = x86_lanes<32>;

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
        masks.whitespace |= lane_set::mask(is_ws) << (32 * i);
        masks.line_feed |= lane_set::mask(_mm256_cmpeq_epi8(x, lf)) << (32 * i);
    }
    __m256i any = _mm256_or_si256(is_marker[0], is_marker[1]);
    if (!_mm256_testz_si256(any, any))
        masks.marker = lane_set::mask(is_marker[0]) | lane_set::mask(is_marker[1]) << 32;
    return masks;
}

} // namespace SCAN_NAMESPACE
