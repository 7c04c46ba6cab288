// Every variant of the scanner against the plain reference scanner: on files
// that put every marker exactly on the refill point and one and two bytes off
// it, and on many generated files whose markers, line feeds and long runs fall
// on and around the read boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "harness.h"
#include "reference_scanner.h"
#include "scanner/scanner.h"
#include "scanner/variants.h"

// A variant in a test's name and its failures is its name.
void PrintTo(const scan_variant &v, std::ostream *out)
{
    *out << v.name;
}

namespace {

// Pieces that make up source-like text, boundary trouble included: every
// marker of the table and every byte of one, and whitespace, code and bytes
// that are neither.
std::vector<std::string> make_pieces()
{
    std::vector<std::string> pieces = {"\n", "\r\n", " ", "\t", std::string(1, '\0'), "\f", "\v", "x", "int",
                                       "\x1a", "\xff", "  ", "\n\n", "(", ")"};
    for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
        for (const comment_t *comment = comments; comment->start != nullptr; ++comment) {
            for (const char *marker : {comment->start, comment->end}) {
                if (marker == nullptr)
                    continue;
                pieces.push_back(marker);
                for (const char *byte = marker; *byte != '\0'; ++byte)
                    pieces.push_back(std::string(1, *byte));
            }
        }
    }
    return pieces;
}

std::string generate(std::mt19937 &random)
{
    static const std::vector<std::string> pieces = make_pieces();
    std::string bytes;
    std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3 * READ_BUFFER_SIZE)(random);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> run(0, 40);
    while (bytes.size() < size) {
        const std::string &p = pieces[piece(random)];
        // Long runs of one piece move the later pieces across the boundaries.
        for (int n = run(random) == 0 ? 2000 : 1; n > 0; --n)
            bytes += p;
    }
    return bytes;
}

// Every variant this build holds, and the one that parse_file picks: each is
// a test of its own, marked as not run where this processor cannot run it.
std::vector<scan_variant> variants()
{
    std::vector<scan_variant> all;
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v)
        all.push_back(**v);
    all.push_back({"parse_file", parse_file, scan_always_supported});
    return all;
}

// Scans BYTES from the scratch file FD with the variant V and checks it
// against the reference scanner; WHERE names the file in a failure. With a
// STAIN, every byte of the buffer is that byte before the scan, as an earlier
// scan might have left it: behind the file's last byte the room of the
// buffer holds it.
void expect_matches(const scan_variant &v, std::intptr_t fd, unsigned char *buffer, const std::string &bytes,
                    const comment_t *comments, const std::string &where, int stain = -1)
{
    statistics_t want = reference_scan(bytes, comments);
    fill_scratch_file(fd, bytes);
    if (stain >= 0)
        std::memset(buffer, stain, READ_BUFFER_SIZE);
    scanner_t scanner{buffer, 0, comments, 0};
    statistics_t got{};
    host_file file{fd};
    ASSERT_EQ(v.parse_file(scanner, file, got), scan_result_e::done) << where;
    ASSERT_EQ(got, want) << where;
}

// The scratch file and the buffer that each test scans with. Where the
// system can, the buffer ends where a page begins that faults on any access,
// so that a step reading past the buffer's end crashes the test instead of
// reading whatever lies behind it.
struct scan_fixture {
    scan_fixture() : fd(make_scratch_file())
    {
#if !defined(_WIN32)
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (READ_BUFFER_SIZE + page - 1) / page * page;
        void *mapped = mmap(nullptr, pages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED && mprotect(static_cast<char *>(mapped) + pages, page, PROT_NONE) == 0) {
            mapping = mapped;
            mapping_size = pages + page;
            buffer = static_cast<unsigned char *>(mapped) + pages - READ_BUFFER_SIZE;
            return;
        }
        if (mapped != MAP_FAILED)
            munmap(mapped, pages + page);
#endif
        buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    }
    ~scan_fixture()
    {
        close_descriptor(fd);
#if !defined(_WIN32)
        if (mapping != nullptr) {
            munmap(mapping, mapping_size);
            return;
        }
#endif
        std::free(buffer);
    }
    scan_fixture(const scan_fixture &) = delete;
    scan_fixture &operator=(const scan_fixture &) = delete;
    std::intptr_t fd;
    unsigned char *buffer = nullptr;
    void *mapping = nullptr;
    std::size_t mapping_size = 0;
};

// One file of the refill edges: what it shows, its bytes, and the byte that
// fills the buffer before its scan (none when negative).
struct edge_file {
    std::string shows;
    std::string bytes;
    int stain = -1;
};

constexpr std::size_t refill_point = READ_BUFFER_SIZE;

// The pieces one after another. (Appended one by one: GCC 12 takes a chain of
// + on strings for an overlapping copy.)
std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces)
        text.append(piece);
    return text;
}

// Where a refill falls after the first depends on what the first carried over,
// so every file but those that end at the first refill point goes on to a
// detector of the second: a code token, then a run of the first byte of the
// family's first start marker across that point. The refill splits the run,
// and the rest begins a token and so a comment, whose size tells where it fell.
std::string with_detector(std::string head, char lead)
{
    const std::size_t detector_at = 2 * refill_point - 12;
    head.resize(detector_at, ' ');
    return head.append("x").append(24, lead).append("\n");
}

std::string offset_text(std::size_t at)
{
    auto offset = static_cast<long>(at) - static_cast<long>(refill_point);
    return joined({", first byte at the refill point ", offset < 0 ? "" : "+", std::to_string(offset)});
}

// Where a marker's first byte goes: from four bytes before the refill point
// to one behind it (so that a two-byte marker ends two and one bytes before,
// exactly at, and one byte across the point, or begins behind it), and around
// the place 64 bytes before it where the block step leaves the rest of a full
// buffer to the byte-wise steps.
std::vector<std::size_t> edge_offsets()
{
    std::vector<std::size_t> offsets;
    for (std::size_t at = refill_point - 66; at <= refill_point - 62; ++at)
        offsets.push_back(at);
    for (std::size_t at = refill_point - 4; at <= refill_point + 1; ++at)
        offsets.push_back(at);
    return offsets;
}

// For FAMILY's markers, each with its first byte at each of edge_offsets: a
// start marker at a token start, a start marker inside a code token, an end
// marker, the first byte of a two-byte end marker alone or doubled, and files
// that end with a marker or its first byte, where the bytes behind the end in
// the buffer are those of a marker.
std::vector<edge_file> edge_files(const comment_t *family)
{
    std::vector<edge_file> files;
    const char lead = family[0].start[0];
    for (std::size_t at : edge_offsets()) {
        const std::string where = offset_text(at);
        for (const comment_t *comment = family; comment->start != nullptr; ++comment) {
            const std::string start = comment->start;
            const std::string end = comment->end != nullptr ? comment->end : "";
            const std::string body = joined({"c", end, "\n"});
            files.push_back({joined({"start ", start, " at a token start", where}),
                             with_detector(joined({std::string(at, ' '), start, body}), lead)});
            files.push_back({joined({"start ", start, " inside a code token", where}),
                             with_detector(joined({std::string(at, 'x'), start, body}), lead)});
            // The stale bytes: behind the file's last byte the buffer still
            // holds the rest of a marker from the file's start.
            const std::string marker_rest = joined({"x", start.substr(1)});
            for (std::size_t length = 1; length <= start.size(); ++length)
                files.push_back({joined({"the file ends with ", start.substr(0, length), where}),
                                 joined({marker_rest, std::string(at - marker_rest.size(), ' '),
                                         start.substr(0, length)})});
            if (end.empty())
                continue;
            const std::string opened = joined({start, std::string(at - start.size(), 'a')});
            // A line feed beside a first byte that the refill carries over
            // is counted once, whichever of the two is carried.
            std::vector<std::string> probes = {end, joined({"\n", end})};
            if (end.size() == 2) {
                probes.push_back(joined({end.substr(0, 1), "a", end}));
                probes.push_back(joined({end.substr(0, 1), end}));
                probes.push_back(joined({end.substr(0, 1), "\n", end}));
            }
            for (const std::string &probe : probes)
                files.push_back({joined({"in ", start, ", ", probe, where}),
                                 with_detector(joined({opened, probe, " x\n"}), lead)});
            for (std::size_t length = 1; length <= end.size(); ++length)
                files.push_back({joined({"the file ends in ", start, " with ", end.substr(0, length), where}),
                                 joined({opened, end.substr(0, length)})});
        }
    }
    return files;
}

// The block step takes 64 bytes at a time, and the counting searches a
// variant's lanes at a time (8 to 64): two blocks and a byte put a marker at
// every place of a block, across into the next, and at every place of a last,
// shorter one that the file ends in.
constexpr std::size_t block_size = 64;
constexpr std::size_t lane_offsets = 2 * block_size + 2;

// N bytes of every kind of whitespace in turn, so that the byte before a
// marker is each kind at some offset.
std::string whitespace_run(std::size_t n)
{
    static const char kinds[] = {' ', '\t', '\n', '\r', '\f', '\0'};
    std::string run;
    for (std::size_t i = 0; i < n; ++i)
        run += kinds[i % sizeof kinds];
    return run;
}

// N bytes of a comment's body of the bytes in PATTERN in turn.
std::string body_of(std::size_t n, std::string_view pattern)
{
    std::string body;
    for (std::size_t i = 0; i < n; ++i)
        body += pattern[i % pattern.size()];
    return body;
}

// The byte BYTE at every place of a block inside a code token, a block for
// each place, and then at the last place of a last, shorter block: what a
// classification says of that byte at each place shows in the counts.
std::string byte_at_every_place(unsigned char byte)
{
    std::string text;
    const char c = static_cast<char>(byte);
    for (std::size_t place = 0; place < block_size; ++place)
        text.append(place, 'x').append(1, c).append(block_size - 1 - place, 'x');
    return text.append(byte % block_size, 'x').append(1, c);
}

// For each of FAMILY's markers at each of lane_offsets: a start marker behind
// whitespace and inside a code token, a file that ends with it or its first
// byte; a block comment whose body is that long, closed, left open, or
// ending in the first byte of its end marker; a line comment whose line is
// that long, ended or running to the end of the file. Behind the end of each
// file the buffer holds a whitespace, line feed, marker or code byte in turn.
std::vector<edge_file> lane_files(const comment_t *family)
{
    std::vector<edge_file> files;
    for (const comment_t *comment = family; comment->start != nullptr; ++comment) {
        const std::string start = comment->start;
        const std::string end = comment->end != nullptr ? comment->end : "";
        const char stains[] = {' ', '\n', start[0], 'x'};
        for (std::size_t at = 0; at < lane_offsets; ++at) {
            const std::string where = joined({", at byte ", std::to_string(at)});
            const int stain = static_cast<unsigned char>(stains[at % sizeof stains]);
            auto add = [&](std::initializer_list<std::string_view> shows, std::string bytes, int stained) {
                files.push_back({joined(shows).append(where), std::move(bytes), stained});
            };
            add({"start ", start, " behind whitespace"},
                joined({whitespace_run(at), start, "c", end, "\n", "x\n"}), stain);
            add({"start ", start, " inside a code token"}, joined({std::string(at, 'x'), start, "c", end, "\n"}),
                stain);
            for (std::size_t length = 1; length <= start.size(); ++length)
                add({"the file ends with ", start.substr(0, length)},
                    joined({whitespace_run(at), start.substr(0, length)}), static_cast<unsigned char>(start.back()));
            if (end.empty()) {
                // With the byte 0x8A, whose low seven bits are a line feed's.
                const std::string line = body_of(at, "a /#-\x8a");
                add({"a line of ", start}, joined({start, line, "\n x\n"}), '\n');
                add({"a line of ", start, " to the end of the file"}, joined({start, line}), '\n');
                continue;
            }
            // The first byte of a two-byte end marker alone is no end, before
            // a line feed or after one; nor are the bytes whose low seven bits
            // are those of a marker's or a line feed's.
            const std::string high = {static_cast<char>(end[0] | 0x80), static_cast<char>(end.back() | 0x80), '\x8a'};
            const std::string body =
                body_of(at, end.size() == 2 ? joined({"a", end.substr(0, 1), "\n", end.substr(0, 1), high}) : joined({"a\n", high}));
            add({"in ", start, ", ", end, " behind the body"}, joined({start, body, end, "\n\n x\n"}), stain);
            // Only such bytes, so that no lane of them holds a byte that
            // stops the search before them: none is a line feed.
            add({"in ", start, ", ", end, " behind a body of bytes 0x8A"},
                joined({start, body_of(at, "\x8a"), end, "\n x\n"}), stain);
            add({"in ", start, " to the end of the file"}, joined({start, body}),
                static_cast<unsigned char>(end.back()));
            if (end.size() == 2)
                add({"in ", start, ", the file ends with ", end.substr(0, 1)}, joined({start, body, end.substr(0, 1)}),
                    static_cast<unsigned char>(end[1]));
        }
    }
    return files;
}

// A block comment of FAMILY open across the refill point, its body beginning
// at every place of a block: the searches for its end reach the end of the
// full buffer from every place of their lanes.
std::vector<edge_file> open_across_the_refill(const comment_t *family)
{
    std::vector<edge_file> files;
    for (const comment_t *comment = family; comment->start != nullptr; ++comment) {
        if (comment->end == nullptr)
            continue;
        for (std::size_t at = 0; at < block_size; ++at)
            files.push_back({joined({"in ", comment->start, " across the refill point, its body at byte ",
                                     std::to_string(at + std::strlen(comment->start))}),
                             with_detector(joined({std::string(at, ' '), comment->start, std::string(refill_point, 'a'),
                                                   comment->end, " x\n"}),
                                           family[0].start[0])});
    }
    return files;
}

// Files of FAMILY that end in the last block of the buffer, or just before
// it: a comment at the start shifts the blocks behind it by each of 0 to 63
// bytes, and plain text fills the rest. The block step takes the last bytes
// as one block only where 64 bytes of the buffer's room remain from the
// block's start, and leaves them to the byte-wise steps where fewer do; a
// block read past the buffer's end faults (scan_fixture). Behind the end the
// room holds the first byte of a marker.
std::vector<edge_file> last_block_files(const comment_t *family)
{
    const comment_t *line = family;
    while (line->end != nullptr)
        ++line;
    const std::string start = line->start;
    const int lead = static_cast<unsigned char>(family[0].start[0]);
    std::vector<edge_file> files;
    for (std::size_t shift = 0; shift < block_size; ++shift) {
        // A line comment ends at its line feed, which begins the next block;
        // one byte shorter than its marker, the marker's first byte alone
        // begins a code token there.
        std::string head;
        if (shift >= start.size())
            head = joined({start, std::string(shift - start.size(), 'c'), "\n"});
        else if (shift > 0)
            head = joined({start.substr(0, shift), "x "});
        for (std::size_t short_of : {std::size_t{1}, std::size_t{63}, std::size_t{65}}) {
            std::string bytes = head;
            while (bytes.size() < refill_point - short_of)
                bytes.append("ab cd\n");
            bytes.resize(refill_point - short_of);
            files.push_back({joined({"shifted by ", std::to_string(shift), ", ", std::to_string(short_of),
                                     " bytes short of a full buffer"}),
                             std::move(bytes), lead});
        }
    }
    return files;
}

class variant : public testing::TestWithParam<scan_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().supported())
            GTEST_SKIP() << "the " << GetParam().name << " scan is not tested: this processor cannot run it";
    }
};

TEST_P(variant, matches_the_reference_at_the_refill_edges)
{
    scan_fixture fixture;
    ASSERT_GE(fixture.fd, 0);
    for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
        for (const std::vector<edge_file> &files : {edge_files(comments), open_across_the_refill(comments)}) {
            for (const edge_file &file : files)
                ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer, file.bytes, comments,
                                                       joined({"family ", family_extensions(family)[0], ": ",
                                                               file.shows})));
        }
    }
}

TEST_P(variant, matches_the_reference_on_generated_files)
{
    scan_fixture fixture;
    ASSERT_GE(fixture.fd, 0);
    std::mt19937 random(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = generate(random);
        for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family)
            ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer, bytes, comments,
                                                   "round " + std::to_string(round) + ", family " +
                                                       std::to_string(family)));
    }
}

TEST_P(variant, matches_the_reference_at_every_place_of_a_block)
{
    scan_fixture fixture;
    ASSERT_GE(fixture.fd, 0);
    for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
        const std::string name = joined({"family ", family_extensions(family)[0], ": "});
        for (const edge_file &file : lane_files(comments))
            ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer, file.bytes, comments,
                                                   name + file.shows, file.stain));
        for (unsigned byte = 0; byte < 256; ++byte)
            ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer,
                                                   byte_at_every_place(static_cast<unsigned char>(byte)), comments,
                                                   joined({name, "byte ", std::to_string(byte), " at every place"}),
                                                   static_cast<int>(byte ^ 0x20)));
    }
}

TEST_P(variant, matches_the_reference_in_the_last_block_of_the_buffer)
{
    scan_fixture fixture;
    ASSERT_GE(fixture.fd, 0);
    for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
        for (const edge_file &file : last_block_files(comments))
            ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer, file.bytes, comments,
                                                   joined({"family ", family_extensions(family)[0], ": ",
                                                           file.shows}),
                                                   file.stain));
    }
}

INSTANTIATE_TEST_SUITE_P(scan, variant, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<scan_variant> &info) { return std::string(info.param.name); });

} // namespace
