// The reason of each thread's last failed host call, the same on every system.

#include "host/reasons.h"

namespace {

thread_local int last_error = 0;

} // namespace

void host_internal::set_last_error(int error)
{
    last_error = error;
}

int host_last_error()
{
    return last_error;
}
