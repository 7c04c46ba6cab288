// Writes the arguments that the C runtime made of this process's command
// line, after the program's name, to standard output: each in UTF-8 and
// ended by a NUL byte. The tests compare the Windows host's own splitting of
// a line with this, the runtime's.
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    std::string out;
    for (int i = 1; i < argc; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), length, nullptr, nullptr);
        out += text;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
