// Runs the built brevimar in a fixture tree and captures what it prints. How
// it is started is the platform's (harness_posix.cpp, harness_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of the tests' own machinery, not of brevimar: a call that the
// harness makes to the system failed, before brevimar ran or around its run.
// Its text begins with "test harness failed (not brevimar)", names the call,
// and gives the system's error code and the system's text for it.
struct harness_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Throws the harness_failure of CALL (what was called, on what) with the
// system's error CODE and its TEXT.
[[noreturn]] void harness_failed(const std::string &call, long code, const std::string &text);
// Throws the harness_failure of CALL with the system's last error (errno, or
// GetLastError() on Windows); called at once after the call that failed.
[[noreturn]] void harness_call_failed(const std::string &call);

struct fixture_file {
    std::string path;     // relative to the tree; folders are made as needed
    std::string content;
};

// A temporary folder that is removed with everything below it.
struct temp_tree {
    explicit temp_tree(const std::vector<fixture_file> &files = {});
    ~temp_tree();
    temp_tree(const temp_tree &) = delete;
    temp_tree &operator=(const temp_tree &) = delete;

    void write(const std::string &path, const std::string &content) const;
    std::filesystem::path root;
};

// The whole content of the file at PATH, byte for byte; empty when it cannot
// be read.
std::string read_file(const std::filesystem::path &path);

struct run_result {
    std::string out;
    std::string err;
    int status;  // the exit status, or 128 plus the signal that ended it
};

// A resource limit (RLIMIT_AS, RLIMIT_STACK, ...) that the run starts under.
struct resource_limit {
    int resource;
    unsigned long long value;
};

struct run_options {
    std::string standard_input;
    std::string standard_input_path;  // a path to read from instead, such as a directory
    std::string standard_output;  // a path to write to instead of capturing, such as /dev/full
    bool closed_pipe = false;     // standard output a pipe nobody reads, with SIGPIPE ignored
    bool closed_output = false;   // standard output closed when the run starts
    bool terminal_output = false; // standard output a terminal (a pseudo-terminal, raw), read into OUT
    // Standard output and error one pipe, read into OUT in the order the run
    // wrote them; ERR is then empty.
    bool joined_output = false;
    // Standard input a pipe left non-blocking, which holds STANDARD_INPUT at the
    // start and gets this only once the run has read all of that.
    std::string standard_input_later;
    // Standard output a pipe left non-blocking, as small as the system makes
    // one and full when the run starts, which the test empties only once the
    // run waits (or has ended), and then reads to its end: a reader slower
    // than the run, so that the run's first write finds no room.
    bool non_blocking_output = false;
    // io_uring_enter fails with EINTR every time, as a sandbox's filter may
    // make it (a seccomp filter of the run's own); Linux only.
    bool io_uring_interrupted = false;
    // openat2 fails with ENOSYS, as on a kernel before it or in a sandbox
    // that does not know it, so that the run takes the way of kernels that
    // cannot refuse what is no regular file; Linux only.
    bool openat2_refused = false;
    // /proc is not mounted for the run (an empty folder over it, in a mount
    // namespace of the run's own); Linux, and only as root.
    bool without_proc = false;
    bool closed_input = false;    // the run starts with descriptor 0 closed, as after 0<&-
    bool one_processor = false;   // runs on the first processor only: the one-thread run
    std::vector<resource_limit> limits;
    // No new process or thread allowed (RLIMIT_NPROC 0). Root is exempt from
    // that limit, so as root the run drops to the user "nobody" first; the tree
    // must then be readable by everyone.
    bool no_new_threads = false;
    // Runs as a user without privileges ("nobody" when the tests run as root),
    // so that permissions apply; the tree must then be open to everyone.
    bool unprivileged = false;
    // Environment variables set for the run, as NAME=VALUE.
    std::vector<std::string> environment;
    // On Windows, where the program splits its command line itself: the
    // line after the program's name as a user types it, unquoted words and
    // all, after the arguments.
    std::string command_line;
};

// Runs the binary with ARGUMENTS in the folder CWD. A call of the harness that
// fails, in starting the run or in capturing it, throws a harness_failure;
// whatever brevimar did is in the result.
run_result run_brevimar(const std::filesystem::path &cwd, const std::vector<std::string> &arguments,
                        const run_options &options = {});

// Lets every user read TREE and enter its folders, for a run that drops to
// another user.
void open_to_everyone(const temp_tree &tree);

// The system's reasons for what the tests provoke, in the words in which
// brevimar reports them: a name that names nothing, a path through a file as
// if it were a directory.
std::string no_such_file();
std::string not_a_directory();
// The reason of a write to a pipe that nobody reads any more.
std::string broken_pipe();

// What the tests ask of the system beyond the C++ library, made by the
// platform's file of the harness; each says where the system has no such
// thing, and the test is then marked as not applying.
//
// The systems that a row of a table runs on, and whether it runs on this one;
// a row that does not is marked as not applying, with its reason.
enum class only_on { any, posix, windows };
bool runs_here(only_on systems);
// Whether names match without regard to case on this system.
bool names_ignore_case();
// A path that names a device, the null device.
std::string device_path();
// A FIFO at PATH; false where the system has none.
bool make_fifo(const std::filesystem::path &path);
// At PATH, a link to a file that opens but fails every read (/proc/self/mem);
// false where the system has none.
bool make_read_failing_link(const std::filesystem::path &path);
// At PATH, a link to a regular file whose read would wait for ever
// (/proc/kmsg, which only root may read); false where there is none.
bool make_endless_file_link(const std::filesystem::path &path);
// The name, in a directory, of an entry that is no regular file and whose
// open or read would block: a FIFO made in DIRECTORY, or where the system
// has none, the name of a device, which needs no making.
std::string make_blocking_entry(const std::filesystem::path &directory);
// The system's number of this process.
long this_process();
// The descriptors or handles that the process holds open.
int open_descriptor_count();
// Whether the system gives this process an io_uring that can open and close
// files ahead, as the program asks for one: not under an emulator that has
// none, in a sandbox that refuses it, or on a kernel before 5.17. Asked of
// the system itself, so that it says the same whatever the program does.
// POSIX only.
bool system_gives_io_uring();

// A pipe for the host to read from: the test writes into WRITING, from
// another thread, and closes it at the end.
struct test_pipe {
    std::intptr_t reading;
    std::intptr_t writing;
};
test_pipe make_pipe();
void write_to(std::intptr_t writing, const std::string &bytes);
void close_descriptor(std::intptr_t descriptor);
// A file of the test's own, to fill again and again: BYTES replace what it
// held, and the next read starts at its beginning.
std::intptr_t make_scratch_file();
void fill_scratch_file(std::intptr_t file, const std::string &bytes);
// An open descriptor that every read fails on, and the system's error that
// the read gives.
std::intptr_t open_failing_reads(int &error);

// The banner that starts every run.
std::string banner();

// OUT with the figure after "Elapsed time: " replaced by "#.##".
std::string mask_elapsed(const std::string &out);

// Pieces of the output that many runs print: the usage text of -h and
// --help, the elapsed time as masked, the progress bar, the totals of empty
// files, and the end of a run that found nothing.
extern const std::string usage_text;
extern const std::string masked_elapsed;
extern const std::string dots;
extern const std::string empty_totals;
extern const std::string nothing_to_do;

// Null, or why a run without /proc cannot be made here: it needs root.
const char *why_proc_cannot_be_hidden();
// Puts an empty folder over /proc for the calling process alone, which must
// have one thread only (a child of the tests); false where it cannot.
bool hide_proc();

// Null, or why the resource limit tests cannot run in this build: a
// sanitizer's runtime, or an emulator, needs more address space, stack and
// threads than the limits leave.
const char *why_limits_cannot_be_tested();

// Makes the run's next pool one of WORKERS workers (the calling thread
// included), of which the system grants only the first GRANTED threads of
// the pool.
void use_workers(unsigned workers, unsigned granted = ~0u);
