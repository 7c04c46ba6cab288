// The choice among the variants of the scan, and the processor checks that
// it rests on: the scan runs the fastest variant that the processor runs, or
// the one chosen by name, never one that it cannot run. The seam
// scan_refuse_variant makes a variant one that cannot run, as on a processor
// without its instructions, so that each check is seen where it matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "scanner/processor_x86.h"
#include "scanner/scanner.h"
#include "scanner/variants.h"

namespace {

// The first variant of the build's list, fastest first, that this processor
// runs, leaving out the one named SKIPPED.
const char *first_running(const char *skipped)
{
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v) {
        if ((*v)->supported() && (skipped == nullptr || std::strcmp((*v)->name, skipped) != 0))
            return (*v)->name;
    }
    return nullptr;
}

TEST(scan_choice, the_scan_is_the_fastest_this_processor_runs)
{
    ASSERT_NE(first_running(nullptr), nullptr);
    EXPECT_STREQ(scan_to_run().name, first_running(nullptr));
}

// As on a processor without a variant's instructions: the seam makes each
// variant in turn one that cannot run, while another runs.
TEST(scan_choice, a_variant_this_processor_cannot_run_is_refused_and_passed_over)
{
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v) {
        const char *refused = (*v)->name;
        const char *instead = first_running(refused);
        if (instead == nullptr)
            continue;
        scan_refuse_variant(refused);
        EXPECT_EQ(choose_scan(refused), scan_choice_e::unsupported) << refused;
        EXPECT_STREQ(scan_to_run().name, instead) << refused;
        bool runs = false;
        for (std::size_t i = 0; const char *name = scan_variant_name(i, runs); ++i) {
            EXPECT_STREQ(name, scan_variants[i]->name);
            EXPECT_EQ(runs, name != refused && scan_variants[i]->supported()) << refused << ": " << name;
        }
        EXPECT_FALSE(runs);
        scan_refuse_variant(nullptr);
    }
}

// Every variant this processor runs can be chosen, and is then the one run.
// The last choice is the fastest, which is what the scan runs unchosen, so
// that the tests after this one scan as they would without it.
TEST(scan_choice, a_chosen_variant_is_the_one_run)
{
    std::vector<const char *> names;
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v) {
        if ((*v)->supported())
            names.insert(names.begin(), (*v)->name);
    }
    ASSERT_FALSE(names.empty());
    for (const char *name : names) {
        EXPECT_EQ(choose_scan(name), scan_choice_e::chosen) << name;
        EXPECT_STREQ(scan_to_run().name, name);
    }
    EXPECT_STREQ(scan_to_run().name, first_running(nullptr));
}

TEST(scan_choice, only_a_whole_name_of_the_build_is_known)
{
    for (const char *name : {"", "avx", "avx2 ", "AVX2", "words2", "neonx", "sse"})
        EXPECT_EQ(choose_scan(name), scan_choice_e::unknown) << name;
    bool runs = true;
    std::size_t count = 0;
    while (scan_variant_name(count, runs) != nullptr)
        ++count;
    EXPECT_FALSE(runs);
    EXPECT_EQ(scan_variants[count], nullptr);
    EXPECT_EQ(scan_variant_name(count + 1, runs), nullptr);
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
// What the kernel says the processor has, and what it saves on a switch of
// threads (it leaves out what it does not save): the flags of the first
// processor in /proc/cpuinfo, none where there is no such file.
std::set<std::string> kernel_processor_flags()
{
    std::set<std::string> flags;
    std::FILE *cpuinfo = std::fopen("/proc/cpuinfo", "r");
    if (cpuinfo == nullptr)
        return flags;
    std::string line;
    for (int c; (c = std::fgetc(cpuinfo)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.rfind("flags", 0) == 0)
            break;
        line.clear();
    }
    std::fclose(cpuinfo);
    if (line.rfind("flags", 0) != 0)
        return flags;
    std::string flag;
    for (char c : line.substr(line.find(':') + 1) + " ") {
        if (c != ' ' && c != '\t') {
            flag += c;
        } else if (!flag.empty()) {
            flags.insert(flag);
            flag.clear();
        }
    }
    return flags;
}

#endif

// A variant that does not run where it could is a scan slower than it need
// be; one that runs where it cannot is a crash.
TEST(processor, each_variant_runs_where_the_kernel_says_the_processor_can)
{
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
    const std::set<std::string> flags = kernel_processor_flags();
    if (flags.empty())
        GTEST_SKIP() << "the kernel does not say what the processor has";
    struct needs {
        const char *variant;
        std::vector<const char *> flags;
    };
    const needs table[] = {
        {"avx512", {"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "popcnt", "bmi1"}},
        {"avx2", {"avx2", "popcnt", "bmi1"}},
        {"sse2", {"sse2"}},
        {"words", {}},
    };
    for (const scan_variant *const *v = scan_variants; *v != nullptr; ++v) {
        const needs *row = std::find_if(std::begin(table), std::end(table),
                                        [&](const needs &n) { return std::strcmp(n.variant, (*v)->name) == 0; });
        ASSERT_NE(row, std::end(table)) << (*v)->name;
        bool has_all = std::all_of(row->flags.begin(), row->flags.end(), [&](const char *f) { return flags.count(f); });
        EXPECT_EQ((*v)->supported(), has_all) << (*v)->name;
    }
#else
    GTEST_SKIP() << "only Linux on x86 says what the processor has in /proc/cpuinfo";
#endif
}

#if defined(__x86_64__) && !defined(BREVIMAR_PORTABLE_SCAN)
// What a processor with every part that the AVX-512 variant needs answers,
// with a system that saves all their registers (and the x87 state, which
// every system saves).
constexpr x86_answers every_part{bit_POPCNT | bit_OSXSAVE | bit_AVX | bit_SSE4_2,
                                 bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI | bit_AVX2 | bit_BMI2,
                                 bit_AVX512VBMI, 0x2e7};

struct answers_case {
    const char *shows;
    x86_answers answers;
    bool runs;
};

void PrintTo(const answers_case &c, std::ostream *out)
{
    *out << c.shows;
}

x86_answers without(unsigned basic_ecx, unsigned extended_ebx, unsigned extended_ecx)
{
    return {every_part.basic_ecx & ~basic_ecx, every_part.extended_ebx & ~extended_ebx,
            every_part.extended_ecx & ~extended_ecx, every_part.saved_state};
}

x86_answers saving(unsigned long long state)
{
    x86_answers answers = every_part;
    answers.saved_state = state;
    return answers;
}

class avx512_answers : public testing::TestWithParam<answers_case> {};

TEST_P(avx512_answers, decide_whether_the_variant_runs)
{
    EXPECT_EQ(avx512_runs(GetParam().answers), GetParam().runs);
}

// Each part on its own: a processor with all others but that one, or a system
// that saves less. (A system cannot save a part without those it builds on:
// XCR0 has the x87 state always, the AVX state only with the SSE state, and
// the three AVX-512 parts all or none, and only with the AVX state.)
INSTANTIATE_TEST_SUITE_P(
    processor, avx512_answers,
    testing::Values(answers_case{"every_part", every_part, true},
                    answers_case{"no_more_than_it_needs", {bit_POPCNT, bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI,
                                                           bit_AVX512VBMI, 0xe7}, true},
                    answers_case{"without_popcnt", without(bit_POPCNT, 0, 0), false},
                    answers_case{"without_avx512f", without(0, bit_AVX512F, 0), false},
                    answers_case{"without_avx512bw", without(0, bit_AVX512BW, 0), false},
                    answers_case{"without_avx512vl", without(0, bit_AVX512VL, 0), false},
                    answers_case{"without_bmi", without(0, bit_BMI, 0), false},
                    answers_case{"without_vbmi", without(0, 0, bit_AVX512VBMI), false},
                    answers_case{"nothing_at_all", {0, 0, 0, 0}, false},
                    answers_case{"a_system_without_xgetbv", saving(0), false},
                    answers_case{"a_system_saving_only_sse", saving(0x3), false},
                    answers_case{"a_system_saving_avx_but_not_avx512", saving(0x207), false}),
    [](const testing::TestParamInfo<answers_case> &info) { return std::string(info.param.shows); });
#endif

} // namespace
