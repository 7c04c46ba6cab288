// Runs the built binary on a POSIX system: a child made by fork, its
// standard streams on files, its limits set before it execs the binary.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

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
    // The emulator's words, then the binary's path and arguments.
    std::vector<std::string> emulator_words;
    for (std::string rest = BREVIMAR_EMULATOR;;) {
        std::size_t bar = rest.find('|');
        emulator_words.push_back(rest.substr(0, bar));
        if (bar == std::string::npos)
            break;
        rest.erase(0, bar + 1);
    }
    std::vector<char *> emulated;
    for (std::string &word : emulator_words)
        emulated.push_back(word.data());
    emulated.insert(emulated.end(), argv.begin(), argv.end());
#endif
    int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t child = fork();
    if (child == 0) {
        int in = open(options.standard_input_path.empty() ? in_path.c_str() : options.standard_input_path.c_str(),
                      O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        close(in);
        close(out);
        close(err);
        if (options.closed_pipe) {
            // An ignored signal stays ignored across exec, so writes fail with EPIPE.
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) < 0)
                _exit(127);
            close(ends[0]);
            close(ends[1]);
            signal(SIGPIPE, SIG_IGN);
        }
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
    int status = 0;
    waitpid(child, &status, 0);
    run_result result;
    result.out = options.standard_output.empty() && !options.closed_pipe ? read_file(out_path) : "";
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

std::string make_blocking_entry(const fs::path &directory)
{
    if (mkfifo((directory / "pipe.c").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
    return "pipe.c";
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
        throw std::runtime_error("pipe failed");
    return {ends[0], ends[1]};
}

void write_to(std::intptr_t writing, const std::string &bytes)
{
    if (write(static_cast<int>(writing), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write failed");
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
        throw std::runtime_error("memfd_create failed");
    return fd;
}

void fill_scratch_file(std::intptr_t file, const std::string &bytes)
{
    int fd = static_cast<int>(file);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("the scratch file cannot be filled");
}

// A directory opened as a file: every read fails with EISDIR.
std::intptr_t open_failing_reads(int &error)
{
    error = EISDIR;
    return open("/", O_RDONLY | O_DIRECTORY);
}
