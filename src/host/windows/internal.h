// Private to the Windows host: what its files share. The system is asked in
// UTF-16 and the program speaks UTF-8; names that are not valid UTF-16 (a
// lone surrogate) travel as WTF-8, the same bytes UTF-8 would give the unit,
// so that such a name opens again as itself.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>

#include "host/filesystem.h"
#include "host/reasons.h"

namespace host_internal {

// Notes the calling thread's system error (GetLastError).
void set_last_system_error();

// TEXT, UTF-8 or WTF-8, in UTF-16, appended to WIDE; a byte that begins no
// sequence becomes U+FFFD.
void append_wide(std::wstring &wide, const char *text, std::size_t length);
std::wstring wide_of(const char *text);
// PATH for the system: in UTF-16, with every "/" a "\", which the system
// needs in a path that starts with "\\?\".
std::wstring wide_path(const char *path);
// LENGTH units of UTF-16 as WTF-8, appended to TEXT.
void append_utf8(std::string &text, const wchar_t *wide, std::size_t length);

// Whether the last component of PATH is a device's name to the system (con,
// nul.c, com1.pas, ...): such a name opens the device, not a file.
bool is_device_name(const wchar_t *path);
// What an open handle is: a disk file that is no directory (its size is then
// in SIZE), or not.
bool is_disk_file(HANDLE handle, std::uint64_t &size);


// The choices made at start-up: whether the search gives short names (LFN
// begins with 'n' or 'N'), and whether found names keep their case.
bool short_names_wanted();

} // namespace host_internal
