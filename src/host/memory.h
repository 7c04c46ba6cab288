// Private to the host: the allocations of the run and what happens when
// memory runs short (memory.cpp), the same on every system but for the last
// message, which each system's threads.cpp writes.
#pragma once

namespace host_internal {

// Installs the allocation failure handler of the run for operator new.
void install_memory_handler();

// Writes "brevimar: out of memory" on the error output without allocating,
// and ends the process with 255.
[[noreturn]] void out_of_memory();

} // namespace host_internal
