// Private to the host and to its tests: how the text of a response file
// becomes arguments, apart from what the arguments then do (arguments.cpp).
#pragma once

#include <string>
#include <vector>

#include "host/arguments.h"

// The arguments that TEXT holds, in order. A text with a NUL byte is a list
// as find -print0 and git ls-files -z write it: every non-empty item between
// NUL bytes is a name, exactly as written. Any other text is split into words
// at unquoted whitespace; single and double quotes group characters and are
// removed, a quote of one kind is an ordinary byte inside the other, and a
// quote left open runs to the end of the text.
std::vector<host_argument> split_argument_text(const std::string &text);
