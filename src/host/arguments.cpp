// The command line's response files: "@file" and "@-" arguments replaced, in
// place, by the arguments that the file or standard input holds.

#include <algorithm>
#include <cerrno>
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
// stack; false with the reason in host_last_error() when a read failed, and
// TEXT then holds what came before it.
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
    host_argument_list list;
    std::vector<file_identity> being_read;  // the chain of response files open now
    bool standard_input_read = false;
};

void add_argument(argument_walk &walk, std::string argument, int depth);

// Why the response file PATH cannot be read: it is no regular file, is being
// read already, or cannot be looked up or opened; 0 when it can, and then its
// identity is set and the file is open on FD. Whether it is a regular file is
// asked before it is opened, so that a FIFO cannot block the run, and asked
// again of what was opened, which may have been put in its place since.
int open_response_file(const argument_walk &walk, const char *path, int &fd, file_identity &identity)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return host_not_regular;
    identity = {info.st_dev, info.st_ino};
    for (const file_identity &open_now : walk.being_read) {
        if (open_now == identity)
            return host_being_read;
    }
    fd = open_descriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return host_last_error();
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !(file_identity{info.st_dev, info.st_ino} == identity)) {
        host_close(fd);
        return host_not_regular;
    }
    return 0;
}

// Reads the whole text of FD for the argument ARGUMENT; a failed read is told
// at once and makes the list incomplete, and the text read before it counts.
void read_arguments(argument_walk &walk, int fd, const std::string &argument, std::string &text)
{
    if (!read_whole(fd, text)) {
        host_notice("%s: %s\n", argument.c_str(), host_error_text(host_last_error()));
        walk.list.incomplete = true;
    }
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
// between NUL bytes is one file name exactly as written, never a switch, a
// pattern or a response file, so that any name can be listed.
void split_at_nul(argument_walk &walk, const std::string &text)
{
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            walk.list.arguments.push_back({text.substr(start, end - start), argument_kind::name, 0});
        start = end + 1;
    }
}

void add_arguments_in(argument_walk &walk, const std::string &text, int depth)
{
    if (text.find('\0') != std::string::npos)
        split_at_nul(walk, text);
    else
        split_arguments(walk, text, depth);
}

void keep_as_written(argument_walk &walk, std::string argument, int reason)
{
    walk.list.arguments.push_back({std::move(argument), argument_kind::word, reason});
}

void add_argument(argument_walk &walk, std::string argument, int depth)
{
    if (argument.size() < 2 || argument[0] != '@') {
        keep_as_written(walk, std::move(argument), 0);
        return;
    }
    if (depth >= response_depth_limit) {
        keep_as_written(walk, std::move(argument), host_nested_too_deep);
        return;
    }
    std::string text;
    if (argument == "@-") {
        // Standard input is read once; a later "@-" finds it at its end.
        if (!walk.standard_input_read) {
            walk.standard_input_read = true;
            read_arguments(walk, STDIN_FILENO, argument, text);
        }
        add_arguments_in(walk, text, depth + 1);
        return;
    }
    int fd = -1;
    file_identity identity;
    if (int reason = open_response_file(walk, argument.c_str() + 1, fd, identity); reason != 0) {
        keep_as_written(walk, std::move(argument), reason);
        return;
    }
    read_arguments(walk, fd, argument, text);
    host_close(fd);
    walk.being_read.push_back(identity);
    add_arguments_in(walk, text, depth + 1);
    walk.being_read.pop_back();
}

} // namespace

host_argument_list host_arguments(int argc, char **argv)
{
    argument_walk walk;
    for (int i = 1; i < argc; ++i)
        add_argument(walk, argv[i], 0);
    return std::move(walk.list);
}
