#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"
#include "driver/driver.h"
#include "scanner/scanner.h"

namespace {

// A specification that collected nothing, and why, as its collection found it.
struct nothing_collected {
    const argument_t *argument;
    collected_t collected;
};

// Says on standard error why a specification found nothing: the first of
// these that applies.
void explain(const nothing_collected &nothing)
{
    const argument_t &argument = *nothing.argument;
    const char *text = argument.text.c_str();
    const collected_t &collected = nothing.collected;
    if (argument.unread_reason != 0) {
        host_notice("%s: %s\n", text, host_error_text(argument.unread_reason));
        return;
    }
    // After "--" an argument is a file specification, whatever it looks like.
    if (argument.kind == argument_kind::word && argument.text.size() > 1 && text[0] == '-') {
        host_notice("%s is no switch; the switches are -?, -h, -r, -s and -v, each given on its own\n", text);
        return;
    }
    switch (collected.why) {
    case nothing_found_e::pattern:
        host_notice("%s matches no file\n", text);
        return;
    case nothing_found_e::directory:
        host_notice("%s is a directory; give -r \"%.*s/*\" to count the files below it\n", text,
                    static_cast<int>(collected.base_length), text);
        return;
    case nothing_found_e::not_regular:
        host_notice("%s is not a regular file\n", text);
        return;
    case nothing_found_e::missing:
        host_notice("%s: %s\n", text, host_error_text(collected.error));
        return;
    }
}

void tell_notices(const argument_list &given)
{
    for (const std::string &notice : given.notices)
        host_notice("%s\n", notice.c_str());
}

bool is_switch(const argument_t &argument, const char *name)
{
    return argument.kind == argument_kind::word && argument.text == name;
}

// The names of the output formats beside the text, each an option.
std::vector<std::string_view> format_names()
{
    std::vector<std::string_view> names;
    for (const output_format &format : output_formats())
        names.emplace_back(format.name);
    return names;
}

// The printer of the output format that the command line chose.
printer_t chosen_printer(const options_t &options)
{
    for (const output_format &format : output_formats())
        if (options.format == format.name)
            return format.make();
    return text_printer(options.by_family);
}

// The scan that the environment variable BREVIMAR_SCAN names, for tests and
// measurements, instead of the fastest. A name that the build does not hold,
// or that this processor cannot run, ends the run before anything is printed.
void choose_scan_by_name()
{
    std::string name;
    if (!host_environment("BREVIMAR_SCAN", name))
        return;
    scan_choice_e choice = choose_scan(name.c_str());
    if (choice == scan_choice_e::chosen)
        return;
    std::string names;
    bool runs_here;
    for (std::size_t i = 0; const char *variant = scan_variant_name(i, runs_here); ++i) {
        if (choice == scan_choice_e::unsupported && !runs_here)
            continue;
        names.append(names.empty() ? "" : ", ").append(variant);
    }
    if (choice == scan_choice_e::unknown)
        host_notice("BREVIMAR_SCAN=%s names no scan; the scans are %s\n", name.c_str(), names.c_str());
    else
        host_notice("BREVIMAR_SCAN=%s names a scan that this processor cannot run; it runs %s\n", name.c_str(),
                    names.c_str());
    host_exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    host_time_t start = host_now();
    host_start();
    choose_scan_by_name();
    argument_list given = read_command_line(argc, argv);
    options_t options = take_options(given, format_names());
    // The usage errors, --help and --version are decided before anything is
    // searched for or printed.
    if (options.command != command_e::count) {
        tell_notices(given);
        switch (options.command) {
        case command_e::help:
            show_help();
            host_exit(0);
        case command_e::version:
            show_version();
            host_exit(0);
        case command_e::usage_error:
        case command_e::count:
            break;
        }
        host_notice("%s\n", options.usage_error.c_str());
        host_exit(1);
    }
    printer_t printer = chosen_printer(options);
    printer.format->banner(printer);
    // What reading the command line has to tell stands after the banner, as
    // everything that the run tells does.
    tell_notices(given);

    file_list list;
    std::vector<nothing_collected> found_nothing;
    for (const argument_t &argument : given.arguments) {
        if (is_switch(argument, "-r")) {
            recurse_subdirs = 1;
        } else if (is_switch(argument, "-s")) {
            show_single_file_stats = 1;
        } else if (is_switch(argument, "-v")) {
            verbose = 1;
        } else if (is_switch(argument, "-?") || is_switch(argument, "-h")) {
            show_usage();
            host_exit(0);
        } else {
            collected_t collected = argument.kind == argument_kind::name
                                        ? add_name(list, argument.text.c_str())
                                        : add_file(list, argument.text.c_str(), options.excluded);
            if (collected.count == 0 && !argument.text.empty())
                found_nothing.push_back({&argument, collected});
        }
    }

    // Every name that found nothing is told, so that no named file goes
    // missing without a word, and the count is partial, as wc and grep end
    // for a missing file; a pattern is told only when nothing was found at
    // all, and may rightly find nothing.
    bool partial = given.incomplete || list.incomplete;
    for (const nothing_collected &nothing : found_nothing) {
        bool named = nothing.collected.why != nothing_found_e::pattern;
        if (list.count == 0 || named)
            explain(nothing);
        partial = partial || named;
    }
    if (list.count == 0) {
        if (found_nothing.empty())
            host_notice("no file specification given; brevimar -h shows the usage\n");
        fatal_error(printer, {fatal_e::no_files});
    }

    run_files(list, printer, start, partial);
    // Totals short of what could not be read, or of a name that found
    // nothing, end with a status of their own, so that a script can tell
    // them from a complete count.
    host_exit(partial ? 2 : 0);
}
