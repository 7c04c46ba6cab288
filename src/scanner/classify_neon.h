// The block classification with NEON, 16 bytes a step, which every aarch64
// processor has; the contract is in classify.h.
//
// NEON has no instruction that gathers one bit from every byte, as SSE2's
// movemask does. The masks are gathered instead by keeping in each byte of a
// comparison only the bit of its place in its group of eight, and adding
// neighbouring bytes pairwise three times: 64 bytes become the 8 bytes of one
// 64-bit mask. The searches, which only need the first hit, take four bits a
// byte with one narrowing shift.
#pragma once

#include <arm_neon.h>

#include "scanner/classify.h"

namespace SCAN_NAMESPACE {

// The 64-bit mask of four comparisons (each byte 0x00 or 0xff) of 16 bytes
// each, bit i for byte i of the 64.
inline std::uint64_t gather_mask(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d)
{
    const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t ab = vpaddq_u8(vandq_u8(a, place), vandq_u8(b, place));
    uint8x16_t cd = vpaddq_u8(vandq_u8(c, place), vandq_u8(d, place));
    uint8x16_t abcd = vpaddq_u8(ab, cd);
    abcd = vpaddq_u8(abcd, abcd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(abcd), 0);
}

// Whitespace by one table lookup: the table marks 0x00, 0x09, 0x0A, 0x0C and
// 0x0D among the bytes below 16, the lookup gives 0 for every byte from 16 up,
// and the space is compared on its own.
template <int MARKERS>
inline block_masks classify_block(const unsigned char *p, const marker_bytes &markers)
{
    const uint8x16_t low_table = {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0xff, 0xff, 0, 0};
    const uint8x16_t space = vdupq_n_u8(' '), lf = vdupq_n_u8('\n');
    uint8x16_t marker_byte[MARKERS];
    for (int k = 0; k < MARKERS; ++k)
        marker_byte[k] = vdupq_n_u8(markers.byte[k]);
    uint8x16_t is_ws[4], is_lf[4], is_marker[4];
    for (int i = 0; i < 4; ++i) {
        uint8x16_t x = vld1q_u8(p + 16 * i);
        is_ws[i] = vorrq_u8(vqtbl1q_u8(low_table, x), vceqq_u8(x, space));
        is_lf[i] = vceqq_u8(x, lf);
        is_marker[i] = vceqq_u8(x, marker_byte[0]);
        for (int k = 1; k < MARKERS; ++k)
            is_marker[i] = vorrq_u8(is_marker[i], vceqq_u8(x, marker_byte[k]));
    }
    return {gather_mask(is_ws[0], is_ws[1], is_ws[2], is_ws[3]), gather_mask(is_lf[0], is_lf[1], is_lf[2], is_lf[3]),
            gather_mask(is_marker[0], is_marker[1], is_marker[2], is_marker[3])};
}

// The lanes of the counting searches: 16 bytes a step, four bits for each in a
// mask, taken with one narrowing shift.
struct lane_set {
    static constexpr std::size_t count = 16;
    using lanes = uint8x16_t;
    using value = uint8x16_t;
    using hits = uint8x16_t;

    static lanes load(const unsigned char *p) { return vld1q_u8(p); }
    static value spread(unsigned char byte) { return vdupq_n_u8(byte); }
    static constexpr bool compares(unsigned char) { return true; }
    static hits equal(lanes x, value v) { return vceqq_u8(x, v); }
    static hits both(hits a, hits b) { return vandq_u8(a, b); }
    static std::uint64_t mask(hits h)
    {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(h), 4)), 0);
    }
    static std::size_t first(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask) / 4); }
    static std::uint64_t count_in(std::uint64_t mask) { return static_cast<std::uint64_t>(bit_count(mask) / 4); }
};

} // namespace SCAN_NAMESPACE
