// Private to the host: what the reading of response files asks of the
// platform, so that the walk over the arguments (arguments.cpp) is the same on
// every system.
#pragma once

#include <string>
#include <vector>

#include "host/filesystem.h"

// The arguments after the program's name, as the program reads them: ARGV
// where the system hands it words, or, where it hands over one line of wide
// characters, that line split as the system's C runtime splits it, in UTF-8.
std::vector<std::string> command_line_arguments(int argc, char **argv);

// Opens the response file PATH for reading into FILE, with its IDENTITY, the
// same for every name that reaches the file;
// returns 0, or why it cannot be read: host_not_regular (asked before it is
// opened, so that a FIFO cannot block the run, and again of what was opened,
// which may have been put in its place since), or the system's reason.
int open_response_file(const char *path, host_file &file, host_identity &identity);

// Standard input, to be read for "@-".
host_file standard_input();

// Makes the TEXT of a response file, as read, the program's text of
// arguments: UTF-8.
void as_program_text(std::string &text);
