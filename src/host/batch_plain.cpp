// Batches where the system opens files only one at a time (Windows, the
// plain POSIX host, and the ThreadSanitizer build): each file of a batch is
// opened when it is taken and closed when it is closed.

#include "host/filesystem.h"
#include "host/seams.h"

void host_batch_open(host_batch &batch, const host_file_name *names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        batch.names[i] = names[i];
}

bool host_batch_take(host_batch &batch, std::size_t i, host_file &file)
{
    return host_open(batch.names[i], file);
}

void host_batch_close(host_batch &, host_file &file)
{
    host_close(file);
}

void host_batch_flush(host_batch &)
{
}

void host_batch_end(host_batch &)
{
}

void host_set_open_ahead(bool)
{
}

// Nothing is opened ahead here, so there is no call to fail.
void host_fail_ring(host_ring_call, unsigned)
{
}

unsigned host_ring_calls(host_ring_call)
{
    return 0;
}
