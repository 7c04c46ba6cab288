// JSON: one document on standard output, written as the run goes, so that a
// list of any length costs no memory: its head when the run starts, a line
// for each entry as it is done, and at the end the totals, or the error that
// ended the run. Nothing else reaches standard output; -s and -v change
// nothing here.
//
// {"format":1,"version":"0.92","files":[
// {"name":"./a.c","family":"c-family","code_lines":1,...,"whitespace_chars":2},
// {"name":"./notes.txt","skipped":true}
// ],
// "status":"done","partial":false,"evaluated":1,"skipped":1,
// "totals":{"code_lines":1,...},
// "families":{
// "c-family":{"name":"C-family","files":1,"code_lines":1,...},
// ...},
// "seconds":0.004}
//
// A failed run ends its document with "status":"failed" and "error" in place
// of the counts, and says so on standard error too.
//
// Strings are UTF-8 as every strict parser reads them: the control characters
// (U+0000 to U+001F, U+007F to U+009F), the quote and the backslash are
// escaped, and each ill-formed part of a name that is no valid UTF-8 becomes
// U+FFFD, as the Unicode Standard's decoders replace them; such a name gets
// its exact bytes in hexadecimal beside it ("name_bytes").

#include <charconv>
#include <cstdio>
#include <string>

#include "host/console.h"
#include "host/filesystem.h"
#include "report/report.h"

namespace {

// The version of the document's layout, which a consumer can check: it grows
// when a key changes its meaning or goes away, not when keys are added.
constexpr int format_version = 1;

struct json_state {
    bool head_written = false;
    bool entries_written = false;
    std::string line;  // the text being made; its room is kept from entry to entry
};

json_state &state_of(printer_t &printer)
{
    return *static_cast<json_state *>(printer.state.get());
}

// The length of the UTF-8 sequence that starts at TEXT when it is well formed;
// otherwise 0, and ILL_FORMED the length of the longest start of a well-formed
// sequence there (at least 1), which one U+FFFD replaces. TEXT ends with a NUL,
// which no sequence holds, so no byte past it is read.
std::size_t utf8_sequence(const unsigned char *text, std::size_t &ill_formed)
{
    unsigned char lead = text[0];
    std::size_t following;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        ill_formed = 1;
        return 0;
    }
    for (std::size_t i = 1; i <= following; ++i, low = 0x80, high = 0xBF) {
        if (text[i] < low || text[i] > high) {
            ill_formed = i;
            return 0;
        }
    }
    return following + 1;
}

void append_escape(std::string &out, unsigned code)
{
    constexpr const char hex[] = "0123456789abcdef";
    switch (code) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xF];
}

// Appends TEXT as a JSON string; false when TEXT is no valid UTF-8, and its
// ill-formed parts were replaced.
bool append_string(std::string &out, const char *text)
{
    bool valid = true;
    out += '"';
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    while (*at != 0) {
        // A run of printable ASCII, the whole of most names, goes in at once.
        const unsigned char *plain = at;
        while (*plain >= 0x20 && *plain < 0x7F && *plain != '"' && *plain != '\\')
            ++plain;
        out.append(reinterpret_cast<const char *>(at), static_cast<std::size_t>(plain - at));
        at = plain;
        if (*at == 0)
            break;
        std::size_t ill_formed = 0;
        std::size_t length = *at < 0x80 ? 1 : utf8_sequence(at, ill_formed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += ill_formed;
            valid = false;
        } else if (*at == '"' || *at == '\\') {
            out += '\\';
            out += static_cast<char>(*at++);
        } else if (*at < 0x80) {
            append_escape(out, *at++);
        } else if (*at == 0xC2 && at[1] < 0xA0) {
            append_escape(out, at[1]);  // U+0080 to U+009F
            at += 2;
        } else {
            out.append(reinterpret_cast<const char *>(at), length);
            at += length;
        }
    }
    out += '"';
    return valid;
}

// Appends "KEY":"NAME", and where NAME is no valid UTF-8 its exact bytes as
// "KEY_bytes":"HEX".
void append_name(std::string &out, const char *key, const char *name)
{
    constexpr const char hex[] = "0123456789abcdef";
    out.append("\"").append(key).append("\":");
    if (append_string(out, name))
        return;
    out.append(",\"").append(key).append("_bytes\":\"");
    for (const auto *at = reinterpret_cast<const unsigned char *>(name); *at != 0; ++at) {
        out += hex[*at >> 4];
        out += hex[*at & 0xF];
    }
    out += '"';
}

void append_count(std::string &out, const char *key, std::uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(",\"").append(key).append("\":").append(digits, static_cast<std::size_t>(end - digits));
}

// The six counts, each after a comma.
void append_counts(std::string &out, const statistics_t &stats)
{
    append_count(out, "code_lines", stats.code_lines);
    append_count(out, "comment_lines", stats.comment_lines);
    append_count(out, "empty_lines", stats.empty_lines);
    append_count(out, "code_chars", stats.code_chars);
    append_count(out, "comment_chars", stats.comment_chars);
    append_count(out, "whitespace_chars", stats.whitespace_chars);
}

void print(const std::string &text)
{
    host_printf("%.*s", static_cast<int>(text.size()), text.data());
}

void write_head(json_state &state)
{
    host_printf("{\"format\":%d,\"version\":\"%s\",\"files\":[", format_version, BREVIMAR_VERSION);
    state.head_written = true;
}

void print_banner(printer_t &) {}

void run_started(printer_t &printer, std::uint64_t)
{
    write_head(state_of(printer));
}

void entry_started(printer_t &, const char *) {}

void entry_done(printer_t &printer, const entry_report &entry)
{
    json_state &state = state_of(printer);
    std::string &line = state.line;
    line.assign(state.entries_written ? ",\n{" : "\n{");
    state.entries_written = true;
    append_name(line, "name", entry.name);
    if (entry.outcome == entry_outcome_e::skipped) {
        line.append(",\"skipped\":true}");
    } else {
        line.append(",\"family\":\"").append(entry.family->id).append("\"");
        append_counts(line, *entry.stats);
        line += '}';
    }
    print(line);
}

void run_done(printer_t &printer, const run_report &run)
{
    std::string &out = state_of(printer).line;
    out.assign("\n],\n\"status\":\"done\",\"partial\":").append(run.partial ? "true" : "false");
    append_count(out, "evaluated", run.evaluated);
    append_count(out, "skipped", run.skipped);
    out.append(",\n\"totals\":{");
    std::size_t from = out.size();
    append_counts(out, run.totals);
    out.erase(from, 1);  // the comma before the first count
    out.append("},\n\"families\":{");
    for (std::size_t i = 0; i < run.family_count; ++i) {
        const family_report &family = run.families[i];
        out.append(i == 0 ? "\n\"" : ",\n\"").append(family.id).append("\":{\"name\":\"").append(family.name);
        out += '"';
        append_count(out, "files", family.files);
        append_counts(out, family.totals);
        out += '}';
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.seconds);
    out.append("},\n\"seconds\":").append(seconds).append("}\n");
    print(out);
}

void fatal(printer_t &printer, const fatal_report &fatal)
{
    json_state &state = state_of(printer);
    if (!state.head_written)
        write_head(state);
    std::string message = fatal_message(fatal, fatal.name);
    std::string &out = state.line;
    out.assign("\n],\n\"status\":\"failed\",\"error\":{\"message\":");
    append_string(out, message.c_str());
    if (fatal.name != nullptr) {
        out += ',';
        append_name(out, "file", fatal.name);
    }
    if (fatal.error != 0) {
        out.append(",\"reason\":");
        append_string(out, host_error_text(fatal.error));
    }
    out.append("}}\n");
    print(out);
    host_notice("Fatal error: %s\n", message.c_str());
}

constexpr printer_format json_format = {print_banner, run_started, entry_started, entry_done, run_done, fatal};

} // namespace

printer_t json_printer()
{
    return {&json_format, {new json_state, [](void *state) { delete static_cast<json_state *>(state); }}};
}
