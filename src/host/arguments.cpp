// The command line's response files: "@file" and "@-" arguments replaced, in
// place, by the arguments that the file or standard input holds.

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"
#include "host/internal.h"

using namespace host_internal;

namespace {

constexpr int response_depth_limit = 16;

// Reads straight into the growing text, so that nothing large stands on the
// stack.
bool read_whole(int fd, std::string &text)
{
    constexpr std::size_t block = 65536;
    for (;;) {
        std::size_t size = text.size();
        text.resize(size + block);
        std::int64_t got = host_read(fd, text.data() + size, block);
        text.resize(size + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got <= 0)
            return got == 0;
    }
}

bool read_response_file(const char *path, std::string &text)
{
    int fd = open_descriptor(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read_whole(fd, text);
    host_close(fd);
    return ok;
}

struct argument_walk {
    std::vector<std::string> arguments;
    bool standard_input_read = false;
};

void add_argument(argument_walk &walk, std::string argument, int depth);

bool is_argument_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits at unquoted whitespace; single and double quotes group characters and
// are removed. A quote left open runs to the end of the text.
void split_arguments(argument_walk &walk, const std::string &text, int depth)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_argument_space(text[i])) {
            ++i;
            continue;
        }
        std::string argument;
        char quote = 0;
        for (; i < text.size() && (quote != 0 || !is_argument_space(text[i])); ++i) {
            char c = text[i];
            if (quote == 0 && (c == '"' || c == '\''))
                quote = c;
            else if (c == quote)
                quote = 0;
            else
                argument += c;
        }
        add_argument(walk, std::move(argument), depth);
    }
}

void add_argument(argument_walk &walk, std::string argument, int depth)
{
    if (argument.size() < 2 || argument[0] != '@' || depth >= response_depth_limit) {
        walk.arguments.push_back(std::move(argument));
        return;
    }
    std::string text;
    if (argument == "@-") {
        // Standard input is read once; a later "@-" finds it at its end.
        if (!walk.standard_input_read) {
            walk.standard_input_read = true;
            if (!read_whole(STDIN_FILENO, text))
                text.clear();
        }
    } else if (!read_response_file(argument.c_str() + 1, text)) {
        walk.arguments.push_back(std::move(argument));
        return;
    }
    split_arguments(walk, text, depth + 1);
}

} // namespace

std::vector<std::string> host_arguments(int argc, char **argv)
{
    argument_walk walk;
    for (int i = 1; i < argc; ++i)
        add_argument(walk, argv[i], 0);
    return std::move(walk.arguments);
}

