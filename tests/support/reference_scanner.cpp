/*
 * Counts the code, comment and empty lines and the characters of a byte string, passing it through
 * a refilled buffer. run() takes white space, comments and words in turn, and type carries the
 * class of the current line from one to the next, also across refills. Each consumed byte goes to
 * exactly one character counter, so the three add up to the input's size. A line is counted at its
 * line feed, so a last line without one is left out: "a\nb" gives one code line.
 */
#include "reference_scanner.h"

#include <cstring>
#include <vector>

namespace {

struct reference {
    const std::string &file;
    std::size_t file_offset = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(READ_BUFFER_SIZE);
    int len = 0;
    std::size_t cursor = 0;  // index into buffer
    line_type_e type = line_empty;
    statistics_t stats{};
    const comment_t *comments;

    bool is_space(unsigned char c) const
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0;
    }

    // Keeps the len unread bytes by moving them to the front, so that a marker cut by the buffer's
    // end can be compared whole. Afterwards len is 0 only when the input is used up, which is how
    // the callers tell the end.
    void fill()
    {
        for (int i = 0; i < len; ++i)
            buffer[static_cast<std::size_t>(i)] = buffer[cursor + static_cast<std::size_t>(i)];
        while (len < READ_BUFFER_SIZE && file_offset < file.size())
            buffer[static_cast<std::size_t>(len++)] = static_cast<unsigned char>(file[file_offset++]);
        cursor = 0;
    }

    unsigned char at(std::size_t i) const { return buffer[cursor + i]; }

    void advance()
    {
        ++cursor;
        --len;
    }

    void line()
    {
        if (type == line_empty)
            ++stats.empty_lines;
        else if (type == line_comment)
            ++stats.comment_lines;
        else
            ++stats.code_lines;
    }

    void whitespace()
    {
        if (len == 0)
            return;
        while (is_space(at(0))) {
            if (at(0) == '\n') {
                line();
                type = line_empty;
            }
            ++stats.whitespace_chars;
            advance();
            if (len == 0)
                return;
        }
    }

    void block(const comment_t &c)
    {
        int m = static_cast<int>(std::strlen(c.end));
        for (;;) {
            if (len < m)
                fill();
            int p = 0;
            while (p < len && at(static_cast<std::size_t>(p)) != static_cast<unsigned char>(c.end[0]))
                ++p;
            if (p < len) {
                for (int i = 0; i < p; ++i) {
                    if (at(0) == '\n')
                        line();
                    ++stats.comment_chars;
                    advance();
                }
                if (len < m)
                    fill();
                bool match = len >= m;
                for (int i = 0; match && i < m; ++i)
                    match = at(static_cast<std::size_t>(i)) == static_cast<unsigned char>(c.end[i]);
                if (match) {
                    for (int i = 0; i < m; ++i) {
                        if (at(0) == '\n')
                            line();
                        ++stats.comment_chars;
                        advance();
                    }
                    return;
                }
                ++stats.comment_chars;
                advance();
            } else {
                while (len > 0) {
                    if (at(0) == '\n')
                        line();
                    ++stats.comment_chars;
                    advance();
                }
            }
            if (len == 0) {
                fill();
                if (len == 0)
                    return;
            }
        }
    }

    bool comment()
    {
        if (len == 0 || is_space(at(0)))
            return false;
        // The first entry that matches wins, so the table's order matters where one start is a
        // prefix of another.
        for (const comment_t *c = comments; c->start != nullptr; ++c) {
            int n = static_cast<int>(std::strlen(c->start));
            if (len < n) {
                fill();
                if (len < n)
                    continue;
            }
            bool match = true;
            for (int i = 0; match && i < n; ++i)
                match = at(static_cast<std::size_t>(i)) == static_cast<unsigned char>(c->start[i]);
            if (!match)
                continue;
            for (int i = 0; i < n; ++i) {
                ++stats.comment_chars;
                advance();
            }
            if (len == 0)
                fill();
            if (type == line_empty)
                type = line_comment;
            if (c->end != nullptr) {
                block(*c);
                return true;
            }
            while (len != 0) {
                // The line feed stays unread for whitespace(), which counts the line and resets
                // type.
                if (at(0) == '\n')
                    return true;
                ++stats.comment_chars;
                advance();
                if (len == 0)
                    fill();
            }
            return true;
        }
        return false;
    }

    void run()
    {
        fill();
        for (;;) {
            whitespace();
            while (comment()) {
            }
            if (len != 0) {
                // A comment marker inside a word is code: "x//y" adds four code characters. But a
                // word cut by the buffer's end meets comment() again after the refill, so the
                // counts can depend on the block size.
                while (!is_space(at(0))) {
                    type = line_code;
                    ++stats.code_chars;
                    advance();
                    if (len == 0)
                        break;
                }
                if (len != 0)
                    continue;
            }
            fill();
            if (len == 0)
                return;
        }
    }
};

} // namespace

statistics_t reference_scan(const std::string &bytes, const comment_t *comments)
{
    reference r{bytes, 0, std::vector<unsigned char>(READ_BUFFER_SIZE), 0, 0, line_empty, {}, comments};
    r.run();
    return r.stats;
}

std::ostream &operator<<(std::ostream &out, const statistics_t &stats)
{
    return out << "lines " << stats.code_lines << "/" << stats.comment_lines << "/" << stats.empty_lines
               << ", chars " << stats.code_chars << "/" << stats.comment_chars << "/" << stats.whitespace_chars;
}
