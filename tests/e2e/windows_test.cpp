// What brevimar.exe does on Windows beyond the POSIX host: matching without
// regard to case, the real attribute bits, found names lowercased unless
// FNCASE says otherwise, short names with LFN=n, drive prefixes, backslash
// paths, patterns that no shell expanded, UTF-16 response files, names
// beyond any code page, device names never read, and links never entered.
// Each row compares the entry lines of a run with -v, standard error and the
// status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "harness.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A file whose name the system takes for a device, made and removed through
// a path that the system takes literally ("\\?\"), which the C++ library's
// removal of the tree does not use. (con is not made: wine opens the console
// for it even so.)
struct device_named_file {
    device_named_file(const temp_tree &tree, const char *name)
        : literal(L"\\\\?\\" + (tree.root / name).wstring())
    {
        HANDLE file = CreateFileW(literal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written;
        WriteFile(file, "int d;\n", 7, &written, nullptr);
        CloseHandle(file);
    }
    ~device_named_file()
    {
        DeleteFileW(literal.c_str());
    }
    std::wstring literal;
};

// The tree of every row.
void fill(const temp_tree &tree)
{
    for (const char *name : {"Foo.C", "sub/x.c", "sub/Deep/y.c", "LongFileName.c", "hid.c", "sys.c",
                             "hidden_dir/h.c", "system_dir/s.c", "\xcf\x80\xe2\x82\xac\xe6\x97\xa5.c"})
        tree.write(name, "int x;\n");
    SetFileAttributesW((tree.root / "hid.c").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((tree.root / "sys.c").wstring().c_str(), FILE_ATTRIBUTE_SYSTEM);
    SetFileAttributesW((tree.root / "hidden_dir").wstring().c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((tree.root / "system_dir").wstring().c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
    std::string list = "\xff\xfe"s;
    for (char c : "Foo.C\r\nsub/x.c\r\n"s)
        list.append({c, '\0'});
    tree.write("list16", list);
}

// The short name that the system made for NAME in the tree, in UTF-8, as
// the directory's listing gives it (the search that brevimar makes). Not
// GetShortPathNameW: it looks the path up again through the short name of
// every folder above, and under wine, whose short names are a hash, the
// tree's own short name can stand for another test's tree in the temporary
// folder as well.
std::string short_name(const temp_tree &tree, const char *name)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((tree.root / name).wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        harness_call_failed("FindFirstFileW of " + (tree.root / name).string());
    FindClose(search);
    return fs::path(found.cAlternateFileName[0] != L'\0' ? found.cAlternateFileName : found.cFileName).string();
}

struct windows_case {
    const char *shows;
    std::string command_line;  // after the program's name, as a user types it
    std::vector<std::string> environment;
    std::string entries;  // the lines that -v prints for the entries; {short} is LongFileName.c's short name
    std::string err = "";
    int status = 0;
};

void PrintTo(const windows_case &c, std::ostream *out)
{
    *out << c.shows;
}

std::string lowercase(std::string text)
{
    for (char &c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
}

// The text of the entry lines in OUT, between the line that counts them and
// the row of hyphens.
std::string entry_lines(const std::string &out)
{
    std::size_t from = out.find("...\n");
    std::size_t to = out.find("-------------------------\n");
    return from == std::string::npos || to == std::string::npos ? out : out.substr(from + 4, to - from - 4);
}

class windows : public testing::TestWithParam<windows_case> {};

TEST_P(windows, rows)
{
    temp_tree tree;
    fill(tree);
    device_named_file device(tree, "nul.c");
    const windows_case &c = GetParam();
    std::string entries = c.entries;
    for (std::size_t at; (at = entries.find("{short}")) != std::string::npos;)
        entries.replace(at, 7, short_name(tree, "LongFileName.c"));
    for (std::size_t at; (at = entries.find("{short_lowercased}")) != std::string::npos;)
        entries.replace(at, 18, lowercase(short_name(tree, "LongFileName.c")));
    for (std::size_t at; (at = entries.find("{drive}")) != std::string::npos;)
        entries.replace(at, 7, tree.root.root_name().string());
    std::string command_line = c.command_line;
    for (std::size_t at; (at = command_line.find("{drive}")) != std::string::npos;)
        command_line.replace(at, 7, tree.root.root_name().string());
    for (std::size_t at; (at = command_line.find("{short}")) != std::string::npos;)
        command_line.replace(at, 7, short_name(tree, "LongFileName.c"));
    run_options options;
    options.command_line = "-v " + command_line;
    options.environment = c.environment;
    run_result result = run_brevimar(tree.root, {}, options);
    EXPECT_EQ(entry_lines(mask_elapsed(result.out)), entries) << result.out;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

const std::string pi_euro_sun = "\xcf\x80\xe2\x82\xac\xe6\x97\xa5.c";

INSTANTIATE_TEST_SUITE_P(
    host, windows,
    testing::Values(
        // The file named nul.c is the system's null device by its name: it is
        // not listed.
        windows_case{"matching_ignores_case", "*.C FOO.c", {},
                     "./foo.c ... OK\n./hid.c ... OK\n./longfilename.c ... OK\n./sys.c ... OK\n./" + pi_euro_sun +
                         " ... OK\n./foo.c ... OK\n"},
        windows_case{"hidden_and_system_files_are_listed_and_their_directories_not_entered", "-r *.c", {},
                     "./sub/Deep/y.c ... OK\n./sub/x.c ... OK\n./foo.c ... OK\n./hid.c ... OK\n"
                     "./longfilename.c ... OK\n./sys.c ... OK\n./" + pi_euro_sun + " ... OK\n"},
        windows_case{"fncase_keeps_the_case_found", "foo.c sub\\X.C", {"FNCASE=y"},
                     "./Foo.C ... OK\nsub\\x.c ... OK\n"},
        windows_case{"fncase_must_begin_with_y", "foo.c", {"FNCASE=ja"}, "./foo.c ... OK\n"},
        windows_case{"lfn_n_gives_short_names", "Long*.c", {"LFN=n"}, "./{short_lowercased} ... OK\n"},
        // A name that is a short name already has none of its own.
        windows_case{"lfn_n_keeps_a_name_without_a_short_one", "sub/*.c sub/x.c", {"LFN=n"},
                     "sub/x.c ... OK\nsub/x.c ... OK\n"},
        // Values longer than the first read of a variable holds.
        windows_case{"a_long_lfn_that_begins_with_n", "Long*.c", {"LFN=n" + std::string(70, 'o')},
                     "./{short_lowercased} ... OK\n"},
        windows_case{"a_long_fncase_that_begins_with_y", "foo.c", {"FNCASE=y" + std::string(70, 'e')},
                     "./Foo.C ... OK\n"},
        // A name is looked up by itself only where what is shown is the name
        // as written: a short name given shows the long one, as a search
        // gives it, and so does a name with a trailing dot, which the system
        // drops.
        windows_case{"a_short_name_given_shows_the_long_one", "{short}", {}, "./longfilename.c ... OK\n"},
        windows_case{"a_trailing_dot_is_dropped_as_the_system_drops_it", "foo.c.", {}, "./foo.c ... OK\n"},
        windows_case{"a_name_given_in_another_case_with_fncase", "FOO.c", {"FNCASE=y"}, "./Foo.C ... OK\n"},
        windows_case{"lfn_n_with_fncase_keeps_them_in_upper_case", "Long*.c", {"LFN=N", "FNCASE=Y"},
                     "./{short} ... OK\n"},
        windows_case{"a_drive_prefix_is_the_directory_part", "{drive}f*.c", {}, "{drive}foo.c ... OK\n"},
        windows_case{"a_drive_prefix_with_recursion", "-r {drive}*.c", {},
                     "{drive}sub/Deep/y.c ... OK\n{drive}sub/x.c ... OK\n{drive}foo.c ... OK\n{drive}hid.c ... OK\n"
                     "{drive}longfilename.c ... OK\n{drive}sys.c ... OK\n{drive}" + pi_euro_sun + " ... OK\n"},
        windows_case{"backslash_paths", "sub\\x.c -r sub\\*.c", {},
                     "sub\\x.c ... OK\nsub\\Deep/y.c ... OK\nsub\\x.c ... OK\n"},
        windows_case{"a_pattern_unquoted_recurses_as_quoted", "-r sub/*.c \"sub/*.c\"", {},
                     "sub/Deep/y.c ... OK\nsub/x.c ... OK\nsub/Deep/y.c ... OK\nsub/x.c ... OK\n"},
        windows_case{"a_utf16_response_file", "@list16", {}, "./foo.c ... OK\nsub/x.c ... OK\n"},
        windows_case{"a_name_beyond_the_code_page", pi_euro_sun, {}, "./" + pi_euro_sun + " ... OK\n"},
        windows_case{"device_names_are_never_read", "con nul.c foo.c", {}, "./foo.c ... OK\n",
                     "brevimar: con is not a regular file\nbrevimar: nul.c is not a regular file\n", 2}),
    [](const testing::TestParamInfo<windows_case> &info) { return std::string(info.param.shows); });

// A directory junction or a symbolic link to a directory is never entered,
// so that a link cannot make the recursion endless; a link to a file is
// listed.
TEST(windows_links, are_not_entered)
{
    temp_tree tree(std::vector<fixture_file>{{"real/x.c", "int x;\n"}});
    std::wstring link = (tree.root / "link").wstring(), target = (tree.root / "real").wstring();
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system made no symbolic link (wine's CreateSymbolicLinkW says it did, and did not)";
    run_options options;
    options.command_line = "-v -r *.c";
    run_result result = run_brevimar(tree.root, {}, options);
    EXPECT_EQ(entry_lines(mask_elapsed(result.out)), "./real/x.c ... OK\n");
}

} // namespace
