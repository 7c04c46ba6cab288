// The command line as the program reads it: the arguments, with every
// "@file" and "@-" replaced, in place, by the arguments that the file or
// standard input holds. The rules are the program's; what the system answers
// (the arguments it hands over, whether an entry exists, opening and reading
// a file, and its text's encoding) is the host's (host/response_files.h).
//
// Promises: an argument "@NAME" for which an entry named "@NAME" exists is
// that entry, never a response file; a response file is read only when it is
// a regular file that is not being read already, up to a depth of 16;
// standard input is read once; a text with a NUL byte is a list of names, each
// taken exactly as written; every read that fails is told.
#pragma once

#include <string>
#include <vector>

// One argument after the response files are read. A word comes from the
// command line or from the text of a response file, and is looked at as a
// switch or a file specification; a name is an item of a NUL-separated list,
// one file name exactly as written.
enum class argument_kind { word, name };
struct argument_t {
    std::string text;
    argument_kind kind = argument_kind::word;
    // For a word "@NAME" that stayed as written: why NAME was not read as a
    // response file (the system's error number, host_not_regular,
    // host_being_read or host_nested_too_deep); otherwise 0.
    int unread_reason = 0;
};
struct argument_list {
    std::vector<argument_t> arguments;
    // A response file or standard input failed while it was read; its notice
    // has been given, and the names read before the failure are kept.
    bool incomplete = false;
};

// The arguments after the program's name, response files read.
argument_list read_command_line(int argc, char **argv);

// The arguments that TEXT, the text of a response file, holds, in order. A
// text with a NUL byte is a list as find -print0 and git ls-files -z write
// it: every non-empty item between NUL bytes is a name, exactly as written.
// Any other text is split into words at unquoted whitespace; single and
// double quotes group characters and are removed, a quote of one kind is an
// ordinary byte inside the other, and a quote left open runs to the end of
// the text.
std::vector<argument_t> split_argument_text(const std::string &text);
