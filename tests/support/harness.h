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

struct run_options {
    std::string standard_input;
    std::string standard_output;  // a path to write to instead of capturing, such as /dev/full
    bool closed_pipe = false;     // standard output a pipe nobody reads, with SIGPIPE ignored
};

// Runs the binary with ARGUMENTS in the folder CWD.
run_result run_brevimar(const std::filesystem::path &cwd, const std::vector<std::string> &arguments,
                        const run_options &options = {});

// The banner that starts every run.
std::string banner();

// OUT with the figure after "Elapsed time: " replaced by "#.##".
std::string mask_elapsed(const std::string &out);
