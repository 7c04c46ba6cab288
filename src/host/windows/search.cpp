// The directory search on Windows, in the DOS manner that the system still
// keeps: the last component of a path goes to FindFirstFileExW unchanged, so
// matching is the system's (without regard to case, short names included),
// and every entry carries its real attribute bits. Where it knowingly differs
// from the DOS runtime:
// - A directory that is a reparse point (a junction, a symbolic link, a
//   mount point) is never given as a directory, so a link cannot make the
//   recursion endless; a file that is a symbolic link is given when its
//   target is a disk file.
// - Only what can be opened as a disk file is given as a file: a name that
//   the system takes for a device (con, nul.c, com1.pas) is passed over, so
//   that no device is ever opened or read.
// - A search whose mask holds the directory bit gives real directories, and
//   files only when the mask asks for files too. A tree search lists a
//   directory's subdirectories and then the files that its pattern matches,
//   in two listings, so that the system matches the files; for "*" one
//   listing serves both.

#include <cstring>
#include <string>

#include "host/filesystem.h"
#include "host/memory.h"
#include "host/pool.h"
#include "host/wildcard_walk.h"
#include "host/windows/internal.h"

using namespace host_internal;

namespace {

constexpr unsigned file_attributes = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;
constexpr unsigned dos_attributes = file_attributes | attribute_directory;
constexpr unsigned excluding_attributes = attribute_hidden | attribute_system | attribute_directory;

// Which entries one listing gives.
enum class pass_e { both, directories, files };

// The listing of a search record, kept with the record for its next search.
struct listing_state {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data;
    bool fetched = false;              // DATA holds an entry not yet looked at
    pass_e pass = pass_e::both;
    std::wstring path;                 // the path being searched, as the system is asked
    std::size_t directory_length = 0;  // the units of PATH before its last component
    std::string name;                  // the entry found last, in UTF-8
};

listing_state *listing_of(const find_t &record)
{
    return static_cast<listing_state *>(record.listing);
}

// Ends the search of RECORD; its listing stays for its next search.
void end_search(find_t &record)
{
    if (listing_state *listing = listing_of(record); listing != nullptr && listing->handle != INVALID_HANDLE_VALUE) {
        FindClose(listing->handle);
        listing->handle = INVALID_HANDLE_VALUE;
    }
    record.listing_open = false;
    record.name = nullptr;
}

// The text behind the last separator of PATH, or behind its drive.
const char *last_component(const char *path)
{
    const char *component = path + host_drive_prefix_length(path);
    for (const char *p = component; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            component = p + 1;
    }
    return component;
}

void start_search(const char *path, find_t &record, unsigned mask)
{
    end_search(record);
    record.mask = mask;
    record.file_pattern = nullptr;
    record.pattern = last_component(path);
    set_last_error(0);
}

// The record's listing, made at its first search; null on a thread of the
// pool that cannot have the memory.
listing_state *listing_for(find_t &record)
{
    return allocate_once<listing_state>(record.listing);
}

// Sets the listing's path to DIRECTORY_LENGTH bytes of PATH followed by
// PATTERN, for the system.
void set_path(listing_state &listing, const char *path, std::size_t directory_length, const char *pattern)
{
    listing.path.clear();
    append_wide(listing.path, path, directory_length);
    listing.directory_length = listing.path.size();
    append_wide(listing.path, pattern, std::char_traits<char>::length(pattern));
    for (wchar_t &c : listing.path) {
        if (c == L'/')
            c = L'\\';
    }
}

// Lists the listing's path; false when nothing came, with the reason noted.
bool open_listing(listing_state &listing, pass_e pass, DWORD flags)
{
    FINDEX_INFO_LEVELS level = short_names_wanted() ? FindExInfoStandard : FindExInfoBasic;
    FINDEX_SEARCH_OPS operation = pass == pass_e::directories ? FindExSearchLimitToDirectories
                                                               : FindExSearchNameMatch;
    listing.pass = pass;
    listing.handle = FindFirstFileExW(listing.path.c_str(), level, &listing.data, operation, nullptr, flags);
    if (listing.handle == INVALID_HANDLE_VALUE) {
        set_last_system_error();
        return false;
    }
    listing.fetched = true;
    return true;
}

// The same for a pattern, which may rightly match nothing in a directory that
// is there: that is no failure to tell.
bool open_pattern_listing(listing_state &listing, pass_e pass)
{
    if (open_listing(listing, pass, FIND_FIRST_EX_LARGE_FETCH))
        return true;
    if (host_last_error() == ERROR_FILE_NOT_FOUND || host_last_error() == ERROR_NO_MORE_FILES)
        set_last_error(0);
    return false;
}

// Whether the target of the symbolic link NAME, in the listed directory, is a
// disk file.
bool link_leads_to_disk_file(const listing_state &listing, const wchar_t *name)
{
    std::wstring path = listing.path.substr(0, listing.directory_length) + name;
    HANDLE target = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    std::uint64_t size;
    bool disk_file = is_disk_file(target, size);
    CloseHandle(target);
    return disk_file;
}

// Whether the entry in the listing's data is one that RECORD's mask and the
// listing's pass ask for; its name and attributes go into RECORD.
bool take_entry(find_t &record, listing_state &listing)
{
    const WIN32_FIND_DATAW &data = listing.data;
    unsigned attributes = data.dwFileAttributes & dos_attributes;
    bool reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & excluding_attributes & ~record.mask) != 0)
        return false;
    if ((attributes & attribute_directory) != 0) {
        if (listing.pass == pass_e::files || reparse_point)
            return false;
    } else {
        if (listing.pass == pass_e::directories || (record.mask & file_attributes) == 0)
            return false;
        if (is_device_name(data.cFileName) || (reparse_point && !link_leads_to_disk_file(listing, data.cFileName)))
            return false;
    }
    const wchar_t *name = short_names_wanted() && data.cAlternateFileName[0] != L'\0' ? data.cAlternateFileName
                                                                                        : data.cFileName;
    listing.name.clear();
    append_utf8(listing.name, name, std::char_traits<wchar_t>::length(name));
    record.name = listing.name.c_str();
    record.attributes = attributes;
    return true;
}

bool has_system_wildcards(const char *text)
{
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '*' || *p == '?' || *p == '<' || *p == '>' || *p == '"')
            return true;
    }
    return false;
}

// Whether the entry that the name PATTERN finds is shown as PATTERN itself:
// where found names are lowercased anyway and long names are shown, unless
// the system may read the name otherwise than it is written (a short name's
// "~", a trailing dot or space that it drops, a stream after ":").
bool shown_as_written(const char *pattern)
{
    if (host_preserve_fncase() || short_names_wanted() || std::strpbrk(pattern, "~:") != nullptr)
        return false;
    char last = pattern[std::strlen(pattern) - 1];
    return last != '.' && last != ' ';
}

// Looks up the listing's path by itself, without a search of its folder,
// into the listing's data as a search would give it; false with the reason
// noted.
bool look_up_alone(listing_state &listing)
{
    std::size_t name_length = listing.path.size() - listing.directory_length;
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (name_length >= MAX_PATH || !GetFileAttributesExW(listing.path.c_str(), GetFileExInfoStandard, &found)) {
        set_last_system_error();
        return false;
    }
    listing.pass = pass_e::both;
    listing.data = WIN32_FIND_DATAW{};
    listing.data.dwFileAttributes = found.dwFileAttributes;
    listing.path.copy(listing.data.cFileName, name_length, listing.directory_length);
    return true;
}

// A name without wildcards is one lookup of the system's: of the name by
// itself where the entry is shown as the name is written, so that a list of
// thousands of names costs one call each, and otherwise a search for the one
// name, which gives the entry's name as the directory keeps it. Windows names
// hold no "*" or "?", so a name with one names nothing, and so does an empty
// one (a path that ends in a separator).
int find_literal(const char *path, find_t &record)
{
    if (*record.pattern == '\0')
        return 1;
    if (has_system_wildcards(record.pattern)) {
        set_last_error(ERROR_INVALID_NAME);
        return 1;
    }
    listing_state *listing = listing_for(record);
    if (listing == nullptr)
        return 1;
    set_path(*listing, path, static_cast<std::size_t>(record.pattern - path), record.pattern);
    if (is_device_name(listing->path.c_str()))
        return 1;
    if (shown_as_written(record.pattern)) {
        if (!look_up_alone(*listing))
            return 1;
    } else {
        if (!open_listing(*listing, pass_e::both, 0))
            return 1;
        FindClose(listing->handle);
        listing->handle = INVALID_HANDLE_VALUE;
    }
    return take_entry(record, *listing) ? 0 : 1;
}

int open_search(find_t &record, const char *path, const char *pattern, pass_e pass)
{
    listing_state *listing = listing_for(record);
    if (listing == nullptr)
        return 1;
    set_path(*listing, path, static_cast<std::size_t>(record.pattern - path), pattern);
    record.listing_open = open_pattern_listing(*listing, pass);
    return host_findnext(record);
}

} // namespace

namespace {

// The first character of the environment variable NAME, or 0 when it is not
// set or empty.
wchar_t first_character_of_variable(const wchar_t *name)
{
    std::wstring value(64, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        value.resize(length);
        length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    }
    return length > 0 && length < value.size() ? value[0] : L'\0';
}

} // namespace

// Both are read once, at the first search: nothing in the run sets them.
bool host_internal::short_names_wanted()
{
    static const bool wanted = [] {
        wchar_t first = first_character_of_variable(L"LFN");
        return first == L'n' || first == L'N';
    }();
    return wanted;
}

find_t::~find_t()
{
    end_search(*this);
    if (listing_state *listing = listing_of(*this)) {
        listing->~listing_state();
        host_release(listing);
    }
}

int host_findfirst(const char *path, find_t &record, unsigned mask)
{
    start_search(path, record, mask);
    if (!has_system_wildcards(record.pattern))
        return find_literal(path, record);
    return open_search(record, path, record.pattern, pass_e::both);
}

int host_findtree(const char *directory, const char *pattern, find_t &record)
{
    start_search(directory, record, attribute_directory | file_attributes);
    bool everything = pattern[0] == '*' && pattern[1] == '\0';
    // Other than all, the files are listed after the directories, by the
    // pattern.
    record.file_pattern = everything ? nullptr : pattern;
    return open_search(record, directory, record.pattern, everything ? pass_e::both : pass_e::directories);
}

int host_findname(const char *path, find_t &record, unsigned mask)
{
    start_search(path, record, mask);
    return find_literal(path, record);
}

int host_findnext(find_t &record)
{
    listing_state *listing = listing_of(record);
    while (record.listing_open) {
        if (!listing->fetched && !FindNextFileW(listing->handle, &listing->data)) {
            DWORD error = GetLastError();
            FindClose(listing->handle);
            listing->handle = INVALID_HANDLE_VALUE;
            record.listing_open = false;
            if (error != ERROR_NO_MORE_FILES) {
                set_last_error(static_cast<int>(error));
                break;
            }
            if (listing->pass != pass_e::directories || record.file_pattern == nullptr)
                break;
            // The directories are done; the files that the pattern matches follow.
            listing->path.resize(listing->directory_length);
            append_wide(listing->path, record.file_pattern, std::char_traits<char>::length(record.file_pattern));
            record.listing_open = open_pattern_listing(*listing, pass_e::files);
            continue;
        }
        listing->fetched = false;
        if (take_entry(record, *listing))
            return 0;
    }
    record.name = nullptr;
    return 1;
}

namespace {

// TEXT in UTF-16 upper case, as the system folds case for the names of files
// (its own table, the same in every locale).
std::wstring folded(const char *text)
{
    std::wstring wide = wide_of(text);
    std::wstring upper(wide.size(), L'\0');
    int length = static_cast<int>(wide.size());
    if (length > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                                    length, nullptr, nullptr, 0) != length)
        return wide;
    return upper;
}

} // namespace

// As the search matches a pattern: without regard to case, "*" any run of
// characters and "?" one, and a pattern that ends in ".*" matches the names
// without an extension too ("*.*" every name, "readme.*" readme). The search's
// rules for a "?" before a dot or at the end and for a pattern that ends in a
// dot, which differ between Windows versions and wine, are not followed; nor
// are short names matched, unless LFN has the search give them.
bool host_name_matches(const char *pattern, const char *name)
{
    std::wstring wide_pattern = folded(pattern);
    std::wstring wide_name = folded(name);
    if (wildcard_walk(wide_pattern.c_str(), wide_name.c_str()))
        return true;
    if (!wide_pattern.ends_with(L".*"))
        return false;
    wide_pattern.resize(wide_pattern.size() - 2);
    return wildcard_walk(wide_pattern.c_str(), wide_name.c_str());
}

bool host_preserve_fncase()
{
    static const bool preserve = [] {
        wchar_t first = first_character_of_variable(L"FNCASE");
        return first == L'y' || first == L'Y';
    }();
    return preserve;
}

bool host_backslash_separates()
{
    return true;
}

std::size_t host_drive_prefix_length(const char *specification)
{
    char letter = specification[0];
    bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    return is_letter && specification[1] == ':' ? 2 : 0;
}
