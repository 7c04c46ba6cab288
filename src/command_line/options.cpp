// The long options: each a whole word of its own that begins with "--",
// taken out of the arguments before anything is searched for, so that a
// misspelt one ends the run before it has read or printed anything. "--"
// alone ends them and the switches: every word after it is a file
// specification.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line/command_line.h"
#include "host/filesystem.h"

namespace {

constexpr std::string_view exclude_option = "--exclude";
constexpr const char lists_the_options[] = "; brevimar --help lists the options";

void usage_error(options_t &options, std::string line)
{
    options.command = command_e::usage_error;
    options.usage_error = std::move(line);
}

// Sets the format that the option --FORMAT asks for; a second format other
// than the first is a usage error.
void set_format(options_t &options, std::string_view format)
{
    if (!options.format.empty() && options.format != format) {
        usage_error(options, "--" + options.format + " and --" + std::string(format) + " cannot both be given" +
                                 lists_the_options);
        return;
    }
    options.format = format;
}

bool is_format(std::string_view option, const std::vector<std::string_view> &formats)
{
    for (std::string_view format : formats)
        if (option.substr(2) == format)
            return true;
    return false;
}

// Whether PATTERN holds a separator: a name that a search finds holds none,
// so such a pattern would leave nothing out.
bool holds_separator(std::string_view pattern)
{
    return pattern.find('/') != std::string_view::npos ||
           (host_backslash_separates() && pattern.find('\\') != std::string_view::npos);
}

// Takes the long option WORD into OPTIONS; a word that is no option, or one
// that cannot go with those before it, makes a usage error.
void take_option(options_t &options, const std::string &word, const std::vector<std::string_view> &formats)
{
    std::string_view option = word;
    if (option == "--help") {
        options.command = command_e::help;
    } else if (option == "--version") {
        options.command = command_e::version;
    } else if (is_format(option, formats)) {
        set_format(options, option.substr(2));
    } else if (option == "--by-family") {
        options.by_family = true;
    } else if (option == exclude_option || option == "--exclude=") {
        usage_error(options, word + " needs a pattern, as in --exclude=PATTERN" + lists_the_options);
    } else if (option.starts_with("--exclude=")) {
        std::string_view pattern = option.substr(exclude_option.size() + 1);
        if (holds_separator(pattern))
            usage_error(options, word + ": a pattern matches one name, never a path" + lists_the_options);
        else
            options.excluded.emplace_back(pattern);
    } else {
        usage_error(options, word + " is no option; brevimar --help lists them");
    }
}

bool is_word(const argument_t &argument, std::string_view text)
{
    return argument.kind == argument_kind::word && argument.text == text;
}

} // namespace

options_t take_options(argument_list &given, const std::vector<std::string_view> &formats)
{
    options_t options;
    std::vector<argument_t> &arguments = given.arguments;
    std::vector<argument_t> kept;
    kept.reserve(arguments.size());
    std::size_t i = 0;
    bool ended = false;
    for (; i < arguments.size() && options.command == command_e::count; ++i) {
        argument_t &argument = arguments[i];
        if (argument.kind == argument_kind::word && ended) {
            argument.kind = argument_kind::specification;
        } else if (is_word(argument, "-h") || is_word(argument, "-?")) {
            break;
        } else if (is_word(argument, "--")) {
            ended = true;
            continue;
        } else if (argument.kind == argument_kind::word && argument.text.starts_with("--")) {
            take_option(options, argument.text, formats);
            continue;
        }
        kept.push_back(std::move(argument));
    }
    // Past "-h" nothing is looked at: it stays as it was given.
    for (; i < arguments.size(); ++i)
        kept.push_back(std::move(arguments[i]));
    arguments = std::move(kept);
    return options;
}
