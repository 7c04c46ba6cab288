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

// A response file that is being read, by device and inode.
struct file_identity {
    dev_t device;
    ino_t inode;
    bool operator==(const file_identity &) const = default;
};

struct argument_walk {
    std::vector<std::string> arguments;
    std::vector<file_identity> being_read;  // the chain of response files open now
    bool standard_input_read = false;
};

void add_argument(argument_walk &walk, std::string argument, int depth);

// Reads the response file PATH unless it is no regular file or is being read
// already; false then, and the argument stays as written. Whether it is a
// regular file is asked before it is opened, so that a FIFO cannot block the
// run, and asked again of what was opened, which may have been put in its
// place since.
bool read_response_file(argument_walk &walk, const char *path, std::string &text, file_identity &identity)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity = {info.st_dev, info.st_ino};
    for (const file_identity &open_now : walk.being_read) {
        if (open_now == identity)
            return false;
    }
    int fd = open_descriptor(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && file_identity{info.st_dev, info.st_ino} == identity &&
              read_whole(fd, text);
    host_close(fd);
    return ok;
}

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

// A list as find -print0 and git ls-files -z write it: every non-empty item
// between NUL bytes is one argument exactly as written, so that any name can
// be listed.
void split_at_nul(argument_walk &walk, const std::string &text, int depth)
{
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            add_argument(walk, text.substr(start, end - start), depth);
        start = end + 1;
    }
}

void add_arguments_in(argument_walk &walk, const std::string &text, int depth)
{
    if (text.find('\0') != std::string::npos)
        split_at_nul(walk, text, depth);
    else
        split_arguments(walk, text, depth);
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
        add_arguments_in(walk, text, depth + 1);
        return;
    }
    file_identity identity;
    if (!read_response_file(walk, argument.c_str() + 1, text, identity)) {
        walk.arguments.push_back(std::move(argument));
        return;
    }
    walk.being_read.push_back(identity);
    add_arguments_in(walk, text, depth + 1);
    walk.being_read.pop_back();
}

} // namespace

std::vector<std::string> host_arguments(int argc, char **argv)
{
    argument_walk walk;
    for (int i = 1; i < argc; ++i)
        add_argument(walk, argv[i], 0);
    return std::move(walk.arguments);
}

