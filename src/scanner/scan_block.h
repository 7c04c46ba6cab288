// Private to the scan steps (scan_steps.h): the block step, which takes plain
// text 64 bytes at a time from the masks of the variant's classification, and
// the comments in it that end before the unconsumed bytes do; compiled inside
// each variant's namespace SCAN_NAMESPACE.
#pragma once

#include <cstdint>

#include "scanner/counting_search.h"
#include "scanner/scan_state.h"

namespace SCAN_NAMESPACE {
namespace {

// The counters of a run of plain text, kept in registers while it lasts. The
// code bytes and the empty lines are not counted: they are what is left of the
// bytes consumed and of the line feeds. The line type is two flags: code on
// the current line, and (without code) a comment on it.
struct plain_counts {
    std::uint64_t whitespace_chars = 0, comment_chars = 0;
    std::uint64_t line_feeds = 0, code_lines = 0, comment_lines = 0;
    std::uint64_t has_code;
    std::uint64_t has_comment;
};

// Counts N bytes of plain text (N at most 64) from their masks, in which no
// bit at or above N is set. This is the rule of increase_line_count, for 64
// line feeds at once: a line feed ends a code line when code stands
// between it and the line feed before: adding the code bits into the mask of
// non-line-feeds carries a one from each code bit up to the next line feed, and
// the carry in is the code already on the current line. Nothing branches on
// whether a block holds a line feed: that is the data's to decide, and a
// mispredicted branch costs more than the arithmetic. AFTER_COMMENT false
// says that no comment stands on the current line.
template <int N, bool AFTER_COMMENT = true>
inline void count_plain_block(plain_counts &c, std::uint64_t space, std::uint64_t line_feeds,
                              std::uint64_t code, int n = N)
{
    c.whitespace_chars += static_cast<std::uint64_t>(bit_count(space));
    c.line_feeds += static_cast<std::uint64_t>(bit_count(line_feeds));

    std::uint64_t within = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    std::uint64_t sum;
    unsigned carry = add_with_carry(static_cast<unsigned>(c.has_code), within & ~line_feeds, code, sum);
    std::uint64_t code_at_end = N == 64 ? carry : (sum >> n) & 1;

    std::uint64_t code_line_ends = sum & line_feeds;
    c.code_lines += static_cast<std::uint64_t>(bit_count(code_line_ends));
    // A comment with no code before it on the current line is rare enough for
    // a branch: the first line ending in this block is then a comment line.
    if (AFTER_COMMENT && c.has_comment != 0) [[unlikely]] {
        std::uint64_t first_without_code = line_feeds & (~line_feeds + 1) & ~code_line_ends;
        c.comment_lines += first_without_code != 0;
        c.has_comment = (line_feeds == 0) & (code_at_end == 0);
    }
    c.has_code = code_at_end;
}

// Where a comment that begins at a token start ends, and the line feeds in it.
struct comment_span {
    const unsigned char *after;  // the byte behind it (for a line comment, its line feed)
    std::uint64_t line_feeds;
};

// The comment that begins at the token start AT and ends before END. Such a
// comment needs no refill, so taking it here gives what the byte-wise steps
// give. AFTER is AT when no marker begins there, and null when the comment
// runs on past END and the byte-wise steps must take it. Inlined into the
// block step, which a call would make save and restore its registers for
// every comment.
__attribute__((always_inline)) inline comment_span comment_within(const unsigned char *at, const unsigned char *end,
                                                                const family_markers &family)
{
    unsigned second = at + 1 != end ? at[1] : 256;
    unsigned which = family.comment_of[family.slot_of[at[0]]][second];
    if (which == 0)
        return {at, 0};
    const comment_shape &shape = family.shapes[which - 1];
    const unsigned char *body = at + shape.start_length;
    auto n = static_cast<std::size_t>(end - body);
    std::uint64_t line_feeds = 0;
    std::size_t close;
    const unsigned char *after;
    if (shape.end == comment_end_e::line_feed) {
        close = find_byte_counting(body, n, '\n', line_feeds);
        after = body + close;
    } else if (shape.end == comment_end_e::one_byte) {
        close = find_byte_counting(body, n, shape.end_first.byte[0], line_feeds);
        after = body + close + 1;
    } else {
        close = find_pair_counting(body, n, shape.end_first.byte[0], shape.end_second.byte[0], line_feeds);
        after = body + close + 2;
    }
    if (close >= n)
        return {nullptr, 0};
    return {after, line_feeds};
}

// Consumes plain text 64 bytes at a time while more than 64 bytes remain,
// and the comments in it that end before the unconsumed bytes do. At the cursor
// a non-whitespace byte begins a token. Returns true when it stopped inside a
// code token, so that the caller goes on with the token. The counters live in
// locals, so that they stay in registers in the loop; only the lines that a
// comment ends, counted once for the comment, go to the scan's statistics.
template <int MARKERS>
bool eat_plain_text(scan_state &s)
{
    const unsigned char *cursor = s.cursor;
    const unsigned char *const end = cursor + s.scanner.read_buffer_len;
    const marker_bytes markers = s.family.markers;
    plain_counts c;
    c.has_code = s.type == line_code;
    c.has_comment = s.type == line_comment;
    std::uint64_t behind_whitespace = 1;

    // The N bytes (1 to 64) of one block at the cursor, from masks of which
    // only the first N bits count; false when a comment runs on past the end.
    // Inlined whatever the optimisation level: at -O2, where a distribution's
    // build flags put it, the compiler would otherwise call it for every block
    // with the counters in memory, and the scan would take twice as long.
    auto eat_block = [&](block_masks m, unsigned n) __attribute__((always_inline)) {
        std::uint64_t valid = n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
        if (n < 64)
            m = {m.whitespace & valid, m.line_feed & valid, m.marker & valid};
        std::uint64_t code = ~m.whitespace & valid;
        std::uint64_t candidates = m.marker;
        if (candidates != 0)
            candidates &= code & (m.whitespace << 1 | behind_whitespace);
        if (candidates == 0) [[likely]] {
            if (n == 64)
                count_plain_block<64>(c, m.whitespace, m.line_feed, code);
            else
                count_plain_block<0>(c, m.whitespace, m.line_feed, code, static_cast<int>(n));
            cursor += n;
            behind_whitespace = (m.whitespace >> (n - 1)) & 1;
            return true;
        }
        int k = __builtin_ctzll(candidates);
        if (k != 0) {
            std::uint64_t keep = (std::uint64_t{1} << k) - 1;
            count_plain_block<0>(c, m.whitespace & keep, m.line_feed & keep, code & keep, k);
            cursor += k;
        }
        comment_span comment = comment_within(cursor, end, s.family);
        if (comment.after == cursor) {
            // No marker begins here: the byte begins a code token.
            c.has_code = 1;
            c.has_comment = 0;
            cursor += 1;
            behind_whitespace = 0;
            return true;
        }
        behind_whitespace = 1;
        if (comment.after == nullptr)
            return false;
        // Its line feeds end lines of the type that held when it began.
        c.has_comment |= c.has_code ^ 1;
        increase_line_count(c.has_code != 0 ? line_code : line_comment, s.stats, comment.line_feeds);
        c.comment_chars += static_cast<std::uint64_t>(comment.after - cursor);
        cursor = comment.after;
        return true;
    };

    bool more = true;
    while (more && end - cursor > 64) {
        // Most blocks hold no byte that may begin a marker, and follow no
        // comment on their line: their loop needs none of the tests of token
        // starts, comments and partial blocks.
        block_masks m = classify_block<MARKERS>(cursor, markers);
        if (m.marker != 0 || c.has_comment != 0) {
            more = eat_block(m, 64);
            continue;
        }
        count_plain_block<64, false>(c, m.whitespace, m.line_feed, ~m.whitespace);
        cursor += 64;
        behind_whitespace = m.whitespace >> 63;
    }
    // At the end of the file no refill follows, so the last bytes are taken as
    // one block too, from the buffer's room behind them; what the masks say of
    // that room does not count.
    const unsigned char *const room = s.scanner.read_buffer + READ_BUFFER_SIZE;
    while (more && s.at_end && cursor != end && room - cursor >= 64)
        more = eat_block(classify_block<MARKERS>(cursor, markers), static_cast<unsigned>(end - cursor));
    bool in_token = behind_whitespace == 0 && cursor != end && !whitespace[*cursor];

    auto consumed = static_cast<std::uint64_t>(cursor - s.cursor);
    s.stats.whitespace_chars += c.whitespace_chars;
    s.stats.code_chars += consumed - c.whitespace_chars - c.comment_chars;
    s.stats.comment_chars += c.comment_chars;
    s.stats.code_lines += c.code_lines;
    s.stats.comment_lines += c.comment_lines;
    s.stats.empty_lines += c.line_feeds - c.code_lines - c.comment_lines;
    s.type = c.has_code != 0 ? line_code : c.has_comment != 0 ? line_comment : line_empty;
    consume(s, static_cast<std::int32_t>(consumed));
    return in_token;
}

} // namespace
} // namespace SCAN_NAMESPACE
