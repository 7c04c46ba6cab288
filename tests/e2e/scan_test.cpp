// The whole program with each variant of the scan that the build holds,
// chosen by BREVIMAR_SCAN: every variant that this processor runs prints the
// same output, byte for byte, on files of every family, one of them long
// enough to be read in several pieces; and a name that cannot be run is
// refused before anything is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "harness.h"
#include "scanner/scanner.h"

namespace {

// Comments, code and whitespace of the C family for more than three reads,
// so that markers, line feeds and comments fall on and around where the
// reads end.
std::string long_c_file()
{
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) {
        std::string n = std::to_string(i);
        text.append("/* block ").append(n).append("\n * comment */\nint f").append(n)
            .append("(int a) { return a / 2; } // line\n\n\t\r\n");
    }
    return text;
}

const std::vector<fixture_file> files = {
    {"demo.c", "/* demo */\n\nint main()\n{\n    return 0; // ok\n}\n"},
    {"long.c", long_c_file()},
    {"util.pl", "#util\nprint 4;\n"},
    {"query.sql", "-- the query\nSELECT 1; # one\n\n"},
    {"unit.pas", "{ a }\n(* b\n *) x := 1; // c\n"},
};

// After the banner. (A function: the masked time is made in another file.)
std::string expected()
{
    return
    "Processing 5 file(s)...\n"
    "./demo.c ...\n"
    "Code characters:              19 ( 40.4%)   Lines of code:         4 ( 66.7%)\n"
    "Comment characters:           15 ( 31.9%)   Comment lines:         1 ( 16.7%)\n"
    "Whitespace characters:        13 ( 27.7%)   Empty lines:           1 ( 16.7%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             47            Total lines:           6\n"
    "\n"
    "./long.c ...\n"
    "Code characters:           34328 ( 34.3%)   Lines of code:      1363 ( 20.0%)\n"
    "Comment characters:        45232 ( 45.2%)   Comment lines:      2726 ( 40.0%)\n"
    "Whitespace characters:     20445 ( 20.4%)   Empty lines:        2726 ( 40.0%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:         100005            Total lines:        6815\n"
    "\n"
    "./util.pl ...\n"
    "Code characters:               7 ( 46.7%)   Lines of code:         1 ( 50.0%)\n"
    "Comment characters:            5 ( 33.3%)   Comment lines:         1 ( 50.0%)\n"
    "Whitespace characters:         3 ( 20.0%)   Empty lines:           0 (  0.0%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             15            Total lines:           2\n"
    "\n"
    "./query.sql ...\n"
    "Code characters:               8 ( 26.7%)   Lines of code:         1 ( 33.3%)\n"
    "Comment characters:           17 ( 56.7%)   Comment lines:         1 ( 33.3%)\n"
    "Whitespace characters:         5 ( 16.7%)   Empty lines:           1 ( 33.3%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             30            Total lines:           3\n"
    "\n"
    "./unit.pas ...\n"
    "Code characters:               5 ( 17.9%)   Lines of code:         1 ( 33.3%)\n"
    "Comment characters:           17 ( 60.7%)   Comment lines:         2 ( 66.7%)\n"
    "Whitespace characters:         6 ( 21.4%)   Empty lines:           0 (  0.0%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:             28            Total lines:           3\n"
    "\n"
    "     5 file(s) evaluated.\n"
    "\n"
    "Totals:\n"
    "Code characters:           34367 ( 34.3%)   Lines of code:      1370 ( 20.1%)\n"
    "Comment characters:        45286 ( 45.2%)   Comment lines:      2731 ( 40.0%)\n"
    "Whitespace characters:     20472 ( 20.4%)   Empty lines:        2728 ( 39.9%)\n"
    "-----------------------------------------   ---------------------------------\n"
    "Total characters:         100125            Total lines:        6829\n"
    "\n" + masked_elapsed;
}

// The names of the variants that the build holds, fastest first.
std::vector<std::string> built_variants()
{
    std::vector<std::string> names;
    bool runs_here;
    for (std::size_t i = 0; const char *name = scan_variant_name(i, runs_here); ++i)
        names.push_back(name);
    return names;
}

bool runs_here(const std::string &variant)
{
    bool runs;
    for (std::size_t i = 0; const char *name = scan_variant_name(i, runs); ++i) {
        if (variant == name)
            return runs;
    }
    return false;
}

run_options scan_named(const std::string &name)
{
    run_options options;
    options.environment = {"BREVIMAR_SCAN=" + name};
    return options;
}

class scan_variant_run : public testing::TestWithParam<std::string> {};

TEST_P(scan_variant_run, prints_what_every_scan_prints)
{
    if (!runs_here(GetParam()))
        GTEST_SKIP() << "the " << GetParam() << " scan is not tested: this processor cannot run it";
    temp_tree tree(files);
    run_result result = run_brevimar(tree.root, {"-s", "demo.c", "long.c", "util.pl", "query.sql", "unit.pas"},
                                     scan_named(GetParam()));
    EXPECT_EQ(mask_elapsed(result.out), banner() + expected());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(each, scan_variant_run, testing::ValuesIn(built_variants()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// The scans that the refusals list: all that the build holds, or those that
// this processor runs.
std::string listed(bool runnable_only)
{
    std::string names;
    for (const std::string &name : built_variants()) {
        if (!runnable_only || runs_here(name))
            names.append(names.empty() ? "" : ", ").append(name);
    }
    return names;
}

TEST(scan_choice, an_unknown_name_is_refused_before_anything_is_printed)
{
    temp_tree tree(files);
    run_result result = run_brevimar(tree.root, {"demo.c"}, scan_named("fastest\t"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "brevimar: BREVIMAR_SCAN=fastest? names no scan; the scans are " + listed(false) + "\n");
    EXPECT_EQ(result.status, 1);
}

TEST(scan_choice, a_scan_this_processor_cannot_run_is_refused)
{
    std::string unrunnable;
    for (const std::string &name : built_variants()) {
        if (!runs_here(name))
            unrunnable = name;
    }
    if (unrunnable.empty())
        GTEST_SKIP() << "this processor runs every scan that the build holds";
    temp_tree tree(files);
    run_result result = run_brevimar(tree.root, {"demo.c"}, scan_named(unrunnable));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "brevimar: BREVIMAR_SCAN=" + unrunnable +
                              " names a scan that this processor cannot run; it runs " + listed(true) + "\n");
    EXPECT_EQ(result.status, 1);
}

// Set and empty, the variable chooses nothing, as when it is not set.
TEST(scan_choice, an_empty_name_leaves_the_choice_to_the_program)
{
    temp_tree tree(files);
    run_result result = run_brevimar(tree.root, {"-s", "demo.c", "long.c", "util.pl", "query.sql", "unit.pas"},
                                     scan_named(""));
    EXPECT_EQ(mask_elapsed(result.out), banner() + expected());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// On a processor without AVX (x86-64 as QEMU emulates a Nehalem), the scans
// that need it are refused, and the refusal lists the scans that this
// processor does run: the path that the processor of a machine that runs
// every scan never takes. Only where the build is for x86-64 and runs
// natively, with the emulator installed.
TEST(scan_choice, a_processor_without_avx_refuses_its_scans_and_lists_the_others)
{
#if defined(_WIN32) || !defined(__x86_64__) || defined(BREVIMAR_EMULATOR)
    GTEST_SKIP() << "only a native x86-64 build runs under qemu-x86_64 here";
#else
    if (why_limits_cannot_be_tested() != nullptr)
        GTEST_SKIP() << "a sanitizer's runtime does not run under the emulator";
    const std::vector<std::string> variants = built_variants();
    if (std::find(variants.begin(), variants.end(), "avx2") == variants.end())
        GTEST_SKIP() << "the build holds no scan that needs AVX";
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-x86_64 is not installed";
    std::string runnable;
    for (const std::string &name : variants) {
        if (name != "avx512" && name != "avx2")
            runnable.append(runnable.empty() ? "" : ", ").append(name);
    }
    temp_tree tree(files);
    for (std::string refused : {"avx2", "avx512"}) {
        std::string command = "cd '" + tree.root.string() + "' && BREVIMAR_SCAN=" + refused +
                              " qemu-x86_64 -cpu Nehalem '" + BREVIMAR_BINARY + "' demo.c >out 2>err";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << refused;
        EXPECT_EQ(WEXITSTATUS(status), 1) << refused;
        EXPECT_EQ(read_file(tree.root / "out"), "") << refused;
        EXPECT_EQ(read_file(tree.root / "err"), "brevimar: BREVIMAR_SCAN=" + refused +
                                                    " names a scan that this processor cannot run; it runs " +
                                                    runnable + "\n")
            << refused;
    }
#endif
}

} // namespace
