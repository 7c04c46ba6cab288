#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

constexpr const char banner[] =
    "brevimar version " BREVIMAR_VERSION "\n"
    "Copyright (C) 2026 the brevimar developers. Counts code, comments and whitespace.\n"
    "\n";

constexpr const char usage[] =
    "Usage: brevimar [-switches] files\n"
    "Where:\n"
    "switches can be any one of the following\n"
    "    -?, -h   shows this help screen\n"
    "    -r       recurse subdirectories, -r must be specified before any wildcard\n"
    "             string, you must enclose your wildcard strings in '\"' characters\n"
    "    -s       show statistics for every evaluated file\n"
    "    -v       verbose mode, list every file that is evaluated\n";

} // namespace

int main(int argc, char **argv)
{
    host_time_t start = host_now();
    host_start();
    host_printf("%s", banner);

    file_list list;
    for (const std::string &argument : host_arguments(argc, argv)) {
        if (argument == "-r")
            recurse_subdirs = 1;
        else if (argument == "-s")
            show_single_file_stats = 1;
        else if (argument == "-v")
            verbose = 1;
        else if (argument == "-?" || argument == "-h") {
            host_printf("%s", usage);
            host_exit(0);
        } else
            add_file(list, argument.c_str());
    }
    if (list.count == 0)
        sys_errorf("No files to process.\n");

    run_files(list, start);
    host_exit(0);
}
