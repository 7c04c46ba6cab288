// Private to the scanner: the limits of the language table that the scan's
// steps are built for. The table checks them where it is defined, so that a
// family beyond them cannot be added without the compiler saying so.
#pragma once

constexpr int max_comments = 4;       // comment syntaxes of one family
constexpr int max_start_bytes = 3;    // distinct first bytes of one family's start markers
constexpr int max_marker_length = 2;  // bytes of a start or an end marker
