// Runs the built binary on a POSIX system: a child made by fork, its
// standard streams on files, its limits set before it execs the binary.
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#if __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#endif
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// In the child: makes the system call CALL fail with ERROR, and nothing else.
bool refuse_call(unsigned call, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

// In the child: an empty folder over /proc, in a mount namespace of its own.
// The mounts below are made private first, so that nothing of it reaches the
// namespace of the tests; in a chroot, whose root is no mount point, that is
// done from /proc down.
bool hide_proc()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
        mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("none", "/proc", "tmpfs", MS_RDONLY, nullptr) == 0;
}

namespace {

// In the child: makes the slave of the pseudo-terminal TERMINAL, in raw mode
// so that what is written arrives unchanged, the standard output.
bool output_to_terminal(int terminal)
{
    int slave = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0)
        return false;
    cfmakeraw(&mode);
    return tcsetattr(slave, TCSANOW, &mode) == 0 && dup2(slave, 1) == 1 && close(slave) == 0;
}

// Everything the terminal (or a pipe) shows until its last writer has closed
// it.
std::string read_terminal(int terminal)
{
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(terminal, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    return text;
}

// Writes LATER into the pipe WRITER once the child has read what it held, or
// has ended; then closes it.
void feed_later(int writer, pid_t child, const std::string &later)
{
    for (;;) {
        int unread = 0;
        siginfo_t ended{};
        if (ioctl(writer, FIONREAD, &unread) != 0 || unread == 0 ||
            waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            break;
        usleep(1000);
    }
    ssize_t ignored = write(writer, later.data(), later.size());
    (void)ignored;
    close(writer);
}

#if defined(BREVIMAR_EMULATOR)
// The emulator opens the binary by its path after the run has dropped to
// another user, who may not enter the folders above the build (root's home,
// a folder of mktemp -d): such runs get a copy in a folder open to everyone,
// made once for the test process and removed when it ends.
const std::string &binary_open_to_everyone()
{
    static temp_tree folder;
    static const std::string copy = [] {
        fs::path path = folder.root / "brevimar";
        fs::copy_file(BREVIMAR_BINARY, path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        open_to_everyone(folder);
        return path.string();
    }();
    return copy;
}
#endif

// Fills the pipe whose writing end is WRITER, left non-blocking, until it
// takes no more; how many bytes it took.
std::size_t fill_pipe(int writer)
{
    std::size_t filled = 0;
    const std::string block(512, '#');
    for (ssize_t put; (put = write(writer, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(put);
    for (ssize_t put; (put = write(writer, block.data(), 1)) > 0;)
        filled += static_cast<std::size_t>(put);
    return filled;
}

// Whether the process CHILD has ended, or its first thread sleeps.
bool ended_or_waiting(pid_t child)
{
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && line.compare(after_name, 3, ") S") == 0;
}

// What the run CHILD wrote into the pipe READER behind the FILLED bytes that
// were there before it: read only once the run waits or has ended.
std::string read_when_waited_for(int reader, pid_t child, std::size_t filled)
{
    while (!ended_or_waiting(child))
        usleep(1000);
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(reader, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    return text.substr(std::min(filled, text.size()));
}

} // namespace

void harness_call_failed(const std::string &call)
{
    int error = errno;
    harness_failed(call, error, std::strerror(error));
}

long this_process()
{
    return static_cast<long>(getpid());
}

run_result run_brevimar(const fs::path &cwd, const std::vector<std::string> &arguments,
                        const run_options &options)
{
    temp_tree capture;
    fs::path in_path = capture.root / "in", out_path = capture.root / "out",
             err_path = capture.root / "err";
    std::ofstream(in_path, std::ios::binary) << options.standard_input;
    if (!options.standard_output.empty())
        out_path = options.standard_output;

    std::vector<char *> argv;
    std::string program = BREVIMAR_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string &argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

#if defined(BREVIMAR_EMULATOR)
    // The emulator's words, then the binary's path and arguments; a run as
    // another user is handed the copy that user can open, under the name the
    // other runs see.
    bool dropped = (options.no_new_threads || options.unprivileged) && geteuid() == 0;
    std::vector<std::string> emulator_words;
    for (std::string rest = BREVIMAR_EMULATOR;;) {
        std::size_t bar = rest.find('|');
        emulator_words.push_back(rest.substr(0, bar));
        if (bar == std::string::npos)
            break;
        rest.erase(0, bar + 1);
    }
    std::string reachable = dropped ? binary_open_to_everyone() : program;
    if (dropped)
        emulator_words.insert(emulator_words.end(), {"-0", program});
    std::vector<char *> emulated;
    for (std::string &word : emulator_words)
        emulated.push_back(word.data());
    emulated.push_back(reachable.data());
    emulated.insert(emulated.end(), argv.begin() + 1, argv.end());
#endif
    int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (binary < 0)
        harness_call_failed("open of " + program);
    int terminal = -1;
    if (options.terminal_output &&
        ((terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 || grantpt(terminal) != 0 ||
         unlockpt(terminal) != 0))
        harness_call_failed("posix_openpt for the run's terminal");
    int joined_pipe[2] = {-1, -1};
    if (options.joined_output && pipe2(joined_pipe, O_CLOEXEC) != 0)
        harness_call_failed("pipe2 for the run's joined output");
    int input_pipe[2] = {-1, -1};
    bool later = !options.standard_input_later.empty();
    if (later) {
        if (pipe2(input_pipe, O_CLOEXEC) != 0 || fcntl(input_pipe[0], F_SETFL, O_NONBLOCK) != 0 ||
            write(input_pipe[1], options.standard_input.data(), options.standard_input.size()) !=
                static_cast<ssize_t>(options.standard_input.size()))
            harness_call_failed("pipe2 for the run's standard input");
    }
    int output_pipe[2] = {-1, -1};
    std::size_t filled = 0;
    if (options.non_blocking_output) {
        if (pipe2(output_pipe, O_CLOEXEC) != 0 || fcntl(output_pipe[0], F_SETPIPE_SZ, 1) < 0 ||
            fcntl(output_pipe[1], F_SETFL, O_NONBLOCK) != 0)
            harness_call_failed("pipe2 for the run's non-blocking standard output");
        filled = fill_pipe(output_pipe[1]);
    }
    pid_t child = fork();
    if (child < 0)
        harness_call_failed("fork of the run");
    if (child == 0) {
        int in = later ? input_pipe[0]
                       : open(options.standard_input_path.empty() ? in_path.c_str()
                                                                  : options.standard_input_path.c_str(),
                              O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        close(in);
        close(out);
        close(err);
        if (options.terminal_output && !output_to_terminal(terminal))
            _exit(127);
        if (options.joined_output && (dup2(joined_pipe[1], 1) != 1 || dup2(joined_pipe[1], 2) != 2))
            _exit(127);
        if (options.closed_output)
            close(1);
        if (options.non_blocking_output && dup2(output_pipe[1], 1) != 1)
            _exit(127);
        if (options.without_proc && !hide_proc())
            _exit(127);
        if (options.io_uring_interrupted && !refuse_call(__NR_io_uring_enter, EINTR))
            _exit(127);
        if (options.openat2_refused && !refuse_call(__NR_openat2, ENOSYS))
            _exit(127);
        if (options.closed_pipe) {
            // An ignored signal stays ignored across exec, so writes fail with EPIPE.
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) < 0)
                _exit(127);
            close(ends[0]);
            close(ends[1]);
            signal(SIGPIPE, SIG_IGN);
        }
        if (options.closed_input)
            close(0);
        if (options.one_processor) {
            cpu_set_t first;
            CPU_ZERO(&first);
            CPU_SET(0, &first);
            if (sched_setaffinity(0, sizeof first, &first) != 0)
                _exit(127);
        }
        if ((options.no_new_threads || options.unprivileged) && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(127);
        if (options.no_new_threads) {
            // Dropping to another user cleared root's exemption; the limit
            // comes after, so that the exec itself is not refused.
            rlimit none{0, 0};
            if (setrlimit(RLIMIT_NPROC, &none) != 0)
                _exit(127);
        }
        for (const std::string &setting : options.environment) {
            std::size_t equals = setting.find('=');
            if (setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1) != 0)
                _exit(127);
        }
        for (const resource_limit &limit : options.limits) {
            rlimit value{limit.value, limit.value};
            if (setrlimit(limit.resource, &value) != 0)
                _exit(127);
        }
        // Only 0, 1 and 2 go to the run, so that a descriptor limit means what
        // it says; the binary's own descriptor closes on the exec.
        if (dup2(binary, 3) != 3 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0 || close_range(4, ~0u, 0) != 0)
            _exit(127);
#if defined(BREVIMAR_EMULATOR)
        execvp(emulated[0], emulated.data());
#else
        fexecve(3, argv.data(), environ);
#endif
        _exit(127);
    }
    close(binary);
    std::string shown;
    std::thread reader;
    if (options.terminal_output)
        reader = std::thread([&] { shown = read_terminal(terminal); });
    if (options.joined_output) {
        close(joined_pipe[1]);
        reader = std::thread([&] { shown = read_terminal(joined_pipe[0]); });
    }
    if (later) {
        close(input_pipe[0]);
        feed_later(input_pipe[1], child, options.standard_input_later);
    }
    std::string piped;
    if (options.non_blocking_output) {
        close(output_pipe[1]);
        piped = read_when_waited_for(output_pipe[0], child, filled);
        close(output_pipe[0]);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run_result result;
    if (options.terminal_output) {
        reader.join();
        close(terminal);
    }
    if (options.joined_output) {
        reader.join();
        close(joined_pipe[0]);
    }
    result.out = options.terminal_output || options.joined_output ? shown
               : options.non_blocking_output ? piped
               : options.standard_output.empty() && !options.closed_pipe && !options.closed_output ? read_file(out_path)
                                                                                                   : "";
    result.err = read_file(err_path);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string no_such_file()
{
    return std::strerror(ENOENT);
}

std::string not_a_directory()
{
    return std::strerror(ENOTDIR);
}

std::string broken_pipe()
{
    return std::strerror(EPIPE);
}

bool runs_here(only_on systems)
{
    return systems != only_on::windows;
}

bool names_ignore_case()
{
    return false;
}

std::string device_path()
{
    return "/dev/null";
}

bool make_fifo(const fs::path &path)
{
    return mkfifo(path.c_str(), 0644) == 0;
}

bool make_read_failing_link(const fs::path &path)
{
    fs::create_symlink("/proc/self/mem", path);
    return true;
}

const char *why_proc_cannot_be_hidden()
{
    // The emulator and a sanitizer's runtime read /proc themselves.
    if (why_limits_cannot_be_tested() != nullptr)
        return "the emulator or the sanitizer's runtime needs /proc itself";
    return geteuid() == 0 ? nullptr : "a mount namespace without /proc needs root";
}

bool make_endless_file_link(const fs::path &path)
{
    int kmsg = open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (kmsg < 0)
        return false;
    close(kmsg);
    fs::create_symlink("/proc/kmsg", path);
    return true;
}

std::string make_blocking_entry(const fs::path &directory)
{
    if (mkfifo((directory / "pipe.c").c_str(), 0600) != 0)
        harness_call_failed("mkfifo of " + (directory / "pipe.c").string());
    return "pipe.c";
}

bool system_gives_io_uring()
{
#if defined(__NR_io_uring_setup) && defined(IORING_FEAT_CQE_SKIP)
    io_uring_params params{};
    long fd = syscall(__NR_io_uring_setup, 4, &params);
    if (fd < 0)
        return false;
    close(static_cast<int>(fd));
    constexpr unsigned needed = IORING_FEAT_NODROP | IORING_FEAT_CQE_SKIP;
    return (params.features & needed) == needed;
#else
    return false;
#endif
}

int open_descriptor_count()
{
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

test_pipe make_pipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        harness_call_failed("pipe for a test's pipe");
    return {ends[0], ends[1]};
}

void write_to(std::intptr_t writing, const std::string &bytes)
{
    ssize_t written = write(static_cast<int>(writing), bytes.data(), bytes.size());
    if (written < 0)
        harness_call_failed("write to a test's pipe");
    if (written != static_cast<ssize_t>(bytes.size()))
        harness_failed("write to a test's pipe", 0,
                       "wrote " + std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes");
}

void close_descriptor(std::intptr_t descriptor)
{
    close(static_cast<int>(descriptor));
}

// A file in memory: no disk is written, however often it is filled.
std::intptr_t make_scratch_file()
{
    int fd = memfd_create("brevimar-test", 0);
    if (fd < 0)
        harness_call_failed("memfd_create of the scratch file");
    return fd;
}

void fill_scratch_file(std::intptr_t file, const std::string &bytes)
{
    int fd = static_cast<int>(file);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        harness_call_failed("filling the scratch file");
}

// A directory opened as a file: every read fails with EISDIR.
std::intptr_t open_failing_reads(int &error)
{
    error = EISDIR;
    return open("/", O_RDONLY | O_DIRECTORY);
}
