// The command line and its response files as the system gives them: the
// arguments it hands over, whether an entry of a name exists, a response file
// opened with its identity, standard input, and the encoding of a response
// file's text. What the arguments mean, and which of them are read as
// response files, is the command line's (command_line/command_line.h).
#pragma once

#include <string>
#include <vector>

#include "host/filesystem.h"

// The arguments after the program's name, as the program reads them: ARGV
// where the system hands it words, or, where it hands over one line of wide
// characters, that line split as the system's C runtime splits it, in UTF-8.
std::vector<std::string> host_command_line_arguments(int argc, char **argv);

// Whether PATH names an entry of any kind, a link or a directory included;
// a link is not followed.
bool host_entry_exists(const char *path);

// Opens the response file PATH for reading into FILE, with its IDENTITY, the
// same for every name that reaches the file;
// returns 0, or why it cannot be read: host_not_regular (asked before it is
// opened, so that a FIFO cannot block the run, and again of what was opened,
// which may have been put in its place since), or the system's reason.
int host_open_response_file(const char *path, host_file &file, host_identity &identity);

// Standard input, to be read for "@-".
host_file host_standard_input();

// Makes the TEXT of a response file, as read, the program's text of
// arguments: UTF-8.
void host_as_program_text(std::string &text);
