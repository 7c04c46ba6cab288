// The collected list: which files a specification finds, under which names,
// in which order, and what the list opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "driver/driver.h"
#include "files/files.h"
#include "files/internal.h"
#include "harness.h"
#include "host/pool.h"
#include "host/seams.h"

namespace fs = std::filesystem;

namespace {

struct collected {
    std::string name;
    std::string path;
    bool operator==(const collected &) const = default;
};

std::ostream &operator<<(std::ostream &out, const collected &c)
{
    return out << c.name << " (opens " << c.path << ")";
}

// Collects the specifications in the tree's root, with "-r" set where an
// argument is "-r", the way the command line does it.
std::vector<collected> collect(const temp_tree &tree, const std::vector<std::string> &arguments,
                               unsigned threads = 1)
{
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    use_workers(threads);
    file_list list;
    recurse_subdirs = 0;
    for (const std::string &argument : arguments) {
        if (argument == "-r")
            recurse_subdirs = 1;
        else
            add_file(list, argument.c_str());
    }
    recurse_subdirs = 0;
    use_workers(0);
    fs::current_path(previous);

    std::vector<collected> names;
    std::string room;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next)
        names.push_back({entry->name, entry_path(*entry, room)});
    EXPECT_EQ(list.count, names.size());
    EXPECT_EQ(list.tail == nullptr ? nullptr : list.tail->next, nullptr);
    remove_all_files(list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    return names;
}

std::vector<collected> same(const std::vector<std::string> &names)
{
    std::vector<collected> result;
    for (const std::string &name : names)
        result.push_back({name, name});
    return result;
}

// NAMES in the order in which the directory listing gives them; the search
// keeps that order and sorts nothing.
std::vector<std::string> in_listing_order(const fs::path &directory, std::vector<std::string> names)
{
    std::vector<std::string> order;
    for (const fs::directory_entry &entry : fs::directory_iterator(directory))
        order.push_back(entry.path().filename().string());
    auto position = [&](const std::string &name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string &a, const std::string &b) { return position(a) < position(b); });
    return names;
}

TEST(add_file, recursion_lists_each_subtree_before_the_directory_own_files)
{
    temp_tree tree({{"a.c", ""}, {"sub1/x.c", ""}, {"b.c", ""}, {"sub2/z.c", ""},
                    {"sub1/deep/y.c", ""}, {"sub1/deep/notes.txt", ""}});
    std::vector<std::string> expected;
    for (const std::string &sub : in_listing_order(tree.root, {"sub1", "sub2"})) {
        if (sub == "sub1")
            expected.insert(expected.end(), {"./sub1/deep/y.c", "./sub1/x.c"});
        else
            expected.push_back("./sub2/z.c");
    }
    for (const std::string &file : in_listing_order(tree.root, {"a.c", "b.c"}))
        expected.push_back("./" + file);
    EXPECT_EQ(collect(tree, {"-r", "*.c"}), same(expected));
}

TEST(add_file, files_of_one_directory_follow_the_listing_not_the_alphabet)
{
    std::vector<fixture_file> files;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(std::string("f").append(std::to_string(i)).append(".c"));
        files.push_back({names.back(), ""});
    }
    temp_tree tree(files);
    std::vector<std::string> expected;
    for (const std::string &name : in_listing_order(tree.root, names))
        expected.push_back("./" + name);
    EXPECT_EQ(collect(tree, {"*.c"}), same(expected));
}

struct collection_case {
    const char *shows;
    std::vector<std::string> arguments;
    std::vector<collected> expected;
    only_on only = only_on::any;
    const char *why_not = "";
};

void PrintTo(const collection_case &c, std::ostream *out)
{
    *out << c.shows;
}

class collection : public testing::TestWithParam<collection_case> {};

TEST_P(collection, finds)
{
    temp_tree tree({{"foo.c", ""},
                    {"notes.txt", ""},
                    {".hidden.c", ""},
                    {"src/x.c", ""},
                    {"src/sub/y.c", ""},
                    {"sub/foo.c", ""},
                    {".git/objects/z.c", ""},
                    {"a/b/x.c", ""},
                    {"q/ab.c", ""},
                    {"q/abc.c", ""},
                    {"q/a.cc", ""}});
    if (!runs_here(GetParam().only))
        GTEST_SKIP() << GetParam().why_not;
    EXPECT_EQ(collect(tree, GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    add_file, collection,
    testing::Values(
        collection_case{"a_name_gets_the_current_directory_prefix", {"foo.c"}, same({"./foo.c"})},
        collection_case{"a_missing_name_adds_nothing", {"missing.c", "nowhere/x.c"}, {}},
        collection_case{"a_directory_name_adds_nothing", {"src"}, {}},
        collection_case{"a_trailing_separator_adds_nothing", {"src/"}, {}},
        collection_case{"a_directory_named_with_recursion_is_its_whole_tree", {"-r", "src"},
                        same({"src/sub/y.c", "src/x.c"})},
        collection_case{"a_trailing_separator_with_recursion_is_not_doubled", {"-r", "src/"},
                        same({"src/sub/y.c", "src/x.c"})},
        collection_case{"a_directory_written_with_a_backslash_with_recursion", {"-r", "src\\"},
                        {{"src\\sub/y.c", "src/sub/y.c"}, {"src\\x.c", "src/x.c"}}},
        collection_case{"a_directory_in_a_directory_with_recursion", {"-r", "a/b", "-r", "src/sub"},
                        same({"a/b/x.c", "src/sub/y.c"})},
        collection_case{"recursion_that_finds_only_directories", {"-r", "*.zzz"}, {}},
        collection_case{"a_name_without_wildcards_never_recurses", {"-r", "foo.c"},
                        same({"./foo.c"})},
        collection_case{"without_recursion_only_the_named_directory", {"src/*.c"},
                        same({"src/x.c"})},
        collection_case{"recursion_keeps_the_written_directory_part", {"-r", "src/*.c"},
                        same({"src/sub/y.c", "src/x.c"})},
        collection_case{"recursion_applies_only_after_the_switch", {"src/*.c", "-r"},
                        same({"src/x.c"})},
        collection_case{"a_written_backslash_is_kept_in_the_name_and_opened_as_a_slash",
                        {"-r", "src\\*.c"},
                        {{"src\\sub/y.c", "src/sub/y.c"}, {"src\\x.c", "src/x.c"}}},
        collection_case{"a_backslash_after_the_last_slash_separates",
                        {"a/b\\x.c"}, {{"a/b\\x.c", "a/b/x.c"}}},
        collection_case{"hidden_files_match_a_star", {".hid*"}, same({"./.hidden.c"})},
        collection_case{"question_mark_is_exactly_one_byte", {"q/a?.c"}, same({"q/ab.c"})},
        collection_case{"star_may_match_nothing", {"q/a*.cc"}, same({"q/a.cc"})},
        collection_case{"a_trailing_star_matches_the_empty_rest", {"foo.c*"}, same({"./foo.c"})},
        collection_case{"a_trailing_question_mark_needs_a_byte", {"foo.c?", "q/a.cc?"}, {}, only_on::posix,
                        "Windows matches a trailing \"?\" with nothing too, as its system does"},
        // Where names ignore case, a name is looked up by itself and opens as
        // it is written; what a pattern finds opens as the directory keeps it.
        collection_case{"matching_is_case_sensitive_where_names_are", {"FOO.C", "q/A?.C"},
                        names_ignore_case() ? std::vector<collected>{{"./foo.c", "./FOO.C"}, {"q/ab.c", "q/ab.c"}}
                                            : std::vector<collected>{}},
        collection_case{"a_bracket_is_an_ordinary_byte", {"[f]oo.c"}, {}},
        collection_case{"wildcards_in_the_directory_part_are_literal", {"s*/x.c"}, {}},
        collection_case{"overlapping_specifications_repeat_the_file", {"foo.c", "f*.c"},
                        same({"./foo.c", "./foo.c"})}),
    [](const testing::TestParamInfo<collection_case> &info) {
        return std::string(info.param.shows);
    });

#if defined(_WIN32)
TEST(add_file, recursion_enters_real_directories_only_and_lists_regular_files_only)
{
    GTEST_SKIP() << "symbolic links and FIFOs are POSIX's here; the Windows rows of the end-to-end tests show "
                    "links and devices";
}

TEST(add_file, a_found_backslash_is_part_of_the_name)
{
    GTEST_SKIP() << "no Windows name holds a backslash";
}

// A pattern finds files whatever their marks, hidden and system ones too;
// recursion enters a directory without marks, and none marked hidden or
// system. (A directory marked read-only would be entered too, but wine keeps
// no such mark.)
TEST(add_file, the_marks_of_an_entry_decide_only_what_recursion_enters)
{
    temp_tree tree({{"top/plain.c", ""}, {"top/system.c", ""}, {"top/hidden.c", ""}, {"top/read_only.c", ""},
                    {"top/sub/a.c", ""}, {"top/system_dir/b.c", ""}, {"top/hidden_dir/c.c", ""}});
    const fs::path top = tree.root / "top";
    const std::pair<const char *, DWORD> marks[] = {
        {"system.c", FILE_ATTRIBUTE_SYSTEM},   {"hidden.c", FILE_ATTRIBUTE_HIDDEN},
        {"read_only.c", FILE_ATTRIBUTE_READONLY}, {"system_dir", FILE_ATTRIBUTE_SYSTEM},
        {"hidden_dir", FILE_ATTRIBUTE_HIDDEN}};
    std::string lost;
    for (const auto &[name, mark] : marks) {
        const fs::path path = top / name;
        SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | mark);
        if ((GetFileAttributesW(path.c_str()) & mark) != mark)
            lost.append(" ").append(name);
    }
    std::vector<collected> found = collect(tree, {"-r", "top/*.c"});
    // Read-only entries cannot be removed: the marks go before the tree does.
    for (const auto &[name, mark] : marks) {
        const fs::path path = top / name;
        SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) & ~mark);
    }
    if (!lost.empty())
        GTEST_SKIP() << "this file system keeps no mark of" << lost;
    std::vector<std::string> expected = {"top/sub/a.c"};
    for (const std::string &name : in_listing_order(top, {"plain.c", "system.c", "hidden.c", "read_only.c"}))
        expected.push_back("top/" + name);
    EXPECT_EQ(found, same(expected));
}
#else
// A tree with every kind of entry that must not be listed or entered: the
// collection completes, lists only regular files and enters no link.
TEST(add_file, recursion_enters_real_directories_only_and_lists_regular_files_only)
{
    temp_tree tree({{"top/real.c", ""}, {"top/.git/hidden_dir.c", ""}, {"elsewhere/linked.c", ""}});
    fs::path top = tree.root / "top";
    fs::create_directory_symlink("..", top / "parent_link");
    fs::create_directory_symlink(top, top / "loop");
    fs::create_directory_symlink(tree.root / "elsewhere", top / "dir_link");
    fs::create_symlink(top / "real.c", top / "file_link.c");
    fs::create_symlink(top / "gone.c", top / "dangling.c");
    ASSERT_TRUE(make_fifo(top / "pipe.c"));
    fs::create_directory(top / "folder.c");

    std::vector<std::string> expected;
    for (const std::string &name : in_listing_order(top, {"real.c", "file_link.c"}))
        expected.push_back("top/" + name);
    EXPECT_EQ(collect(tree, {"-r", "top/*"}), same(expected));
    EXPECT_EQ(collect(tree, {"top/pipe.c", "top/dangling.c", "top/folder.c", "top/loop"}),
              std::vector<collected>{});
    EXPECT_EQ(collect(tree, {"top/file_link.c"}), same({"top/file_link.c"}));
}

// On this host a backslash inside a found name is an ordinary character: the
// file opens as itself.
TEST(add_file, a_found_backslash_is_part_of_the_name)
{
    temp_tree tree(std::vector<fixture_file>{{"d/a\\b.c", ""}});
    EXPECT_EQ(collect(tree, {"-r", "*.c"}), same({"./d/a\\b.c"}));
}

TEST(add_file, the_marks_of_an_entry_decide_only_what_recursion_enters)
{
    GTEST_SKIP() << "hidden, system and read-only marks are Windows's; here a name that begins with a dot is "
                    "hidden, as the rows of the collection show";
}
#endif

// Names with spaces, quotes, percent signs, line feeds and high bytes are
// found and stored as they are; on Windows, whose names are UTF-16 and hold
// neither a double quote nor a line feed, the high bytes are UTF-8's.
#if defined(_WIN32)
const std::string odd = "sp ace 'q%s\xc3\xa9\xe2\x82\xac.c";
#else
const std::string odd = "sp ace 'q\"%s\n\xe9.c";
#endif

TEST(add_file, odd_names_are_stored_as_they_are)
{
    temp_tree tree(std::vector<fixture_file>{{odd, ""}});
    EXPECT_EQ(collect(tree, {"*.c"}), same({"./" + odd}));
    EXPECT_EQ(collect(tree, {odd}), same({"./" + odd}));
}

// A tree deeper than the system's path limit: the parts that can be named are
// found, the rest finds nothing, and nothing breaks.
TEST(add_file, paths_longer_than_the_system_allows_find_nothing)
{
    if (!runs_here(only_on::posix))
        GTEST_SKIP() << "the tree is made by changing into each level, which Windows allows a program that "
                        "does not declare itself long-path aware only up to 260 characters";
    temp_tree tree(std::vector<fixture_file>{{"top.c", ""}});
    const std::string level(200, 'd');
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    int depth = 0;
    for (; depth < 30; ++depth) {
        ASSERT_TRUE(fs::create_directory(level));
        fs::current_path(level);
        ASSERT_TRUE(std::ofstream("x.c").good());
    }
    fs::current_path(previous);

    std::vector<collected> found = collect(tree, {"-r", "*.c"});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "./top.c");
    EXPECT_LT(found.size(), static_cast<std::size_t>(depth) + 1);
    for (const collected &c : found)
        EXPECT_LT(c.name.size(), 4096u);
}

// Writes 600 files into TREE, at up to four levels of directories.
void write_many_directories(temp_tree &tree)
{
    for (int i = 0; i < 600; ++i) {
        std::string path;
        for (int level = 0, rest = i; level < 1 + i % 4; ++level, rest /= 3)
            path.append("d").append(std::to_string(rest % 3)).append(level % 2 == 0 ? "\\x/" : "/");
        tree.write(path.append(std::to_string(i)).append(i % 5 == 0 ? ".txt" : ".c"), "");
    }
    tree.write(".hidden/skipped.c", "");
}

// Directories listed side by side by several threads are joined in the order
// that one thread finds them in.
TEST(add_file, several_threads_collect_the_one_thread_list)
{
    temp_tree tree;
    write_many_directories(tree);
    std::vector<collected> alone = collect(tree, {"-r", "*.c", "*.txt"});
    ASSERT_EQ(alone.size(), 600u);
    for (unsigned threads : {2u, 4u, 16u})
        EXPECT_EQ(collect(tree, {"-r", "*.c", "*.txt"}, threads), alone) << threads << " threads";
}

// A thread of the pool that gets no memory, at its first allocation or
// later, hands its directory back, and the thread that searches lists it:
// the list is still the one-thread list, with nothing lost or twice.
TEST(add_file, a_thread_of_the_pool_short_of_memory_hands_its_directory_back)
{
    temp_tree tree;
    write_many_directories(tree);
    std::vector<collected> alone = collect(tree, {"-r", "*.c", "*.txt"});
    for (unsigned failures : {1u, 2u, 7u, 100000u}) {
        host_fail_allocations(failures, true);
        std::vector<collected> got = collect(tree, {"-r", "*.c", "*.txt"}, 4);
        host_fail_allocations(0, true);
        EXPECT_EQ(got, alone) << failures << " allocations failed";
    }
}

// The same when the memory runs out at a later allocation of the pool's
// threads, halfway through a listing too: at a directory's record or names,
// or a file's entry or name (with a capital, lowercased where names keep no
// case). The directory goes back whole and is listed again from its start,
// with nothing of the first listing left in it. Long names fill the blocks
// at every kind of piece; written with a backslash, the directory part keeps
// two spellings of every directory found.
TEST(add_file, a_thread_of_the_pool_short_of_memory_halfway_through_a_listing_hands_it_back_whole)
{
    temp_tree tree;
    const std::string long_name = "N" + std::string(149, 'n');
    for (const char *top : {"", "a/", "b/", "c/"}) {
        for (const char *sub : {"", "e/", "f/", "g/"}) {
            std::string directory = std::string("t/") + top + sub;
            for (int i = 0; i < 8; ++i) {
                tree.write(directory + long_name + std::to_string(i) + ".c", "");
                tree.write(directory + long_name + std::to_string(i) + "/x.c", "");
            }
        }
    }
    for (const char *specification : {"t/*.c", "t\\*.c"}) {
        std::vector<collected> alone = collect(tree, {"-r", specification});
        for (unsigned after = 0; after < 12; ++after) {
            host_fail_allocations(1, true, after);
            std::vector<collected> got = collect(tree, {"-r", specification}, 4);
            host_fail_allocations(0, true);
            EXPECT_EQ(got, alone) << specification << ", failing after " << after << " allocations";
        }
    }
}

// What a specification or a list's name that collected nothing says of
// itself, as its collection found it: the reason that the command line tells,
// with the base of the pattern that would count a directory's files.
struct nothing_case {
    const char *shows;
    const char *text;
    bool name;  // an item of a NUL list, not a word
    nothing_found_e why;
    std::size_t base_length = 0;
    bool missing_error = false;  // the error says only that nothing is there
};

TEST(add_file, says_why_a_specification_collected_nothing)
{
    temp_tree tree({{"a.c", ""}, {"sub/b.c", ""}});
    bool pipe = make_fifo(tree.root / "pipe.c");
    const bool backslash = host_backslash_separates();
    const nothing_case cases[] = {
        {"a_missing_name", "nothere.c", false, nothing_found_e::missing, 0, true},
        {"a_path_through_a_file", "a.c/x.c", false, nothing_found_e::missing, 0, true},
        {"a_pattern", "*.pas", false, nothing_found_e::pattern},
        {"a_pattern_below_a_directory", "sub/*.pas", false, nothing_found_e::pattern},
        {"a_directory", "sub", false, nothing_found_e::directory, 3},
        {"a_directory_with_trailing_separators", "sub/\\/", false, nothing_found_e::directory, 3},
        {"the_root", "/", false, nothing_found_e::directory, 0},
        {"a_listed_directory", "sub/", true, nothing_found_e::directory, 3},
        {"a_listed_backslash", "sub\\", true, backslash ? nothing_found_e::directory : nothing_found_e::missing,
         backslash ? 3u : 0u, !backslash},
        {"a_fifo", "pipe.c", false, pipe ? nothing_found_e::not_regular : nothing_found_e::missing, 0, !pipe},
        {"a_listed_name_at_the_root", "/nothere.c", true, nothing_found_e::missing, 0, true},
    };
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    file_list list;
    EXPECT_EQ(add_file(list, "a.c").count, 1u);
    EXPECT_EQ(add_name(list, "sub/b.c").count, 1u);
    for (const nothing_case &c : cases) {
        collected_t got = c.name ? add_name(list, c.text) : add_file(list, c.text);
        EXPECT_EQ(got.count, 0u) << c.shows;
        EXPECT_EQ(got.why, c.why) << c.shows;
        EXPECT_EQ(got.base_length, c.base_length) << c.shows;
        EXPECT_EQ(got.why == nothing_found_e::missing && host_error_is_missing(got.error), c.missing_error)
            << c.shows;
    }
    EXPECT_EQ(list.count, 2u);
    remove_all_files(list);
    fs::current_path(previous);
}

// Where a backslash separates, the directory part of a list's name ends at
// its last separator of either kind; the name is stored and opened as it is
// written.
TEST(add_name, ends_the_directory_part_at_the_last_separator_of_either_kind)
{
    if (!host_backslash_separates())
        GTEST_SKIP() << "a backslash separates only on Windows; here it is a byte of a name, as the rows of the "
                        "end-to-end tests show";
    temp_tree tree(std::vector<fixture_file>{{"a/b/x.c", ""}});
    const char *const written[] = {"a/b/x.c", "a/b\\x.c", "a\\b/x.c", "a\\b\\x.c"};
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    file_list list;
    for (const char *name : written)
        EXPECT_EQ(add_name(list, name).count, 1u) << name;
    fs::current_path(previous);
    std::vector<collected> names;
    std::string room;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next)
        names.push_back({entry->name, entry_path(*entry, room)});
    EXPECT_EQ(names, same({written[0], written[1], written[2], written[3]}));
    remove_all_files(list);
}

// Where names keep no case, the found part of a name with capitals is stored
// lowercased and opened as the system spelled it, through whatever the
// directory part was written as: a listing, a tree, a directory written with
// a backslash, a name given whole or as an item of a list, a drive alone.
TEST(add_file, a_found_name_with_capitals_is_stored_lowercased_and_opened_as_spelled)
{
    if (host_preserve_fncase())
        GTEST_SKIP() << "names keep their case here";
    temp_tree tree({{"Sub/AbC.C", ""}, {"Sub/low.c", ""}, {"top.c", ""}});
    EXPECT_EQ(collect(tree, {"Sub/*.c"}),
              (std::vector<collected>{{"Sub/abc.c", "Sub/AbC.C"}, {"Sub/low.c", "Sub/low.c"}}));
    EXPECT_EQ(collect(tree, {"Sub\\A*.c"}), (std::vector<collected>{{"Sub\\abc.c", "Sub/AbC.C"}}));
    EXPECT_EQ(collect(tree, {"-r", "A*.c"}), (std::vector<collected>{{"./Sub/abc.c", "./Sub/AbC.C"}}));
    EXPECT_EQ(collect(tree, {"Sub/AbC.C"}), (std::vector<collected>{{"Sub/abc.c", "Sub/AbC.C"}}));
    // A drive without a separator names its current directory, the tree here.
    const std::string drive = fs::absolute(tree.root).string().substr(0, 2);
    EXPECT_EQ(collect(tree, {drive + "*.c"}), same({drive + "top.c"}));
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    file_list list;
    for (const char *name : {"Sub\\AbC.C", "Sub/AbC.C", "top.c"})
        EXPECT_EQ(add_name(list, name).count, 1u) << name;
    EXPECT_EQ(add_name(list, (drive + "top.c").c_str()).count, 1u);
    fs::current_path(previous);
    std::vector<collected> names;
    std::string room;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next)
        names.push_back({entry->name, entry_path(*entry, room)});
    EXPECT_EQ(names, (std::vector<collected>{{"Sub\\abc.c", "Sub\\AbC.C"}, {"Sub/abc.c", "Sub/AbC.C"},
                                             {"./top.c", "./top.c"}, {drive + "top.c", drive + "top.c"}}));
    remove_all_files(list);
}

// Each specification tells what it added itself, however long the list
// already is.
TEST(add_file, counts_only_what_the_specification_added)
{
    temp_tree tree({{"a.c", ""}, {"b.c", ""}, {"sub/c.c", ""}});
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    file_list list;
    EXPECT_EQ(add_file(list, "*.c").count, 2u);
    EXPECT_EQ(add_file(list, "a.c").count, 1u);
    EXPECT_EQ(add_file(list, "sub/*.c").count, 1u);
    EXPECT_EQ(add_name(list, "b.c").count, 1u);
    EXPECT_EQ(add_file(list, "*.pas").count, 0u);
    EXPECT_EQ(list.count, 5u);
    remove_all_files(list);
    fs::current_path(previous);
}

// A directory that could not be listed is named as its stored name spells
// it, without its last separator, a slash or a backslash; the root alone and
// a drive alone keep what they are. No error, or one that says only that
// nothing is there, tells nothing and leaves the list complete.
TEST(report_listing_failure, names_the_directory_without_its_last_separator)
{
    struct failure_case {
        const char *stored;
        int error;
        const char *told;  // the name in the notice; null for none
    };
    const failure_case cases[] = {
        {"./", host_changed, "."},
        {"a/", host_changed, "a"},
        {"ab/", host_changed, "ab"},
        {"src\\", host_changed, "src"},
        {"a/b\\", host_changed, "a/b"},
        {"d\\e/", host_changed, "d\\e"},
        {"/", host_changed, "/"},
        {"\\", host_changed, "\\"},
        {"c:", host_changed, "c:"},
        {"a/", 0, nullptr},
    };
    for (const failure_case &c : cases) {
        const directory_part directory{c.stored, c.stored, std::strlen(c.stored), true, nullptr};
        file_list list;
        testing::internal::CaptureStderr();
        report_listing_failure(list, directory, c.error);
        std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, c.told == nullptr ? "" : std::string("brevimar: ") + c.told + ": " + host_error_text(c.error) + "\n")
            << c.stored;
        EXPECT_EQ(list.incomplete, c.told != nullptr) << c.stored;
    }
}

// Runs CHECK on a thread of the pool (WORKER above 0), and waits until it has
// run: the calling thread waits without taking tasks itself.
void on_a_pool_thread(void (*check)())
{
    struct job {
        void (*check)();
        std::uint8_t done = 0;
        host_task task{};
    } one{check};
    one.task = {[](void *context, unsigned worker) {
                    auto &j = *static_cast<job *>(context);
                    EXPECT_NE(worker, 0u);
                    j.check();
                    std::atomic_ref<std::uint8_t>(j.done).store(1);
                    host_wake_all(j.done);
                },
                &one, nullptr};
    use_workers(2);
    host_submit(one.task);
    host_wait_while(one.done, 0);
    use_workers(0);
}

// The tests' failures of memory fall where they are asked to: after the
// allocations that they let through, and only on the pool's threads where
// asked so.
TEST(host_fail_allocations, fails_only_after_the_allocations_it_lets_through)
{
    on_a_pool_thread([] {
        host_fail_allocations(2, true, 3);
        std::vector<void *> got;
        for (int i = 0; i < 6; ++i)
            got.push_back(host_allocate(8));
        host_fail_allocations(0, true);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)] == nullptr, i == 3 || i == 4) << i;
        for (void *memory : got)
            host_release(memory);
    });
}

// On a thread of the pool that cannot have the memory, carving gives null
// and leaves the chain as it was, and so does joining; an entry is then not
// appended, whether its own record or its name could not be had, and the list
// stays as it was.
TEST(carve, gives_null_on_a_thread_of_the_pool_short_of_memory)
{
    on_a_pool_thread([] {
        file_block *chain = nullptr;
        host_fail_allocations(1, true);
        EXPECT_EQ(carve(chain, 8), nullptr);
        EXPECT_EQ(chain, nullptr);
        host_fail_allocations(1, true);
        EXPECT_EQ(joined(chain, "d/", 2, "x.c", 3), nullptr);
        EXPECT_EQ(chain, nullptr);

        const directory_part directory{"./", "./", 2, true, nullptr};
        find_t record;
        record.name = "x.c";
        file_list list;
        host_fail_allocations(1, true);
        EXPECT_FALSE(append_entry(list, chain, directory, record));
        EXPECT_EQ(chain, nullptr);
        // A block with room for the entry alone: its name needs another,
        // lowercased or not where names keep no case.
        alignas(16) static unsigned char storage[sizeof(file_block) + 256];
        const std::size_t entry_room = (sizeof(file_entry) + carve_alignment - 1) / carve_alignment * carve_alignment;
        for (const char *name : {"x.c", "X.c"}) {
            record.name = name;
            chain = new (storage) file_block{nullptr, entry_room, 0};
            host_fail_allocations(1, true);
            EXPECT_FALSE(append_entry(list, chain, directory, record)) << name;
            host_fail_allocations(0, true);
            EXPECT_EQ(chain, reinterpret_cast<file_block *>(storage)) << name;
        }
        record.name = "x.c";
        EXPECT_EQ(list.count, 0u);
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.tail, nullptr);

        // With memory again, the entry is appended in a block of its own.
        chain = nullptr;
        ASSERT_TRUE(append_entry(list, chain, directory, record));
        EXPECT_EQ(list.count, 1u);
        ASSERT_NE(list.head, nullptr);
        EXPECT_EQ(std::string(list.head->name), "./x.c");
        list.blocks = chain;
        remove_all_files(list);
    });
}

TEST(remove_all_files, leaves_an_empty_list_untouched)
{
    file_list list;
    remove_all_files(list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
}

// The blocks that entries are carved from: every piece aligned for what is
// stored in it, inside the storage of the newest block, apart from every
// other piece, and a piece larger than any block in a block that holds it.
TEST(carve, gives_aligned_pieces_apart_inside_their_blocks)
{
    struct piece {
        std::uintptr_t start, end;
    };
    std::vector<piece> pieces;
    file_block *chain = nullptr;
    for (std::size_t bytes : {1u, 3u, 8u, 9u, 24u, 100u, 5000u, 7u, 100001u, 2u}) {
        for (int i = 0; i < 50; ++i) {
            auto at = reinterpret_cast<std::uintptr_t>(carve(chain, bytes));
            ASSERT_NE(chain, nullptr);
            EXPECT_EQ(at % carve_alignment, 0u) << bytes;
            auto storage = reinterpret_cast<std::uintptr_t>(chain);
            EXPECT_GE(at, storage + sizeof(file_block)) << bytes;
            EXPECT_LE(at + bytes, storage + sizeof(file_block) + carve_alignment + chain->size) << bytes;
            std::memset(reinterpret_cast<void *>(at), 'x', bytes);
            pieces.push_back({at, at + bytes});
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const piece &a, const piece &b) { return a.start < b.start; });
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_LE(pieces[i - 1].end, pieces[i].start);
    file_list list;
    list.blocks = chain;
    remove_all_files(list);
    EXPECT_EQ(list.blocks, nullptr);
}

// Adopted blocks go behind the newest block of the chain, which stays the
// one carved from next; a chain without blocks takes them whole.
TEST(adopt_blocks, puts_the_blocks_behind_the_newest)
{
    file_block older{nullptr, 0, 0}, newest{&older, 0, 0}, more_last{nullptr, 0, 0}, more{&more_last, 0, 0};
    file_block *chain = &newest;
    adopt_blocks(chain, &more);
    EXPECT_EQ(chain, &newest);
    EXPECT_EQ(newest.next, &more);
    EXPECT_EQ(more.next, &more_last);
    EXPECT_EQ(more_last.next, &older);
    EXPECT_EQ(older.next, nullptr);

    file_block *empty = nullptr;
    file_block alone{nullptr, 0, 0};
    adopt_blocks(empty, &alone);
    EXPECT_EQ(empty, &alone);
    EXPECT_EQ(alone.next, nullptr);

    adopt_blocks(chain, nullptr);
    EXPECT_EQ(chain, &newest);
    EXPECT_EQ(newest.next, &more);
}

// Where names keep no case, a found name with a capital is stored lowercased
// and its spelling follows the stored name's end; one without capitals is
// stored once. The entries are carved from a block whose storage is not
// zeros, so that a byte left unwritten shows, one after another, so that a
// name that takes more than it was given is overwritten by the next entry.
TEST(append_entry, stores_a_name_with_capitals_lowercased_and_as_spelled)
{
    if (host_preserve_fncase())
        GTEST_SKIP() << "names keep their case here";
    struct name_case {
        const char *found;
        const char *stored;
        bool lowercased;
    };
    const name_case cases[] = {
        {"AbC", "abc", true}, {"A", "a", true},         {"Z", "z", true},       {"x.AZ", "x.az", true},
        {"@[`{", "@[`{", false}, {"abc", "abc", false}, {"AbCdEfGhIj", "abcdefghij", true},
    };
    alignas(16) static unsigned char storage[8192];
    std::memset(storage, 'q', sizeof storage);
    file_block *chain = new (storage) file_block{nullptr, sizeof storage - 256, 0};
    const directory_part directory{"./", "./", 2, true, nullptr};
    file_list list;
    for (const name_case &c : cases) {
        find_t record;
        record.name = c.found;
        ASSERT_TRUE(append_entry(list, chain, directory, record)) << c.found;
    }
    ASSERT_EQ(chain, reinterpret_cast<file_block *>(storage));
    ASSERT_EQ(list.count, std::size(cases));
    const file_entry *entry = list.head;
    for (const name_case &c : cases) {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->name), std::string("./") + c.stored) << c.found;
        EXPECT_EQ(entry->lowercased, c.lowercased) << c.found;
        if (entry->lowercased) {
            EXPECT_EQ(std::string(entry->name + std::strlen(entry->name) + 1), c.found);
        }
        entry = entry->next;
    }
    EXPECT_EQ(entry, nullptr);
}

}  // namespace
