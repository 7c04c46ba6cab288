// Private to the host: the reason of each thread's last failed call, and the
// texts of the reasons of the host's own (filesystem.h), the same on every
// system.
#pragma once

#include "host/filesystem.h"

namespace host_internal {

// Notes ERROR (the system's code, or a reason of the host's own) as the
// reason of the calling thread's last failed host call (host_last_error).
void set_last_error(int error);

// The text of ERROR where it is one of the host's own reasons but
// host_short_of_memory, whose text is the system's; null for any other.
inline const char *own_reason_text(int error)
{
    switch (error) {
    case host_not_regular:
        return "not a regular file";
    case host_being_read:
        return "already being read";
    case host_nested_too_deep:
        return "nested more than 16 deep";
    case host_changed:
        return "changed while being searched";
    default:
        return nullptr;
    }
}

} // namespace host_internal
