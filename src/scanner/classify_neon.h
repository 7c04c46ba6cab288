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

// Four bits for each byte of a comparison of 16 bytes.
inline std::uint64_t nibble_mask(uint8x16_t v)
{
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
}

// Searches 16 bytes a step for the first byte that HIT marks, counting the
// line feeds before it; returns its offset, or where the steps ended without
// one (the caller goes on byte by byte). HIT may look at TAIL bytes beyond the
// 16.
template <typename hit_mask>
inline std::size_t find_counting(const unsigned char *p, std::size_t n, std::size_t tail, hit_mask hit,
                                 std::uint64_t &line_feeds)
{
    const uint8x16_t lf = vdupq_n_u8('\n'), one = vdupq_n_u8(1);
    std::size_t i = 0;
    for (; i + 16 + tail <= n; i += 16) {
        uint8x16_t x = vld1q_u8(p + i);
        uint8x16_t lines = vceqq_u8(x, lf);
        uint8x16_t hits = hit(x, p + i);
        if (vmaxvq_u8(hits) != 0) {
            std::uint64_t at = nibble_mask(hits);
            std::uint64_t below = (at & (~at + 1)) - 1;
            line_feeds += static_cast<std::uint64_t>(bit_count(nibble_mask(lines) & below) / 4);
            return i + static_cast<std::size_t>(__builtin_ctzll(at) / 4);
        }
        line_feeds += vaddvq_u8(vandq_u8(lines, one));
    }
    return i;
}

inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    const uint8x16_t a = vdupq_n_u8(first), b = vdupq_n_u8(second);
    std::size_t i = find_counting(p, n, 1, [&](uint8x16_t x, const unsigned char *at) {
        return vandq_u8(vceqq_u8(x, a), vceqq_u8(vld1q_u8(at + 1), b));
    }, line_feeds);
    return find_pair_from(p, i, n, first, second, line_feeds);
}

inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    const uint8x16_t a = vdupq_n_u8(byte);
    std::size_t i = find_counting(p, n, 0, [&](uint8x16_t x, const unsigned char *) { return vceqq_u8(x, a); },
                                  line_feeds);
    return find_byte_from(p, i, n, byte, line_feeds);
}

} // namespace SCAN_NAMESPACE
