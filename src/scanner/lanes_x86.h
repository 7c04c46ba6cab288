// Private to the scanner: the lanes of the counting searches on x86-64, for
// the SSE2 and the AVX2 variant alike: WIDTH bytes a step (16 or 32), a bit
// for each in a mask. Only the width's own instructions are compiled into a
// variant, since the other branch of each choice is discarded.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE before including the lanes"
#endif

namespace SCAN_NAMESPACE {

// The vector of 16 or of 32 bytes.
template <bool wide>
struct x86_vector {
    using type = __m128i;
};
template <>
struct x86_vector<true> {
    using type = __m256i;
};

template <std::size_t width>
struct x86_lanes {
    static_assert(width == 16 || width == 32);
    static constexpr std::size_t count = width;
    static constexpr bool wide = width == 32;
    using lanes = typename x86_vector<wide>::type;
    using value = lanes;
    using hits = lanes;

    static lanes load(const unsigned char *p)
    {
        if constexpr (wide)
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        else
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static value spread(unsigned char byte)
    {
        if constexpr (wide)
            return _mm256_set1_epi8(static_cast<char>(byte));
        else
            return _mm_set1_epi8(static_cast<char>(byte));
    }
    static constexpr bool compares(unsigned char) { return true; }
    static hits equal(lanes x, value v)
    {
        if constexpr (wide)
            return _mm256_cmpeq_epi8(x, v);
        else
            return _mm_cmpeq_epi8(x, v);
    }
    static hits both(hits a, hits b)
    {
        if constexpr (wide)
            return _mm256_and_si256(a, b);
        else
            return _mm_and_si128(a, b);
    }
    static std::uint64_t mask(hits h)
    {
        if constexpr (wide)
            return static_cast<std::uint32_t>(_mm256_movemask_epi8(h));
        else
            return static_cast<std::uint16_t>(_mm_movemask_epi8(h));
    }
    static std::size_t first(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)); }
    static std::uint64_t count_in(std::uint64_t mask) { return static_cast<std::uint64_t>(bit_count(mask)); }
};

} // namespace SCAN_NAMESPACE
