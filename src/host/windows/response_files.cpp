// The command line and response files on Windows. The system hands the
// program one line of wide characters, split here as the Microsoft C runtime
// splits it, and no shell has expanded a wildcard in it. A response file is
// known by its volume's serial number and its file index; its text is
// UTF-16LE when it begins with that byte order mark (what PowerShell 5 writes
// with ">"), and UTF-8 otherwise, a UTF-8 mark skipped.

#include <algorithm>

#include "host/response_files.h"
#include "host/windows/internal.h"

using namespace host_internal;

namespace {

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

std::vector<std::string> command_line_arguments(int, char **)
{
    std::vector<std::string> arguments;
    const wchar_t *at = skip_program_name(GetCommandLineW());
    for (;;) {
        while (is_blank(*at))
            ++at;
        if (*at == L'\0')
            return arguments;
        arguments.push_back(utf8_of(next_argument(at)));
    }
}

int open_response_file(const char *path, host_file &file, host_identity &identity)
{
    std::wstring wide = wide_path(path);
    if (is_device_name(wide.c_str()))
        return host_not_regular;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return static_cast<int>(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return host_not_regular;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION information;
    std::uint64_t size;
    if (!is_disk_file(handle, size) || !GetFileInformationByHandle(handle, &information)) {
        CloseHandle(handle);
        return host_not_regular;
    }
    identity = {information.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    file = {reinterpret_cast<host_descriptor>(handle), size, 0};
    return 0;
}

host_file standard_input()
{
    return {reinterpret_cast<host_descriptor>(GetStdHandle(STD_INPUT_HANDLE)), host_size_unknown, 0};
}

// The whole text is read first and then converted: a mark can only be told
// at the start.
bool read_response_text(host_file &file, std::string &text)
{
    constexpr std::size_t block = 65536;
    bool complete;
    for (;;) {
        std::size_t size = text.size();
        text.resize(size + block);
        std::int64_t got = host_read(file, text.data() + size, block);
        text.resize(size + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got < static_cast<std::int64_t>(block)) {
            complete = got >= 0;
            break;
        }
    }
    int error = host_last_error();
    if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE')
        text = utf8_of_utf16le(text);
    else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    set_last_error(error);
    return complete;
}
