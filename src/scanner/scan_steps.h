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
// counts.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "host/host.h"
#include "scanner/counting_search.h"
#include "scanner/scanner.h"
#include "scanner/table_limits.h"

#ifndef SCAN_NAMESPACE
#error "define SCAN_NAMESPACE and include a classification before the scan steps"
#endif

namespace SCAN_NAMESPACE {
namespace {

// What the steps need to know of a family's start markers.
struct family_markers {
    std::int32_t longest_start;
    std::array<bool, 256> starts_marker;      // their first bytes
    marker_bytes markers;                     // the same, for the block step
    int distinct_markers;                     // how many of those bytes differ
    std::int32_t start_length[max_comments];  // of each, in table order
};

family_markers markers_of(const comment_t *comments)
{
    family_markers family{0, {}, {}, 0, {}};
    int index = 0;
    for (const comment_t *comment = comments; comment->start != nullptr; ++comment) {
        auto first = static_cast<unsigned char>(comment->start[0]);
        family.start_length[index] = static_cast<std::int32_t>(std::strlen(comment->start));
        family.longest_start = std::max(family.longest_start, family.start_length[index]);
        ++index;
        if (!family.starts_marker[first])
            family.markers.byte[family.distinct_markers++] = first;
        family.starts_marker[first] = true;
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
    int fd;
    statistics_t &stats;
    unsigned char *cursor;
    line_type_e type;
    const family_markers &family;
    bool at_end;           // a read came up short: the file has ended
    scan_result_e result;  // scan_done until a refill fails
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
    if (s.result != scan_done)
        return scanner.read_buffer;
    if (host_stopping()) {
        fail(s, scan_cancelled);
        return scanner.read_buffer;
    }
    if (s.fd == 0) {
        fail(s, scan_invalid_descriptor);
        return scanner.read_buffer;
    }
    if (scanner.read_buffer_len != 0)
        std::memmove(scanner.read_buffer, s.cursor, static_cast<std::size_t>(scanner.read_buffer_len));
    if (s.at_end)
        return scanner.read_buffer;
    auto wanted = static_cast<std::size_t>(READ_BUFFER_SIZE - scanner.read_buffer_len);
    std::int64_t got = host_read(s.fd, scanner.read_buffer + scanner.read_buffer_len, wanted);
    if (got < 0) {
        scanner.read_error = host_last_error();
        fail(s, scan_read_failed);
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
// mispredicted branch costs more than the arithmetic.
template <int N>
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
    if (c.has_comment != 0) [[unlikely]] {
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
// runs on past END and the byte-wise steps must take it.
comment_span comment_within(const unsigned char *at, const unsigned char *end, const comment_t *comments)
{
    for (const comment_t *comment = comments; comment->start != nullptr; ++comment) {
        const char *start = comment->start;
        if (at[0] != static_cast<unsigned char>(start[0]) ||
            (start[1] != '\0' && (at + 1 == end || at[1] != static_cast<unsigned char>(start[1]))))
            continue;
        const unsigned char *body = at + (start[1] != '\0' ? 2 : 1);
        auto n = static_cast<std::size_t>(end - body);
        std::uint64_t line_feeds = 0;
        std::size_t close;
        const unsigned char *after;
        if (comment->end == nullptr) {
            close = find_byte_counting(body, n, '\n', line_feeds);
            after = body + close;
        } else if (comment->end[1] == '\0') {
            close = find_byte_counting(body, n, static_cast<unsigned char>(comment->end[0]), line_feeds);
            after = body + close + 1;
        } else {
            close = find_pair_counting(body, n, static_cast<unsigned char>(comment->end[0]),
                                       static_cast<unsigned char>(comment->end[1]), line_feeds);
            after = body + close + 2;
        }
        if (close >= n)
            return {nullptr, 0};
        return {after, line_feeds};
    }
    return {at, 0};
}

// Consumes plain text 64 bytes at a time while more than 64 bytes remain,
// and the comments in it that end before the unconsumed bytes do. At the cursor
// a non-whitespace byte begins a token. Returns true when it stopped inside a
// code token, so that the caller goes on with the token. The counters live in
// locals, so that they stay in registers in the loop.
template <int MARKERS>
bool eat_plain_text(scan_state &s)
{
    const unsigned char *cursor = s.cursor;
    const unsigned char *const end = cursor + s.scanner.read_buffer_len;
    const marker_bytes markers = s.family.markers;
    const comment_t *const comments = s.scanner.allowed_comments;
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
        if (n < 64) {
            std::uint64_t valid = (std::uint64_t{1} << n) - 1;
            m = {m.whitespace & valid, m.line_feed & valid, m.marker & valid};
        }
        std::uint64_t code = ~m.whitespace & (n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0});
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
        comment_span comment = comment_within(cursor, end, comments);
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
    while (more && end - cursor > 64)
        more = eat_block(classify_block<MARKERS>(cursor, markers), 64);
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

scan_result_e parse_file(scanner_t &scanner, int fd, statistics_t &stats)
{
    family_markers scratch;
    scan_state s{scanner, fd, stats, scanner.read_buffer, line_empty, markers_for(scanner.allowed_comments, scratch),
                 false, scan_done};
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
