// Runs the built brevimar in a fixture tree and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
    // Standard input a pipe left non-blocking, which holds STANDARD_INPUT at the
    // start and gets this only once the run has read all of that.
    std::string standard_input_later;
    // io_uring_enter fails with EINTR every time, as a sandbox's filter may
    // make it (a seccomp filter of the run's own); Linux only.
    bool io_uring_interrupted = false;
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
};

// Runs the binary with ARGUMENTS in the folder CWD.
run_result run_brevimar(const std::filesystem::path &cwd, const std::vector<std::string> &arguments,
                        const run_options &options = {});

// Lets every user read TREE and enter its folders, for a run that drops to
// another user.
void open_to_everyone(const temp_tree &tree);

// The banner that starts every run.
std::string banner();

// OUT with the figure after "Elapsed time: " replaced by "#.##".
std::string mask_elapsed(const std::string &out);

// Null, or why the resource limit tests cannot run in this build: a
// sanitizer's runtime, or an emulator, needs more address space, stack and
// threads than the limits leave.
const char *why_limits_cannot_be_tested();

// Makes the run's next pool one of WORKERS workers (the calling thread
// included), of which the system grants only the first GRANTED threads of
// the pool.
void use_workers(unsigned workers, unsigned granted = ~0u);
