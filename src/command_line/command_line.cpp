// The command line's response files: "@file" and "@-" arguments replaced, in
// place, by the arguments that the file or standard input holds. What a file
// is, how it is opened and what its text's encoding is are the platform's
// (host/response_files.h); the walk is the same everywhere.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "host/filesystem.h"
#include "host/response_files.h"

namespace {

constexpr int response_depth_limit = 16;

struct argument_walk {
    argument_list list;
    std::vector<host_identity> being_read;  // the chain of response files open now
    bool standard_input_read = false;
};

void add_argument(argument_walk &walk, std::string argument, int depth);

// Why the response file PATH cannot be read: it is no regular file, is being
// read already, or cannot be looked up or opened; 0 when it can, and then it
// is open in FILE.
int open_unless_being_read(const argument_walk &walk, const char *path, host_file &file, host_identity &identity)
{
    if (int reason = host_open_response_file(path, file, identity); reason != 0)
        return reason;
    for (const host_identity &open_now : walk.being_read) {
        if (open_now == identity) {
            host_close(file);
            return host_being_read;
        }
    }
    return 0;
}

// Reads FILE to its end into TEXT, straight into the growing text so that
// nothing large stands on the stack; false when a read failed, and TEXT then
// holds what came before it.
bool read_whole(host_file &file, std::string &text)
{
    constexpr std::size_t block = 65536;
    for (;;) {
        std::size_t size = text.size();
        text.resize(size + block);
        std::int64_t got = host_read(file, text.data() + size, block);
        text.resize(size + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        // A read comes up short only at the end.
        if (got < static_cast<std::int64_t>(block))
            return got >= 0;
    }
}

// Reads the whole text of FILE for the argument ARGUMENT, as the program's
// text; a failed read makes the list incomplete, with its notice to tell,
// and the text read before it counts.
void read_response_text(argument_walk &walk, host_file &file, const std::string &argument, std::string &text)
{
    if (!read_whole(file, text)) {
        walk.list.notices.push_back(argument + ": " + host_error_text(host_last_error()));
        walk.list.incomplete = true;
    }
    host_as_program_text(text);
}

bool is_argument_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits at unquoted whitespace; single and double quotes group characters and
// are removed. A quote left open runs to the end of the text.
void split_words(std::vector<argument_t> &arguments, const std::string &text)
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
        arguments.push_back({std::move(argument), argument_kind::word, 0});
    }
}

// A list as find -print0 and git ls-files -z write it: every non-empty item
// between NUL bytes is one file name exactly as written, never a switch, a
// pattern or a response file, so that any name can be listed.
void split_at_nul(std::vector<argument_t> &arguments, const std::string &text)
{
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            arguments.push_back({text.substr(start, end - start), argument_kind::name, 0});
        start = end + 1;
    }
}

void add_arguments_in(argument_walk &walk, const std::string &text, int depth)
{
    for (argument_t &argument : split_argument_text(text)) {
        if (argument.kind == argument_kind::name)
            walk.list.arguments.push_back(std::move(argument));
        else
            add_argument(walk, std::move(argument.text), depth);
    }
}

void keep_as_written(argument_walk &walk, std::string argument, int reason)
{
    walk.list.arguments.push_back({std::move(argument), argument_kind::word, reason});
}

// Whether the word ARGUMENT names an entry itself, as it would as a file
// specification: then it is that entry. A shell's expansion of "*.c" beside
// a file "@x.c" must not make the words of x.c into arguments. The name is
// asked for as written too, where a "\\" in it is a byte of a name.
bool names_an_entry(const std::string &argument)
{
    if (host_entry_exists(argument.c_str()))
        return true;
    if (argument.find('\\') == std::string::npos)
        return false;
    std::string path = argument;
    std::replace(path.begin(), path.end(), '\\', '/');
    return host_entry_exists(path.c_str());
}

void add_argument(argument_walk &walk, std::string argument, int depth)
{
    if (argument.size() < 2 || argument[0] != '@' || names_an_entry(argument)) {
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
            host_file input = host_standard_input();
            read_response_text(walk, input, argument, text);
        }
        add_arguments_in(walk, text, depth + 1);
        return;
    }
    host_file file;
    host_identity identity;
    if (int reason = open_unless_being_read(walk, argument.c_str() + 1, file, identity); reason != 0) {
        keep_as_written(walk, std::move(argument), reason);
        return;
    }
    read_response_text(walk, file, argument, text);
    host_close(file);
    walk.being_read.push_back(identity);
    add_arguments_in(walk, text, depth + 1);
    walk.being_read.pop_back();
}

} // namespace

std::vector<argument_t> split_argument_text(const std::string &text)
{
    std::vector<argument_t> arguments;
    if (text.find('\0') != std::string::npos)
        split_at_nul(arguments, text);
    else
        split_words(arguments, text);
    return arguments;
}

argument_list read_command_line(int argc, char **argv)
{
    argument_walk walk;
    for (std::string &argument : host_command_line_arguments(argc, argv))
        add_argument(walk, std::move(argument), 0);
    return std::move(walk.list);
}
