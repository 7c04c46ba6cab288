// Opening nothing but a regular file, on Linux, not even for an instant: a
// name that a listing showed as a regular file may be a FIFO or a device by
// the time it is opened, and opening one for reading runs its open (a writer
// blocked on a FIFO is released, a device's driver acts).
//
// Where the kernel checks it (openat2's OPENAT2_REGULAR, Linux 7.2 and
// later), the open itself refuses what is no regular file. Elsewhere the
// name is opened as a path descriptor (O_PATH), which opens nothing; only
// when that is a regular file is it opened for reading, through the path
// descriptor itself (/proc/thread-self/fd/N), so that nothing put in the
// name's place meanwhile can be reached.
//
// Where /proc is not mounted, or the process has no descriptor to spare
// beside the path descriptor, the name is opened again by itself, without
// blocking and never as a controlling terminal, and what that open gave is
// checked after it: a node swapped in at that very moment is opened, and
// closed again unread. Nothing else is left.

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

// openat2's flag for regular files only, and the error of a file that is
// none (EFTYPE): the same numbers on every architecture this is built for.
// Alpha, MIPS, PA-RISC and SPARC number the error otherwise; there the
// kernel is not asked.
constexpr std::uint64_t openat2_regular = std::uint64_t{1} << 32;
constexpr int not_regular_type = 134;
#if defined(__alpha__) || defined(__mips__) || defined(__hppa__) || defined(__sparc__)
constexpr bool kernel_check_known = false;
#else
constexpr bool kernel_check_known = true;
#endif

enum class check_e { unknown, kernel, path_first };
std::atomic<check_e> check{check_e::unknown};
std::atomic<bool> kernel_check_allowed{true};
std::atomic<unsigned> checks_asked{};  // for the tests (host_kernel_regular_checks_asked)

// Whether the kernel refuses what is no regular file, asked once: a kernel
// that checks refuses the root directory with EFTYPE; one without the check
// (or a sandbox without openat2) refuses the flag itself.
check_e how_files_are_checked()
{
    check_e known = check.load(std::memory_order_relaxed);
    if (known != check_e::unknown)
        return known;
    known = check_e::path_first;
    if (kernel_check_known && kernel_check_allowed.load(std::memory_order_relaxed)) {
        checks_asked.fetch_add(1, std::memory_order_relaxed);
        int fd = host_internal::system_open(AT_FDCWD, "/", O_RDONLY | O_CLOEXEC | openat2_regular);
        if (fd >= 0)
            close(fd);
        else if (errno == not_regular_type)
            known = check_e::kernel;
    }
    check.store(known, std::memory_order_relaxed);
    return known;
}

// FD's own INFO, and whether it is a regular file; false (FD closed, reason
// noted) when it is not, or cannot be looked at.
bool is_regular(int fd, struct stat &info)
{
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error == 0)
        return true;
    host_internal::close_descriptor(fd);
    host_internal::set_last_error(error);
    return false;
}

// The reason of a failed open of what was to be a regular file: a link where
// none is followed is none, and neither is what the kernel refused as such.
int open_failure(int error)
{
    return error == ELOOP || error == not_regular_type ? host_not_regular : error;
}

// Opens PATH within DIRECTORY_FD again by its name, now that its path
// descriptor is closed, and checks after the open what it is.
int open_by_name(int directory_fd, const char *path, bool follow, struct stat &info)
{
    int fd = host_internal::open_descriptor(directory_fd, path,
                                            host_internal::file_open_flags | host_internal::no_follow(follow));
    if (fd < 0) {
        host_internal::set_last_error(open_failure(host_last_error()));
        return -1;
    }
    return is_regular(fd, info) ? fd : -1;
}

// The regular file that LOCATED, a path descriptor of PATH within
// DIRECTORY_FD, stands for, opened for reading through OWN, the calling
// thread's descriptors, where it is not -1.
int open_through(int &located, int directory_fd, const char *path, bool follow, struct stat &info, int own)
{
    int error = fstat(located, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : host_not_regular;
    if (error != 0) {
        host_internal::set_last_error(error);
        return -1;
    }
    // The calling thread's own descriptors: a thread of the pool may have a
    // table of its own, which /proc/self does not show.
    char through[48];
    if (own >= 0)
        std::snprintf(through, sizeof through, "%d", located);
    else
        std::snprintf(through, sizeof through, "/proc/thread-self/fd/%d", located);
    int fd = host_internal::open_descriptor(own >= 0 ? own : AT_FDCWD, through, host_internal::file_open_flags);
    error = fd < 0 ? host_last_error() : 0;
    if (error != ENOENT && error != EMFILE && error != ENFILE)
        return fd;
    host_internal::close_descriptor(located);
    located = -1;
    return open_by_name(directory_fd, path, follow, info);
}

} // namespace

namespace host_internal {

int open_regular(int directory_fd, const char *path, bool follow, struct stat &info, int own)
{
    if (how_files_are_checked() == check_e::kernel) {
        int fd = open_descriptor(directory_fd, path, regular_open_flags(follow));
        if (fd < 0) {
            set_last_error(open_failure(host_last_error()));
            return -1;
        }
        return is_regular(fd, info) ? fd : -1;
    }
    int located = open_descriptor(directory_fd, path, static_cast<std::uint64_t>(located_open_flags(follow)));
    if (located < 0) {
        set_last_error(open_failure(host_last_error()));
        return -1;
    }
    int fd = open_through(located, directory_fd, path, follow, info, own);
    if (located >= 0) {
        int error = host_last_error();
        close_descriptor(located);
        set_last_error(error);
    }
    return fd;
}

bool kernel_opens_regular_only()
{
    return how_files_are_checked() == check_e::kernel;
}

std::uint64_t regular_open_flags(bool follow)
{
    return file_open_flags | no_follow(follow) | openat2_regular;
}

int located_open_flags(bool follow)
{
    return O_PATH | O_CLOEXEC | no_follow(follow);
}

int open_located(int &located, const char *path, bool follow, struct stat &info, int own)
{
    return open_through(located, AT_FDCWD, path, follow, info, own);
}

int own_descriptors()
{
    if (how_files_are_checked() == check_e::kernel)
        return -1;
    return open_descriptor(AT_FDCWD, "/proc/thread-self/fd", directory_open_flags);
}

} // namespace host_internal

void host_set_kernel_regular_check(bool allowed)
{
    kernel_check_allowed.store(allowed, std::memory_order_relaxed);
    check.store(check_e::unknown, std::memory_order_relaxed);
    checks_asked.store(0, std::memory_order_relaxed);
}

unsigned host_kernel_regular_checks_asked()
{
    return checks_asked.load(std::memory_order_relaxed);
}
