// The command line as the program reads it: the arguments with every "@file"
// and "@-" replaced, in place, by the arguments that the file or standard
// input holds.
//
// Promises: a response file is read only when it is a regular file that is not
// being read already, up to a depth of 16; a text with a NUL byte is a list of
// names, each taken exactly as written; every read that fails is told.
#pragma once

#include <string>
#include <vector>

// One argument after the response files are read. A word comes from the
// command line or from the text of a response file, and is looked at as a
// switch or a file specification; a name is an item of a NUL-separated list,
// one file name exactly as written.
enum class argument_kind { word, name };
struct host_argument {
    std::string text;
    argument_kind kind = argument_kind::word;
    // For a word "@NAME" that stayed as written: why NAME was not read as a
    // response file (the system's error number, host_not_regular,
    // host_being_read or host_nested_too_deep); otherwise 0.
    int unread_reason = 0;
};
struct host_argument_list {
    std::vector<host_argument> arguments;
    // A response file or standard input failed while it was read; its notice
    // has been given, and the names read before the failure are kept.
    bool incomplete = false;
};

host_argument_list host_arguments(int argc, char **argv);
