// Private to the scan steps (scan_steps.h): the state that the steps hand to
// one another, the refill of the buffer, and the one rule for a line's end;
// compiled inside each variant's namespace SCAN_NAMESPACE.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "host/filesystem.h"
#include "host/pool.h"
#include "scanner/scanner.h"
#include "scanner/table_limits.h"

namespace SCAN_NAMESPACE {
namespace {

// One comment syntax as the block step takes it: its start marker, and what
// ends it: a line feed (a line comment) or an end marker of one or two bytes.
enum class comment_end_e : std::uint8_t { line_feed, one_byte, two_bytes };
struct comment_shape {
    unsigned char start[max_marker_length];  // a one-byte start has 0 second
    unsigned start_length;
    comment_end_e end;
    marker_bytes end_first, end_second;
};

// What the steps need to know of a family's start markers.
struct family_markers {
    std::int32_t longest_start;
    std::array<bool, 256> starts_marker;      // their first bytes
    marker_bytes markers;                     // the same, for the block step
    int distinct_markers;                     // how many of those bytes differ
    std::int32_t start_length[max_comments];  // of each, in table order
    comment_shape shapes[max_comments];       // of each, in table order
    // Which comment begins at a byte, in two lookups instead of a walk over
    // the markers: slot_of gives the byte's slot, from 1 in the order of the
    // markers' first bytes (0 for a byte that begins none), and
    // comment_of[slot][second byte] the comment of the first marker in table
    // order that the two bytes begin, from 1 (0 for none); the second byte is
    // 256 where none follows.
    std::uint8_t slot_of[256];
    std::uint8_t comment_of[max_start_bytes + 1][257];
};

family_markers markers_of(const comment_t *comments)
{
    family_markers family{0, {}, {}, 0, {}, {}, {}, {}};
    int index = 0;
    for (const comment_t *comment = comments; comment->start != nullptr; ++comment) {
        auto first = static_cast<unsigned char>(comment->start[0]);
        family.start_length[index] = static_cast<std::int32_t>(std::strlen(comment->start));
        family.longest_start = std::max(family.longest_start, family.start_length[index]);
        comment_shape &shape = family.shapes[index];
        shape.start_length = static_cast<unsigned>(family.start_length[index]);
        shape.start[0] = first;
        shape.start[1] = shape.start_length > 1 ? static_cast<unsigned char>(comment->start[1]) : 0;
        shape.end = comment->end == nullptr      ? comment_end_e::line_feed
                    : comment->end[1] == '\0' ? comment_end_e::one_byte
                                                : comment_end_e::two_bytes;
        if (comment->end != nullptr) {
            shape.end_first.byte[0] = static_cast<unsigned char>(comment->end[0]);
            shape.end_second.byte[0] = static_cast<unsigned char>(comment->end[1]);
        }
        ++index;
        if (!family.starts_marker[first]) {
            family.markers.byte[family.distinct_markers++] = first;
            family.slot_of[first] = static_cast<std::uint8_t>(family.distinct_markers);
        }
        family.starts_marker[first] = true;
    }
    for (int slot = 1; slot <= family.distinct_markers; ++slot) {
        for (unsigned second = 0; second <= 256; ++second) {
            for (int i = index - 1; i >= 0; --i) {
                const comment_shape &shape = family.shapes[i];
                if (shape.start[0] == family.markers.byte[slot - 1] &&
                    (shape.start_length == 1 || shape.start[1] == second))
                    family.comment_of[slot][second] = static_cast<std::uint8_t>(i + 1);
            }
        }
    }
    return family;
}

// The table's families are set up once, for every file of theirs; any other
// comment list is set up into SCRATCH for its scan.
const family_markers &markers_for(const comment_t *comments, family_markers &scratch)
{
    struct known_family {
        const comment_t *comments;
        family_markers markers;
    };
    static const std::vector<known_family> table = [] {
        std::vector<known_family> families;
        for (std::size_t family = 0; const comment_t *list = family_comments(family); ++family)
            families.push_back({list, markers_of(list)});
        return families;
    }();
    for (const known_family &known : table) {
        if (known.comments == comments)
            return known.markers;
    }
    scratch = markers_of(comments);
    return scratch;
}

// The cursor and the line type that the steps hand to one another.
struct scan_state {
    scanner_t &scanner;
    host_file &file;
    statistics_t &stats;
    unsigned char *cursor;
    line_type_e type;
    const family_markers &family;
    bool at_end;           // a read came up short: the file has ended
    scan_result_e result;  // done until a refill fails
};

// Ends the scan as the end of the file would: no bytes remain and no read
// brings more.
void fail(scan_state &s, scan_result_e result)
{
    s.result = result;
    s.scanner.read_buffer_len = 0;
    s.at_end = true;
}

// Moves the unconsumed bytes to the front and reads behind them. The read
// returns fewer bytes than asked only at the end of the file, so where refills
// fall depends on the file's bytes alone, and once a read came up short no
// later refill needs to ask again. A failure ends the scan as the end of the
// file would, with the reason noted for the caller.
unsigned char *fill_read_buffer(scan_state &s)
{
    scanner_t &scanner = s.scanner;
    if (s.result != scan_result_e::done)
        return scanner.read_buffer;
    if (host_stopping()) {
        fail(s, scan_result_e::cancelled);
        return scanner.read_buffer;
    }
    if (s.file.descriptor == 0) {
        fail(s, scan_result_e::invalid_descriptor);
        return scanner.read_buffer;
    }
    if (scanner.read_buffer_len != 0)
        std::memmove(scanner.read_buffer, s.cursor, static_cast<std::size_t>(scanner.read_buffer_len));
    if (s.at_end)
        return scanner.read_buffer;
    auto wanted = static_cast<std::size_t>(READ_BUFFER_SIZE - scanner.read_buffer_len);
    std::int64_t got = host_read(s.file, scanner.read_buffer + scanner.read_buffer_len, wanted);
    if (got < 0) {
        scanner.read_error = host_last_error();
        fail(s, scan_result_e::read_failed);
        return scanner.read_buffer;
    }
    scanner.read_buffer_len += static_cast<std::int32_t>(got);
    s.at_end = static_cast<std::size_t>(got) < wanted;
    return scanner.read_buffer;
}

void refill(scan_state &s)
{
    s.cursor = fill_read_buffer(s);
}

// What a finished line counts as: the type it reached; COUNT lines of the same
// type at once. Every step that ends lines one by one, or by the number that a
// comment holds, ends them here; only the block step's plain text counts its
// line ends by bit arithmetic instead (count_plain_block), to the same rule.
void increase_line_count(line_type_e type, statistics_t &stats, std::uint64_t count = 1)
{
    switch (type) {
    case line_empty:
        stats.empty_lines += count;
        return;
    case line_comment:
        stats.comment_lines += count;
        return;
    case line_code:
        stats.code_lines += count;
        return;
    }
}

void consume(scan_state &s, std::int32_t count)
{
    s.cursor += count;
    s.scanner.read_buffer_len -= count;
}

} // namespace
} // namespace SCAN_NAMESPACE
