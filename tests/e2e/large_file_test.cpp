// A file larger than 4 GiB, on every processor, 32-bit ones included: its
// size fits in no 32-bit offset, signed or not, so a build without 64-bit
// file offsets fails its lookup with EOVERFLOW, and one with a 32-bit count
// anywhere prints the size less 4 GiB. The file is sparse, so that it costs
// no disk: a comment at its start, then a hole of NUL bytes, which count as
// whitespace, and a line of code at its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr std::uint64_t large_size = (std::uint64_t{4} << 30) + 4096;
const std::string head = "/* start */\n";
const std::string tail = "int end;\n";

// What `wc -lc` says of the file: 2 lines and large_size bytes; 11 bytes of
// comment, 7 of code, and the rest, NUL bytes, a space and the line feeds,
// whitespace.
const std::string large_counts =
    "\nTotals:\n"
    "Code characters:               7 (  0.0%)   Lines of code:         1 ( 50.0%)\n"
    "Comment characters:           11 (  0.0%)   Comment lines:         1 ( 50.0%)\n"
    "Whitespace characters: 4294971374 (100.0%)   Empty lines:           0 (  0.0%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:      4294971392            Total lines:           2\n"
    "\n";

// The file is grown by setting its size, which leaves a hole where the file
// system keeps holes.
void write_sparse(const std::filesystem::path &path)
{
    ASSERT_TRUE(std::ofstream(path, std::ios::binary).write(head.data(), head.size()).good());
    std::filesystem::resize_file(path, large_size - tail.size());
    ASSERT_TRUE(std::ofstream(path, std::ios::binary | std::ios::app).write(tail.data(), tail.size()).good());
    ASSERT_EQ(std::filesystem::file_size(path), large_size);
}

struct large_case {
    const char *shows;
    std::vector<std::string> arguments;
};

void PrintTo(const large_case &c, std::ostream *out)
{
    *out << c.shows;
}

class large_file : public testing::TestWithParam<large_case> {};

TEST_P(large_file, is_listed_read_and_counted)
{
    temp_tree tree;
    tree.write("small.txt", "x\n");
    ASSERT_NO_FATAL_FAILURE(write_sparse(tree.root / "large.c"));
    run_result result = run_brevimar(tree.root, GetParam().arguments);
    EXPECT_EQ(mask_elapsed(result.out), banner() +
                                            "Processing 2 file(s)...\n"
                                            "./large.c ... OK\n"
                                            "./small.txt ... SKIPPED (unrecognized file type).\n"
                                            "-------------------------\n"
                                            "     1 file(s) evaluated.\n" +
                                            large_counts + masked_elapsed);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    program, large_file,
    testing::Values(large_case{"named", {"-v", "large.c", "small.txt"}},
                    large_case{"found_by_recursion", {"-v", "-r", "*"}}),
    [](const testing::TestParamInfo<large_case> &info) { return std::string(info.param.shows); });

} // namespace
