// Private to the scanner: the lanes of the counting searches on x86, for the
// SSE2, the AVX2 and the AVX-512 variant alike: WIDTH bytes a step (16, 32 or
// 64), a bit for each in a mask. Only the width's own instructions are
// compiled into a variant, since the other branches of each choice are
// discarded. With AVX-512 a comparison gives its mask directly, in a mask
// register, and two hits are combined there too.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE before including the lanes"
#endif

namespace SCAN_NAMESPACE {

// The vector of WIDTH bytes, and what a comparison of two gives.
template <std::size_t width>
struct x86_vector {
    using type = __m128i;
    using hits = __m128i;
};
template <>
struct x86_vector<32> {
    using type = __m256i;
    using hits = __m256i;
};
#if defined(__AVX512BW__)
template <>
struct x86_vector<64> {
    using type = __m512i;
    using hits = __mmask64;
};
#endif

template <std::size_t width>
struct x86_lanes {
    static_assert(width == 16 || width == 32 || width == 64);
    static constexpr std::size_t count = width;
    using lanes = typename x86_vector<width>::type;
    using value = lanes;
    using hits = typename x86_vector<width>::hits;

    static lanes load(const unsigned char *p)
    {
        if constexpr (width == 64)
            return _mm512_loadu_si512(p);
        else if constexpr (width == 32)
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        else
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static value spread(unsigned char byte)
    {
        if constexpr (width == 64)
            return _mm512_set1_epi8(static_cast<char>(byte));
        else if constexpr (width == 32)
            return _mm256_set1_epi8(static_cast<char>(byte));
        else
            return _mm_set1_epi8(static_cast<char>(byte));
    }
    static constexpr bool compares(unsigned char) { return true; }
    static hits equal(lanes x, value v)
    {
        if constexpr (width == 64)
            return _mm512_cmpeq_epi8_mask(x, v);
        else if constexpr (width == 32)
            return _mm256_cmpeq_epi8(x, v);
        else
            return _mm_cmpeq_epi8(x, v);
    }
    static hits both(hits a, hits b)
    {
        if constexpr (width == 64)
            return a & b;
        else if constexpr (width == 32)
            return _mm256_and_si256(a, b);
        else
            return _mm_and_si128(a, b);
    }
    static std::uint64_t mask(hits h)
    {
        if constexpr (width == 64)
            return h;
        else if constexpr (width == 32)
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(h));
        else
            return static_cast<std::uint16_t>(_mm_movemask_epi8(h));
    }
    static std::size_t first(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)); }
    static std::uint64_t count_in(std::uint64_t mask) { return static_cast<std::uint64_t>(bit_count(mask)); }
};

} // namespace SCAN_NAMESPACE
