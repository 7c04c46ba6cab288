// The run loop's fatal paths, in a child process whose output is kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/driver.h"
#include "harness.h"

namespace {

std::string read_all(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file deleted after it was collected: the entries before it keep their
// output, and the run ends with the fatal message and status 1.
TEST(run_files, a_listed_file_that_cannot_be_opened_ends_the_run)
{
    temp_tree tree({{"a.c", "int a;\n"}, {"gone.c", "int b;\n"}, {"c.c", "int c;\n"}});
    std::string a = (tree.root / "a.c").string(), gone = (tree.root / "gone.c").string(),
                c = (tree.root / "c.c").string();
    file_list list;
    add_file(list, a.c_str());
    add_file(list, gone.c_str());
    add_file(list, c.c_str());
    ASSERT_EQ(list.count, 3u);
    std::filesystem::remove(gone);

    std::filesystem::path out = tree.root / "out";
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr)
                std::abort();
            verbose = 1;
            run_files(list, host_now());
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_all(out), "Processing 3 file(s)...\n" + a + " ... OK\n" + gone + " ...Fatal error: Can't open file (" +
                                 gone + ").\n");
    remove_all_files(list);
}

} // namespace
