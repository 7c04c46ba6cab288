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
// Runs are measured first and counted once (memchr for comment bodies, a table
// for whitespace), so no counter is written per byte.

#include "scanner/scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/host.h"

namespace {

// Space, tab, line feed, carriage return, form feed and the byte 0. A table
// lookup decides in one load what a chain of comparisons would branch on.
constexpr std::array<bool, 256> whitespace = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\0'})
        table[c] = true;
    return table;
}();

// The cursor and the line type that the steps hand to one another.
struct scan_state {
    scanner_t &scanner;
    int fd;
    statistics_t &stats;
    unsigned char *cursor;
    line_type_e type;
    std::int32_t longest_start;          // of the family's start markers
    std::array<bool, 256> starts_marker;  // first bytes of the family's start markers
};

void fail(scanner_t &scanner, const char *message)
{
    scanner.failure = message;
    scanner.read_buffer_len = 0;
}

// Moves the unconsumed bytes, which begin at CURSOR, to the front and reads
// behind them. The read returns fewer bytes than asked only at the end of the
// file, so where refills fall depends on the file's bytes alone. A failure ends
// the scan as the end of the file would, with the message noted for the caller.
unsigned char *fill_read_buffer(scanner_t &scanner, int fd, const unsigned char *cursor)
{
    if (scanner.failure != nullptr)
        return scanner.read_buffer;
    if (fd == 0) {
        fail(scanner, "Invalid file descriptor.\n");
        return scanner.read_buffer;
    }
    if (scanner.read_buffer_len != 0)
        std::memmove(scanner.read_buffer, cursor, static_cast<std::size_t>(scanner.read_buffer_len));
    std::int64_t got = host_read(fd, scanner.read_buffer + scanner.read_buffer_len,
                                 static_cast<std::size_t>(READ_BUFFER_SIZE - scanner.read_buffer_len));
    if (got < 0)
        fail(scanner, "Error reading file.\n");
    else
        scanner.read_buffer_len += static_cast<std::int32_t>(got);
    return scanner.read_buffer;
}

void refill(scan_state &s)
{
    s.cursor = fill_read_buffer(s.scanner, s.fd, s.cursor);
}

// The one place that decides what a finished line counts as; COUNT lines of
// the same type at once.
void increase_line_count(line_type_e type, statistics_t &stats, std::uint64_t count = 1)
{
    switch (type) {
    case line_empty:
        stats.empty_lines += count;
        break;
    case line_comment:
        stats.comment_lines += count;
        break;
    default:
        stats.code_lines += count;
        break;
    }
}

// Line feeds in N bytes, eight at a time: a byte of the word is zero after the
// XOR exactly where a line feed stood.
std::uint64_t count_line_feeds(const unsigned char *p, std::size_t n)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    std::uint64_t count = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        word ^= ones * '\n';
        std::uint64_t nonzero = ((word & low7) + low7) | word;
        count += static_cast<std::uint64_t>(__builtin_popcountll(~nonzero & ~low7));
    }
    for (; n > 0; ++p, --n)
        count += *p == '\n';
    return count;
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

// The body and end marker of a block comment. Only the end marker's first byte
// is searched for; the line feeds of each skipped stretch count lines of the
// type that held when the comment began.
void seek_end_of_comment(scan_state &s, const comment_t &comment)
{
    const auto m = static_cast<std::int32_t>(std::strlen(comment.end));
    std::int32_t &len = s.scanner.read_buffer_len;
    for (;;) {
        if (len < m)
            refill(s);
        auto *found = static_cast<unsigned char *>(
            std::memchr(s.cursor, comment.end[0], static_cast<std::size_t>(len)));
        std::int32_t skipped = found != nullptr ? static_cast<std::int32_t>(found - s.cursor) : len;
        increase_line_count(s.type, s.stats, count_line_feeds(s.cursor, static_cast<std::size_t>(skipped)));
        s.stats.comment_chars += static_cast<std::uint64_t>(skipped);
        consume(s, skipped);
        if (found != nullptr) {
            if (len < m)
                refill(s);
            if (len >= m && std::memcmp(s.cursor, comment.end, static_cast<std::size_t>(m)) == 0) {
                increase_line_count(s.type, s.stats, count_line_feeds(s.cursor, static_cast<std::size_t>(m)));
                s.stats.comment_chars += static_cast<std::uint64_t>(m);
                consume(s, m);
                return;
            }
            s.stats.comment_chars += 1;
            consume(s, 1);
        }
        if (len == 0) {
            refill(s);
            if (len == 0)
                return;
        }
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
    if (len >= s.longest_start && !s.starts_marker[*s.cursor])
        return 0;
    for (const comment_t *comment = s.scanner.allowed_comments; comment->start != nullptr; ++comment) {
        const auto n = static_cast<std::int32_t>(std::strlen(comment->start));
        if (len < n) {
            refill(s);
            if (len < n)
                continue;
        }
        if (std::memcmp(s.cursor, comment->start, static_cast<std::size_t>(n)) != 0)
            continue;
        s.stats.comment_chars += static_cast<std::uint64_t>(n);
        consume(s, n);
        if (len == 0)
            refill(s);
        if (s.type == line_empty)
            s.type = line_comment;
        if (comment->end != nullptr)
            seek_end_of_comment(s, *comment);
        else
            eat_line_comment(s);
        return 1;
    }
    return 0;
}

} // namespace

void parse_file(scanner_t &scanner, int fd, statistics_t &stats)
{
    scan_state s{scanner, fd, stats, scanner.read_buffer, line_empty, 0, {}};
    for (const comment_t *comment = scanner.allowed_comments; comment->start != nullptr; ++comment) {
        s.starts_marker[static_cast<unsigned char>(comment->start[0])] = true;
        s.longest_start = std::max(s.longest_start, static_cast<std::int32_t>(std::strlen(comment->start)));
    }
    scanner.failure = nullptr;

    refill(s);
    for (;;) {
        eat_whitespace(s);
        while (eat_comment(s) == 1) {
        }
        if (scanner.read_buffer_len != 0) {
            eat_code_token(s);
            if (scanner.read_buffer_len != 0)
                continue;
        }
        refill(s);
        if (scanner.read_buffer_len == 0)
            return;
    }
}
