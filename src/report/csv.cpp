// CSV: a header line, then one row for each evaluated file as it is done, in
// list order: its name, its family's id and the six counts. Fields are quoted
// as RFC 4180 has it, where they hold a comma, a double quote, a carriage
// return or a line feed, a double quote inside written twice; every record
// ends with a line feed. Names are written byte for byte, as the text writes
// them (on a terminal with their control characters shown as "?"). Skipped
// files, totals and times have no row; -s and -v change nothing here. A failed
// run keeps the rows printed before the failure, and its message goes to
// standard error.

#include <charconv>
#include <cstring>
#include <string>

#include "host/console.h"
#include "report/report.h"

namespace {

struct csv_state {
    bool header_written = false;
    std::string line;   // the row being made; its room is kept from row to row
    std::string shown;  // room for a name as a terminal shows it
};

csv_state &state_of(printer_t &printer)
{
    return *static_cast<csv_state *>(printer.state.get());
}

void write_header(csv_state &state)
{
    host_printf("name,family,code_lines,comment_lines,empty_lines,code_chars,comment_chars,whitespace_chars\n");
    state.header_written = true;
}

void append_field(std::string &out, const char *text)
{
    if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        out.append(text);
        return;
    }
    out += '"';
    for (const char *at = text; *at != '\0'; ++at) {
        if (*at == '"')
            out += '"';
        out += *at;
    }
    out += '"';
}

void append_count(std::string &out, std::uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(",").append(digits, static_cast<std::size_t>(end - digits));
}

void print_banner(printer_t &) {}

void run_started(printer_t &printer, std::uint64_t)
{
    write_header(state_of(printer));
}

void entry_started(printer_t &, const char *) {}

void entry_done(printer_t &printer, const entry_report &entry)
{
    if (entry.outcome == entry_outcome_e::skipped)
        return;
    csv_state &state = state_of(printer);
    std::string &line = state.line;
    line.clear();
    append_field(line, host_shown_name(entry.name, state.shown));
    line.append(",").append(entry.family->id);
    const statistics_t &stats = *entry.stats;
    for (std::uint64_t count : {stats.code_lines, stats.comment_lines, stats.empty_lines, stats.code_chars,
                                stats.comment_chars, stats.whitespace_chars})
        append_count(line, count);
    line += '\n';
    host_write(line.data(), line.size());
}

void run_done(printer_t &, const run_report &) {}

// The table stays one, the header included, whatever the failure.
void fatal(printer_t &printer, const fatal_report &fatal)
{
    csv_state &state = state_of(printer);
    if (!state.header_written)
        write_header(state);
    host_notice("Fatal error: %s\n", fatal_message(fatal, fatal.name).c_str());
}

constexpr printer_format csv_format = {print_banner, run_started, entry_started, entry_done, run_done, fatal};

} // namespace

printer_t csv_printer()
{
    return {&csv_format, {new csv_state, [](void *state) { delete static_cast<csv_state *>(state); }}};
}
