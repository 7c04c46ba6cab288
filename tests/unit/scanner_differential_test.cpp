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
// against the reference scanner; WHERE names the file in a failure.
void expect_matches(const scan_variant &v, std::intptr_t fd, unsigned char *buffer, const std::string &bytes,
                    const comment_t *comments, const std::string &where)
{
    statistics_t want = reference_scan(bytes, comments);
    fill_scratch_file(fd, bytes);
    scanner_t scanner{buffer, 0, comments, 0};
    statistics_t got{};
    host_file file{fd};
    ASSERT_EQ(v.parse_file(scanner, file, got), scan_result_e::done) << where;
    ASSERT_EQ(got, want) << where;
}

// The scratch file and the buffer that each test scans with.
struct scan_fixture {
    scan_fixture() : buffer(static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE))),
                     fd(make_scratch_file()) {}
    ~scan_fixture()
    {
        close_descriptor(fd);
        std::free(buffer);
    }
    scan_fixture(const scan_fixture &) = delete;
    scan_fixture &operator=(const scan_fixture &) = delete;
    unsigned char *buffer;
    std::intptr_t fd;
};

// One file of the refill edges: what it shows, and its bytes.
struct edge_file {
    std::string shows;
    std::string bytes;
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

// For FAMILY's markers, each with its first byte from four bytes before the
// refill point to one behind it (so that a two-byte marker ends two and one
// bytes before, exactly at, and one byte across the point, or begins behind
// it): a start marker at a token start, a start marker inside a code token,
// an end marker, the first byte of a two-byte end marker alone or doubled,
// and files that end with a marker or its first byte, where the bytes behind
// the end in the buffer are those of a marker.
std::vector<edge_file> edge_files(const comment_t *family)
{
    std::vector<edge_file> files;
    const char lead = family[0].start[0];
    for (std::size_t at = refill_point - 4; at <= refill_point + 1; ++at) {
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
            std::vector<std::string> probes = {end};
            if (end.size() == 2) {
                probes.push_back(joined({end.substr(0, 1), "a", end}));
                probes.push_back(joined({end.substr(0, 1), end}));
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
        for (const edge_file &file : edge_files(comments))
            ASSERT_NO_FATAL_FAILURE(expect_matches(GetParam(), fixture.fd, fixture.buffer, file.bytes, comments,
                                                   joined({"family ", family_extensions(family)[0], ": ", file.shows})));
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

INSTANTIATE_TEST_SUITE_P(scan, variant, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<scan_variant> &info) { return std::string(info.param.name); });

} // namespace
