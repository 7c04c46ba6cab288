// The host layer: everything brevimar asks of the operating system, and the
// only part of it that talks to the system. One header for each concern:
//
//   host/filesystem.h      directory search, lookups, reading files, batches
//   host/pool.h            the processors, the run's threads, memory
//   host/console.h         start-up, the clock, standard output and error, exit
//   host/response_files.h  the command line's words and its response files,
//                          as the system gives them
//
// and host/seams.h for what only tests call. The platform's files are chosen
// by the build: posix/ for every POSIX system, linux/ where Linux offers
// more (a listing read straight into a buffer, io_uring batches, affinity and
// descriptor tables of a thread's own).
//
// What the host keeps for the whole process, beyond what its callers hold:
// - for each thread: the reason of its last failed call, its worker number,
//   how many descriptors it holds, and whether its descriptor table is its
//   own;
// - for all threads: the pool (its threads, its queue of tasks) and the flag
//   that stops the run; the worker limit and the descriptor headroom, measured
//   at their first use; the count of descriptors held by each worker, with a
//   wake-up for a thread that waits for one; whether batches may open ahead,
//   and whether opening ahead has failed for the run; whether the kernel
//   refuses to open what is no regular file, asked at the first open; what
//   the tests' seams set (seams.h);
// - for standard output: whether a write failed, whether anything waits for a
//   flush, whether it is a terminal, and whether the process is exiting.
#pragma once

#include "host/console.h"
#include "host/filesystem.h"
#include "host/pool.h"
#include "host/response_files.h"
