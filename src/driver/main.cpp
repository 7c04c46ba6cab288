#include <algorithm>
#include <cstring>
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

// Why SPECIFICATION, which found nothing, found nothing: the first of these
// that applies.
void explain(const std::string &specification)
{
    const char *text = specification.c_str();
    std::size_t last = specification.find_last_of("/\\");
    const char *last_component = last == std::string::npos ? text : text + last + 1;
    if (specification.size() > 1 && specification[0] == '-') {
        host_notice("%s is no switch; the switches are -?, -h, -r, -s and -v, each given on its own\n", text);
        return;
    }
    if (host_has_wildcards(last_component)) {
        host_notice("%s matches no file\n", text);
        return;
    }
    std::string path = specification;
    std::replace(path.begin(), path.end(), '\\', '/');
    switch (host_lookup(path.c_str())) {
    case host_directory: {
        std::string base = specification.substr(0, specification.find_last_not_of("/\\") + 1);
        host_notice("%s is a directory; give -r \"%s/*\" to count the files below it\n", text, base.c_str());
        return;
    }
    case host_regular:
    case host_other:
        host_notice("%s is not a regular file\n", text);
        return;
    case host_missing:
        host_notice("%s: %s\n", text, host_error_text(host_last_error()));
        return;
    }
}

// Says on standard error why nothing was found, for every specification in
// turn, before the run ends with "No files to process.".
void explain_nothing_found(const std::vector<std::string> &specifications)
{
    bool any = false;
    for (const std::string &specification : specifications) {
        if (specification.empty())
            continue;
        explain(specification);
        any = true;
    }
    if (!any)
        host_notice("no file specification given; brevimar -h shows the usage\n");
}

} // namespace

int main(int argc, char **argv)
{
    host_time_t start = host_now();
    host_start();
    host_printf("%s", banner);

    file_list list;
    std::vector<std::string> specifications;
    for (std::string &argument : host_arguments(argc, argv)) {
        if (argument == "-r")
            recurse_subdirs = 1;
        else if (argument == "-s")
            show_single_file_stats = 1;
        else if (argument == "-v")
            verbose = 1;
        else if (argument == "-?" || argument == "-h") {
            host_printf("%s", usage);
            host_exit(0);
        } else {
            add_file(list, argument.c_str());
            if (list.count == 0)
                specifications.push_back(std::move(argument));
        }
    }
    if (list.count == 0) {
        explain_nothing_found(specifications);
        sys_errorf("No files to process.\n");
    }

    run_files(list, start);
    host_exit(0);
}
