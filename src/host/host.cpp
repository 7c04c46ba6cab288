// Files, reads, the clock, start-up, console output and the exit: the parts of
// the host layer that every run uses once or for every file.

#include "host/host.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#if defined(BREVIMAR_HAVE_MALLOC_H)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/internal.h"

namespace {

thread_local int last_error = 0;

// The descriptors that the run's threads hold, counted apart for each worker
// in a slot of its own cache line (shared only when the workers outnumber the
// slots), so that an open or a close writes nothing that another thread
// writes. Only a thread short of a descriptor adds them all up, and closes
// announce themselves only while such a thread waits.
struct alignas(64) held_slot {
    std::atomic<int> count{0};
};
constexpr unsigned held_slots = 64;
held_slot descriptors_held[held_slots];
thread_local int descriptors_held_here = 0;
// Whether the calling thread has a descriptor table of its own, which no
// other thread's open or close touches.
thread_local bool own_descriptor_table = false;
std::atomic<unsigned> descriptor_waiters{0};
std::atomic<std::uint32_t> descriptors_closed{0};

std::atomic<int> &held_here()
{
    return descriptors_held[host_worker() % held_slots].count;
}

int held_elsewhere()
{
    int all = 0;
    for (const held_slot &slot : descriptors_held)
        all += slot.count.load();
    return all - descriptors_held_here;
}

} // namespace

namespace host_internal {

void set_last_error(int error)
{
    last_error = error;
}

void take_own_descriptor_table()
{
#if defined(BREVIMAR_HAVE_CLOSE_RANGE_UNSHARE)
    // The copy of the shared table keeps standard input, output and error;
    // what else the other threads held at this moment is theirs to close.
    own_descriptor_table = close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
#endif
}

int open_descriptor(const char *path, int flags)
{
    bool failed_alone = false;
    for (;;) {
        int fd = open(path, flags);
        if (fd >= 0) {
            if (!own_descriptor_table) {
                held_here().fetch_add(1);
                ++descriptors_held_here;
            }
            return fd;
        }
        int error = errno;
        if (error != EMFILE && error != ENFILE) {
            last_error = error;
            return -1;
        }
        // Short of a descriptor. While another thread that shares the table
        // holds one, wait for a close and try again; with none held
        // elsewhere, try once more (one may have been closed just now), and
        // then the failure is real. A table of the thread's own is shared
        // with nobody.
        descriptor_waiters.fetch_add(1);
        std::uint32_t closed = descriptors_closed.load();
        bool others_hold = !own_descriptor_table && held_elsewhere() > 0;
        if (others_hold)
            descriptors_closed.wait(closed);
        descriptor_waiters.fetch_sub(1);
        if (others_hold) {
            failed_alone = false;
        } else if (failed_alone) {
            last_error = error;
            return -1;
        } else {
            failed_alone = true;
        }
    }
}

void note_descriptors_opened(unsigned count)
{
    if (own_descriptor_table || count == 0)
        return;
    held_here().fetch_add(static_cast<int>(count));
    descriptors_held_here += static_cast<int>(count);
}

void forget_descriptor()
{
    if (own_descriptor_table)
        return;
    held_here().fetch_sub(1);
    --descriptors_held_here;
    if (descriptor_waiters.load() != 0) {
        descriptors_closed.fetch_add(1);
        descriptors_closed.notify_all();
    }
}

void close_descriptor(int fd)
{
    close(fd);
    forget_descriptor();
}

} // namespace host_internal

using namespace host_internal;

namespace {

// The regular file that the calling thread opened last. A regular file reads
// short only at its end, so once as many bytes came as its size, no read is
// spent on learning that nothing follows. A file that grew meanwhile, or one
// whose size says nothing (as in /proc), is still read until a read brings
// nothing.
struct open_file {
    int fd = -1;
    std::uint64_t size;
    std::uint64_t read;
};
thread_local open_file file_being_read;

int output_errno = 0;
// Whether anything went to standard output since the last flush: a flush
// after each of thousands of entries that printed nothing has nothing to do.
bool output_unflushed = false;

void note_output_failure()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

[[noreturn]] void out_of_memory()
{
    static const char message[] = "brevimar: out of memory\n";
    std::fflush(stdout);
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(255);
}

// Called when an allocation fails. The pool's threads hold memory that a
// one-thread run would not need (their stacks and buffers), so on the thread
// that runs main the pool is ended first and the allocation tried again; only
// when there is nothing left to give up has memory run out.
void memory_short()
{
    if (host_worker() != 0 || !host_shed_threads())
        out_of_memory();
}

// Waits until FD has data or has ended; false when it cannot be waited on.
bool wait_readable(int fd)
{
    pollfd wanted{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&wanted, 1, -1);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

} // namespace

void *host_allocate(std::size_t size)
{
    for (;;) {
        if (void *memory = std::malloc(size))
            return memory;
        if (host_worker() != 0)
            return nullptr;
        memory_short();
    }
}

void host_release(void *memory)
{
    std::free(memory);
}

int host_open(const char *path)
{
    int fd = take_opened_ahead(path);
    if (fd < 0)
        fd = open_descriptor(path, file_open_flags);
    if (fd < 0)
        return -1;
    struct stat info;
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error != 0) {
        host_close(fd);
        last_error = error;
        return -1;
    }
    file_being_read = {fd, static_cast<std::uint64_t>(info.st_size), 0};
    return fd;
}

std::int64_t host_read(int fd, void *buffer, std::size_t count)
{
    auto *destination = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, destination + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Standard input may have been left non-blocking by the parent (an
        // event loop's pipe): no data yet is not the end, so wait for it.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd))
            continue;
        if (got < 0) {
            last_error = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        if (fd == file_being_read.fd) {
            file_being_read.read += static_cast<std::uint64_t>(got);
            if (file_being_read.read == file_being_read.size)
                break;
        }
    }
    return static_cast<std::int64_t>(done);
}

void host_close(int fd)
{
    if (fd == file_being_read.fd)
        file_being_read.fd = -1;
    if (!close_later(fd))
        close_descriptor(fd);
}

host_entry_e host_lookup(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        last_error = errno;
        return host_missing;
    }
    return S_ISREG(info.st_mode) ? host_regular : S_ISDIR(info.st_mode) ? host_directory : host_other;
}

int host_last_error()
{
    return last_error;
}

const char *host_error_text(int error)
{
    switch (error) {
    case host_not_regular:
        return "not a regular file";
    case host_being_read:
        return "already being read";
    case host_nested_too_deep:
        return "nested more than 16 deep";
    default:
        return std::strerror(error);
    }
}

bool host_error_is_missing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

host_time_t host_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec};
}

double host_seconds_since(host_time_t start)
{
    return static_cast<double>(host_now().nanoseconds - start.nanoseconds) / 1e9;
}

void host_start()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(255);
    }
    std::set_new_handler(memory_short);
#if defined(M_ARENA_MAX)
    // Every thread would otherwise get an arena of its own, each reserving 64
    // MiB of address space, and under an address-space limit the C library then
    // falls back to a mapping per allocation until memory runs out. The pool's
    // threads allocate only a few blocks and buffers each, so one arena serves
    // them without a fight over its lock.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void host_vprintf(const char *format, std::va_list arguments)
{
    output_unflushed = true;
    if (std::vprintf(format, arguments) < 0)
        note_output_failure();
}

void host_printf(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
}

void host_putchar(int c)
{
    output_unflushed = true;
    if (std::putchar(c) == EOF)
        note_output_failure();
}

void host_flush()
{
    if (!output_unflushed)
        return;
    output_unflushed = false;
    if (std::fflush(stdout) != 0)
        note_output_failure();
}

void host_notice(const char *format, ...)
{
    host_flush();
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("brevimar: ", stderr);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void host_exit(int status)
{
    host_stop();
    host_end_pool();
    host_flush();
    if (output_errno == 0 && std::ferror(stdout))
        output_errno = EIO;
    if (output_errno != 0) {
        std::fprintf(stderr, "brevimar: write error: %s\n", std::strerror(output_errno));
        status = 1;
    }
    std::exit(status);
}
