// The command line and response files on Windows. The system hands the
// program one line of wide characters, split here as the Microsoft C runtime
// splits it, and no shell has expanded a wildcard in it. A response file is
// known by its volume's serial number and its file index; its text is
// UTF-16LE when it begins with that byte order mark (what PowerShell 5 writes
// with ">"), and UTF-8 otherwise, a UTF-8 mark skipped.

#include "host/response_files.h"
#include "host/seams.h"
#include "host/windows/internal.h"

using namespace host_internal;

namespace {

const wchar_t *line_for_tests = nullptr;

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The program's name: up to the next quote when it begins with one, else up
// to the first blank; backslashes are nothing special in it.
const wchar_t *skip_program_name(const wchar_t *line)
{
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"'; ++line) {
        }
        return *line == L'"' ? line + 1 : line;
    }
    while (*line != L'\0' && !is_blank(*line))
        ++line;
    return line;
}

// One argument from AT, which moves behind it. Blanks outside quotes end it;
// 2n backslashes before a quote give n backslashes and a quote that groups,
// 2n+1 give n backslashes and a literal quote, and backslashes before
// anything else are themselves. Inside quotes, two quotes give one literal
// quote, as today's runtime has it.
std::wstring next_argument(const wchar_t *&at)
{
    std::wstring argument;
    bool quoted = false;
    while (*at != L'\0' && (quoted || !is_blank(*at))) {
        std::size_t backslashes = 0;
        while (*at == L'\\') {
            ++backslashes;
            ++at;
        }
        if (*at != L'"') {
            argument.append(backslashes, L'\\');
            if (*at != L'\0' && (quoted || !is_blank(*at)))
                argument += *at++;
            continue;
        }
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
            argument += L'"';
        } else if (quoted && at[1] == L'"') {
            argument += L'"';
            ++at;
        } else {
            quoted = !quoted;
        }
        ++at;
    }
    return argument;
}

std::string utf8_of(const std::wstring &wide)
{
    std::string text;
    append_utf8(text, wide.data(), wide.size());
    return text;
}

// TEXT, read as UTF-16LE after its byte order mark, in UTF-8; an odd last
// byte is dropped.
std::string utf8_of_utf16le(const std::string &text)
{
    std::wstring wide;
    wide.reserve(text.size() / 2);
    for (std::size_t at = 2; at + 1 < text.size(); at += 2)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(text[at]) |
                                     static_cast<unsigned char>(text[at + 1]) << 8);
    return utf8_of(wide);
}

} // namespace

std::vector<std::string> host_command_line_arguments(int, char **)
{
    std::vector<std::string> arguments;
    const wchar_t *at = skip_program_name(line_for_tests != nullptr ? line_for_tests : GetCommandLineW());
    for (;;) {
        while (is_blank(*at))
            ++at;
        if (*at == L'\0')
            return arguments;
        arguments.push_back(utf8_of(next_argument(at)));
    }
}

void host_set_command_line(const wchar_t *line)
{
    line_for_tests = line;
}

// The attributes of a reparse point are its own: nothing is followed.
bool host_entry_exists(const char *path)
{
    return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opened as every file is (no device, only a disk file), and known by its
// volume and index.
int host_open_response_file(const char *path, host_file &file, host_identity &identity)
{
    if (!host_open(path, file))
        return host_last_error();
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.descriptor), &information)) {
        host_close(file);
        return host_not_regular;
    }
    identity = {information.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return 0;
}

host_file host_standard_input()
{
    return {reinterpret_cast<host_descriptor>(GetStdHandle(STD_INPUT_HANDLE)), host_size_unknown, 0, true};
}

// The whole text is read first and then converted: a mark can only be told
// at the start.
void host_as_program_text(std::string &text)
{
    if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE')
        text = utf8_of_utf16le(text);
    else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
}
