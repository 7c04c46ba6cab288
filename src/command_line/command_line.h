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
// taken exactly as written; every read that fails is told. The long options
// are taken out of the arguments before anything is searched for, and after
// "--" every word is a file specification.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One argument after the response files are read. A word comes from the
// command line or from the text of a response file, and is looked at as a
// switch or a file specification; a name is an item of a NUL-separated list,
// one file name exactly as written; a specification is a word that came
// after "--", a file specification even where it looks like a switch.
enum class argument_kind { word, name, specification };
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
    // A response file or standard input failed while it was read, and the
    // names read before the failure are kept.
    bool incomplete = false;
    // What is to be told of those failures, one line each after "brevimar: "
    // and without its line feed, in the order of the reads; the caller tells
    // them where its output has room for them (after the banner).
    std::vector<std::string> notices;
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

// What the command line asks of the run, beside its file specifications and
// the switches: the long options.
enum class command_e : std::uint8_t {
    count,        // the run counts the files
    help,         // --help: the usage text and the long options
    version,      // --version: the version and the licence
    usage_error,  // a long option that is none, or options that cannot go together
};
struct options_t {
    command_e command = command_e::count;
    // The name of the format that an option chose in place of the text ("json"
    // for --json), or empty for the text.
    std::string format;
    bool by_family = false;
    // The patterns of --exclude, in the order given.
    std::vector<std::string> excluded;
    // For a usage error: its line after "brevimar: ", without the line feed.
    std::string usage_error;
};

// Takes the long options and "--" out of GIVEN and marks every word after
// "--" a specification. Long options are whole words, each by itself, never
// combined, and count wherever they stand before "--" (NUL-list items are
// never options). The first of --help, --version and a usage error decides
// the command, and nothing after it is looked at; the walk stops at "-h" and
// "-?" too, which end the switches' walk where they stand, so that what
// follows them is never looked at.
// FORMATS are the names of the output formats, each an option of its own.
options_t take_options(argument_list &given, const std::vector<std::string_view> &formats);
