// The scan is a small state machine over the byte stream:
//
//   state          consumes                        counted as  line type
//   whitespace     a run of whitespace bytes       whitespace  each line feed counts a line,
//                                                              then the line is empty
//   comment test   a start marker at a token start comment     empty becomes comment
//   line comment   bytes up to the line feed       comment     unchanged
//   block comment  bytes through the end marker    comment     unchanged; its line feeds
//                                                              count lines of that type
//   code token     a run of other bytes            code        code
//   refill         nothing                         -           unchanged
//
// Markers are tested only where a token begins, and a code token ends where the
// unconsumed bytes end, so the first byte of every refill begins a token. Where
// the refills fall therefore changes counts, and they fall exactly where the
// steps below put them: when the bytes run out, and when a marker test needs
// more bytes than remain, which carries the remaining byte to the front.
//
// Runs are measured first and counted once, so no counter is written per byte.
// Text is classified 64 bytes at a time: whitespace, line feeds and the
// markers' first bytes become bit masks, token starts are the non-whitespace
// bits behind whitespace, and the counters follow from popcounts. At a token
// start that may begin a marker the block step tests the markers itself, and
// takes a comment whole when it ends before the unconsumed bytes do, since no
// step would refill inside it. Everything else - the last 64 bytes of the
// buffer, comments that run past it - goes to the byte-wise steps, so every
// refill and every marker test happens where they put it.

// This body is compiled once for every variant of the scan, each time inside
// the variant's own namespace SCAN_NAMESPACE and after the variant's block
// classification (classify.h says what that provides); the list of variants
// picks one at run time. So the same steps run everywhere and give the same
// counts. The state and the refill are in scan_state.h, the block step in
// scan_block.h; the byte-wise steps and parse_file are here.

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE and include a classification before the scan steps"
#endif

#include <array>
#include <cstring>
#include <utility>

#include "scanner/counting_search.h"
#include "scanner/scan_block.h"
#include "scanner/scan_state.h"
namespace SCAN_NAMESPACE {
namespace {

void eat_whitespace(scan_state &s)
{
    std::int32_t len = s.scanner.read_buffer_len;
    unsigned char *p = s.cursor;
    unsigned char *end = p + len;
    for (; p != end && whitespace[*p]; ++p) {
        if (*p == '\n') {
            increase_line_count(s.type, s.stats);
            s.type = line_empty;
        }
    }
    auto run = static_cast<std::int32_t>(p - s.cursor);
    s.stats.whitespace_chars += static_cast<std::uint64_t>(run);
    consume(s, run);
}

void eat_code_token(scan_state &s)
{
    unsigned char *p = s.cursor;
    unsigned char *end = p + s.scanner.read_buffer_len;
    while (p != end && !whitespace[*p])
        ++p;
    auto run = static_cast<std::int32_t>(p - s.cursor);
    if (run == 0)
        return;
    s.type = line_code;
    s.stats.code_chars += static_cast<std::uint64_t>(run);
    consume(s, run);
}

// COUNT comment bytes holding LINE_FEEDS line feeds, which finish lines of
// the type that held when the comment began.
void count_comment_run(scan_state &s, std::int32_t count, std::uint64_t line_feeds)
{
    increase_line_count(s.type, s.stats, line_feeds);
    s.stats.comment_chars += static_cast<std::uint64_t>(count);
    consume(s, count);
}

// The body and end marker of a block comment whose end marker has two bytes.
// Searching for the whole marker gives what searching for its first byte and
// testing the next gives, refills included: when no whole marker lies among
// the unconsumed bytes, a first byte in one of the last two places leaves the
// last byte over for the refill to carry to the front. No marker holds a line
// feed, so the search counts every line feed that the comment holds.
void seek_end_of_pair_comment(scan_state &s, const comment_t &comment)
{
    const auto first = static_cast<unsigned char>(comment.end[0]);
    const auto second = static_cast<unsigned char>(comment.end[1]);
    std::int32_t &len = s.scanner.read_buffer_len;
    for (;;) {
        if (len < 2)
            refill(s);
        if (len < 2) {
            count_comment_run(s, len, len == 1 && s.cursor[0] == '\n');
            return;
        }
        std::uint64_t line_feeds = 0;
        auto at = static_cast<std::int32_t>(
            find_pair_counting(s.cursor, static_cast<std::size_t>(len), first, second, line_feeds));
        if (at < len) {
            count_comment_run(s, at + 2, line_feeds);
            return;
        }
        // Not found: LINE_FEEDS counts all LEN bytes.
        bool carry = s.cursor[len - 1] == first || s.cursor[len - 2] == first;
        if (carry)
            count_comment_run(s, len - 1, line_feeds - (s.cursor[len - 1] == '\n'));
        else
            count_comment_run(s, len, line_feeds);
        refill(s);
        if (len == 0)
            return;
    }
}

// The body and end marker of a block comment whose end marker is one byte.
void seek_end_of_byte_comment(scan_state &s, const comment_t &comment)
{
    const auto end = static_cast<unsigned char>(comment.end[0]);
    std::int32_t &len = s.scanner.read_buffer_len;
    for (;;) {
        std::uint64_t line_feeds = 0;
        auto at = static_cast<std::int32_t>(
            find_byte_counting(s.cursor, static_cast<std::size_t>(len), end, line_feeds));
        if (at < len) {
            count_comment_run(s, at + 1, line_feeds);
            return;
        }
        count_comment_run(s, len, line_feeds);
        refill(s);
        if (len == 0)
            return;
    }
}

// A line comment runs up to its line feed, which stays for the whitespace step,
// or to the end of the file.
void eat_line_comment(scan_state &s)
{
    std::int32_t &len = s.scanner.read_buffer_len;
    while (len != 0) {
        auto *line_feed = static_cast<unsigned char *>(std::memchr(s.cursor, '\n', static_cast<std::size_t>(len)));
        std::int32_t body = line_feed != nullptr ? static_cast<std::int32_t>(line_feed - s.cursor) : len;
        s.stats.comment_chars += static_cast<std::uint64_t>(body);
        consume(s, body);
        if (line_feed != nullptr)
            return;
        refill(s);
    }
}

// Returns 1 when a comment began at the cursor and was consumed, else 0.
int eat_comment(scan_state &s)
{
    std::int32_t &len = s.scanner.read_buffer_len;
    if (len == 0 || whitespace[*s.cursor])
        return 0;
    // With enough bytes left no marker test refills, so a byte that begins no
    // marker settles the test at once.
    if (len >= s.family.longest_start && !s.family.starts_marker[*s.cursor])
        return 0;
    int index = 0;
    for (const comment_t *comment = s.scanner.allowed_comments; comment->start != nullptr; ++comment) {
        const std::int32_t n = s.family.start_length[index++];
        if (len < n) {
            refill(s);
            if (len < n)
                continue;
        }
        if (s.cursor[0] != static_cast<unsigned char>(comment->start[0]) ||
            (n == 2 && s.cursor[1] != static_cast<unsigned char>(comment->start[1])))
            continue;
        s.stats.comment_chars += static_cast<std::uint64_t>(n);
        consume(s, n);
        if (len == 0)
            refill(s);
        if (s.type == line_empty)
            s.type = line_comment;
        // Every end marker of the table has one or two bytes.
        if (comment->end != nullptr && comment->end[1] != '\0')
            seek_end_of_pair_comment(s, *comment);
        else if (comment->end != nullptr)
            seek_end_of_byte_comment(s, *comment);
        else
            eat_line_comment(s);
        return 1;
    }
    return 0;
}

// The block step for every number of distinct first bytes a family's start
// markers may have, from 1 up.
template <std::size_t... n>
constexpr auto plain_text_steps(std::index_sequence<n...>)
{
    return std::array{eat_plain_text<static_cast<int>(n) + 1>...};
}
constexpr auto plain_text_step = plain_text_steps(std::make_index_sequence<max_start_bytes>{});

} // namespace

scan_result_e parse_file(scanner_t &scanner, host_file &file, statistics_t &stats)
{
    family_markers scratch;
    scan_state s{scanner, file, stats, scanner.read_buffer, line_empty, markers_for(scanner.allowed_comments, scratch),
                 false, scan_result_e::done};
    auto plain_text = plain_text_step[static_cast<std::size_t>(s.family.distinct_markers - 1)];
    refill(s);
    for (;;) {
        if (!plain_text(s)) {
            eat_whitespace(s);
            while (eat_comment(s) == 1) {
            }
        }
        if (scanner.read_buffer_len != 0) {
            eat_code_token(s);
            if (scanner.read_buffer_len != 0)
                continue;
        }
        refill(s);
        if (scanner.read_buffer_len == 0)
            return s.result;
    }
}

} // namespace SCAN_NAMESPACE
