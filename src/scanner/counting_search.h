// Private to the scanner: the searches that count the line feeds they pass,
// written once for every variant on the lane set of its classification
// (classify.h says what that provides), and compiled inside the variant's
// namespace SCAN_NAMESPACE after it.
//
//   find_byte_counting(p, n, byte, line_feeds)
//       The offset of the first BYTE among the N bytes at P, or N when there
//       is none; adds to LINE_FEEDS the number of line feeds before it (of all
//       N bytes when there is none).
//   find_pair_counting(p, n, first, second, line_feeds)
//       The same for the first FIRST directly followed by SECOND.
//
// Neither reads a byte outside the N bytes it is given: the steps of whole
// lanes stop where too few bytes remain, and the rest is searched byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE and include a classification before the searches"
#endif

namespace SCAN_NAMESPACE {

// The first lane for whose bytes HIT says yes, a step of LANE_COUNT bytes at
// a time, counting the line feeds before it, with FOUND set; or where the
// steps ended without one. HIT takes the lanes at a place and may look at TAIL
// bytes beyond them.
template <typename hit_test>
inline std::size_t find_counting(const unsigned char *p, std::size_t n, std::size_t tail, hit_test hit,
                                 std::uint64_t &line_feeds, bool &found)
{
    using set = lane_set;
    const typename set::value line_feed = set::spread('\n');
    std::size_t i = 0;
    for (; i + set::count + tail <= n; i += set::count) {
        typename set::lanes x = set::load(p + i);
        std::uint64_t lines = set::mask(set::equal(x, line_feed));
        std::uint64_t hits = set::mask(hit(x, p + i));
        if (hits != 0) {
            line_feeds += set::count_in(lines & ((hits & (~hits + 1)) - 1));
            found = true;
            return i + set::first(hits);
        }
        line_feeds += set::count_in(lines);
    }
    return i;
}

// The rest of a search, a byte at a time: from offset AT of the N bytes at P.
inline std::size_t find_byte_from(const unsigned char *p, std::size_t at, std::size_t n, unsigned char byte,
                                  std::uint64_t &line_feeds)
{
    for (; at < n && p[at] != byte; ++at)
        line_feeds += p[at] == '\n';
    return at;
}

inline std::size_t find_pair_from(const unsigned char *p, std::size_t at, std::size_t n, unsigned char first,
                                  unsigned char second, std::uint64_t &line_feeds)
{
    for (; at + 1 < n && !(p[at] == first && p[at + 1] == second); ++at)
        line_feeds += p[at] == '\n';
    if (at + 1 >= n) {
        for (; at < n; ++at)
            line_feeds += p[at] == '\n';
    }
    return at;
}

inline std::size_t find_byte_counting(const unsigned char *p, std::size_t n, unsigned char byte,
                                      std::uint64_t &line_feeds)
{
    using set = lane_set;
    std::size_t i = 0;
    if (set::compares(byte)) {
        const typename set::value value = set::spread(byte);
        bool found = false;
        i = find_counting(p, n, 0, [&](typename set::lanes x, const unsigned char *) { return set::equal(x, value); },
                          line_feeds, found);
        if (found)
            return i;
    }
    return find_byte_from(p, i, n, byte, line_feeds);
}

inline std::size_t find_pair_counting(const unsigned char *p, std::size_t n, unsigned char first,
                                      unsigned char second, std::uint64_t &line_feeds)
{
    using set = lane_set;
    std::size_t i = 0;
    if (set::compares(first) && set::compares(second)) {
        const typename set::value a = set::spread(first), b = set::spread(second);
        bool found = false;
        i = find_counting(p, n, 1, [&](typename set::lanes x, const unsigned char *at) {
            return set::both(set::equal(x, a), set::equal(set::load(at + 1), b));
        }, line_feeds, found);
        if (found)
            return i;
    }
    return find_pair_from(p, i, n, first, second, line_feeds);
}

} // namespace SCAN_NAMESPACE
