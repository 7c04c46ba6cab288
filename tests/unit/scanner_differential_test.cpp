// The scanner against the plain reference scanner on many generated files whose
// markers, line feeds and long runs fall on and around the read boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "reference_scanner.h"
#include "scanner/scanner.h"
#include "scanner/variants.h"

namespace {

// Pieces that make up source-like text, boundary trouble included.
const char *const pieces[] = {"/", "*", "/*", "*/", "//", "{", "}", "(*", "*)", "(", ")",
                              "-", "--", "#", "\n", "\r\n", " ", "\t", "\0", "\f", "\v",
                              "x", "int", "\x1a", "\xff", "  ", "\n\n"};

std::string generate(std::mt19937 &random)
{
    std::string bytes;
    std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3 * READ_BUFFER_SIZE)(random);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> run(0, 40);
    while (bytes.size() < size) {
        const char *p = pieces[piece(random)];
        std::size_t length = *p == '\0' ? 1 : std::strlen(p);
        // Long runs of one piece move the later pieces across the boundaries.
        for (int n = run(random) == 0 ? 2000 : 1; n > 0; --n)
            bytes.append(p, length);
    }
    return bytes;
}

using scan_function = scan_result_e (*)(scanner_t &, int, statistics_t &);

struct variant {
    const char *name;
    scan_function scan;
};

// Every variant this build has and this processor runs.
std::vector<variant> variants()
{
    std::vector<variant> all = {{"baseline", scan_baseline::parse_file}, {"dispatched", parse_file}};
#if defined(BREVIMAR_AVX2_VARIANT)
    if (scan_avx2_supported())
        all.push_back({"avx2", scan_avx2::parse_file});
#endif
    return all;
}

TEST(scanner, every_variant_matches_the_reference_on_generated_files)
{
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(READ_BUFFER_SIZE));
    int fd = memfd_create("brevimar-test", 0);
    ASSERT_GE(fd, 0);
    std::mt19937 random(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = generate(random);
        for (const char *extension : {"c", "pl", "sql", "pas"}) {
            const comment_t *comments = get_allowed_comments(extension);
            ASSERT_EQ(ftruncate(fd, 0), 0);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            statistics_t want = reference_scan(bytes, comments);
            for (const variant &v : variants()) {
                ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
                scanner_t scanner{buffer, 0, comments, 0};
                statistics_t got{};
                ASSERT_EQ(v.scan(scanner, fd, got), scan_done);
                std::string where = std::string("round ") + std::to_string(round) + " " + extension + " " + v.name;
                ASSERT_EQ(got.code_lines, want.code_lines) << where;
                ASSERT_EQ(got.comment_lines, want.comment_lines) << where;
                ASSERT_EQ(got.empty_lines, want.empty_lines) << where;
                ASSERT_EQ(got.code_chars, want.code_chars) << where;
                ASSERT_EQ(got.comment_chars, want.comment_chars) << where;
                ASSERT_EQ(got.whitespace_chars, want.whitespace_chars) << where;
            }
        }
    }
    close(fd);
    std::free(buffer);
}

} // namespace
