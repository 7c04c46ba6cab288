// The scanner against the plain reference scanner on many generated files whose
// markers, line feeds and long runs fall on and around the read boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "reference_scanner.h"
#include "scanner/scanner.h"
#include "scanner/variants.h"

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

// Every variant this build holds and this processor runs, and the one that
// parse_file picks.
std::vector<scan_variant> variants()
{
    std::vector<scan_variant> all;
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v) {
        if ((*v)->supported())
            all.push_back(**v);
    }
    all.push_back({"dispatched", parse_file, nullptr});
    return all;
}

TEST(scanner, every_variant_matches_the_reference_on_generated_files)
{
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    std::intptr_t scratch = make_scratch_file();
    std::mt19937 random(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = generate(random);
        for (std::size_t family = 0; const comment_t *comments = family_comments(family); ++family) {
            statistics_t want = reference_scan(bytes, comments);
            for (const scan_variant &v : variants()) {
                fill_scratch_file(scratch, bytes);
                scanner_t scanner{buffer, 0, comments, 0};
                statistics_t got{};
                host_file file{scratch};
                ASSERT_EQ(v.parse_file(scanner, file, got), scan_result_e::done);
                std::string where = std::string("round ") + std::to_string(round) + ", family " + std::to_string(family) +
                                    ", " + v.name;
                ASSERT_EQ(got, want) << where;
            }
        }
    }
    close_descriptor(scratch);
    std::free(buffer);
}

} // namespace
