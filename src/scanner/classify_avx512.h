// The block classification with AVX-512 (BW and VBMI), the whole block of 64
// bytes in one step; the contract is in classify.h. Built only into the
// variant compiled for them, which runs where the processor has them and the
// system saves the registers they need (asked in processor_x86.cpp, which is
// built without them).
#pragma once

#include <immintrin.h>

#include "scanner/classify.h"
#include "scanner/lanes_x86.h"

namespace SCAN_NAMESPACE {

// The lanes of the counting searches: 64 bytes a step, compared into a mask
// register.
using lane_set = x86_lanes<64>;

// Every comparison gives its mask of the 64 bytes at once, so the masks need
// no gathering. Whitespace by one lookup: every byte of the whitespace set is
// below 0x40, and VBMI's byte permutation looks up each byte's low six bits in
// a table of 64, which holds the byte itself where it is whitespace and, where
// it is not, a byte whose low six bits differ; so a byte is whitespace exactly
// when the lookup gives it back.
template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    static constexpr auto table = [] {
        std::array<unsigned char, 64> bytes{};
        for (unsigned i = 0; i < 64; ++i)
            bytes[i] = static_cast<unsigned char>(whitespace[i] ? i : i ^ 1);
        return bytes;
    }();
    const __m512i lookup = _mm512_loadu_si512(table.data());
    const __m512i x = _mm512_loadu_si512(p);
    __mmask64 marker = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(markers.byte[0])));
    for (int k = 1; k < MARKERS; ++k)
        marker |= _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(markers.byte[k])));
    return {_mm512_cmpeq_epi8_mask(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, x, lookup), x),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n')), marker};
}

} // namespace SCAN_NAMESPACE
