// JSON: one document on standard output, written as the run goes, so that a
// list of any length costs no memory: its head when the run starts, a line
// for each entry as it is done, and at the end the totals, or the error that
// ended the run. Nothing else reaches standard output; -s and -v change
// nothing here. The lines are made in a buffer of the printer's own and
// handed to the console a buffer at a time, unformatted: a line made with the
// console's formatting, for each of tens of thousands of files, cost a tenth
// of a run's instructions.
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
// (U+0000 to U+001F, U+007F to U+009F), the bidirectional controls (U+202A to
// U+202E, U+2066 to U+2069), the quote and the backslash are escaped, so that
// the document does nothing to a terminal either, and each ill-formed part of
// a name that is no valid UTF-8 becomes U+FFFD, as the Unicode Standard's
// decoders replace them; such a name gets its exact bytes in hexadecimal
// beside it ("name_bytes").

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/filesystem.h"
#include "report/report.h"

namespace {

// The version of the document's layout, which a consumer can check: it grows
// when a key changes its meaning or goes away, not when keys are added.
constexpr int format_version = 1;

constexpr std::size_t buffer_size = 65536;

struct json_state {
    bool head_written = false;
    bool entries_written = false;
    std::vector<char> buffer = std::vector<char>(buffer_size);
    std::size_t used = 0;  // of BUFFER, not yet handed to the console
};

json_state &state_of(printer_t &printer)
{
    return *static_cast<json_state *>(printer.state.get());
}

void flush(json_state &state)
{
    host_write(state.buffer.data(), state.used);
    state.used = 0;
}

// Where BYTES more can be written: after what the buffer holds, or at its
// start once that went out, in a buffer made larger when they do not fit.
char *room(json_state &state, std::size_t bytes)
{
    if (state.used + bytes > state.buffer.size()) {
        flush(state);
        if (bytes > state.buffer.size())
            state.buffer.resize(bytes);
    }
    return state.buffer.data() + state.used;
}

void written(json_state &state, const char *end)
{
    state.used = static_cast<std::size_t>(end - state.buffer.data());
}

// The most that a string of LENGTH bytes takes written with put_name: six for
// a control character, or three for U+FFFD and two hexadecimal digits, for
// each byte, with the quotes and a key.
std::size_t name_room(std::size_t length)
{
    return 8 * length + 32;
}

char *put(char *at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The bytes that stand for themselves in a JSON string: printable ASCII but
// the quote and the backslash.
constexpr struct plain_bytes {
    bool plain[256] = {};
    constexpr plain_bytes()
    {
        for (int byte = 0x20; byte < 0x7F; ++byte)
            plain[byte] = byte != '"' && byte != '\\';
    }
} plain_table;

// Whether the eight bytes of WORD all stand for themselves, tested at once:
// the part of most names that takes most of the time. Which byte order the
// word has does not matter.
bool all_plain(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v; };
    std::uint64_t below_space = (word - 0x20 * ones) & ~word;
    return ((below_space | word | has_zero(word ^ ('"' * ones)) | has_zero(word ^ ('\\' * ones)) |
             has_zero(word ^ (0x7F * ones))) & highs) == 0;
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
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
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

constexpr const char hex_digits[] = "0123456789abcdef";

// Writes the escape of CODE, a code point below U+10000.
char *put_escape(char *at, unsigned code)
{
    switch (code) {
    case '\b': return put(at, "\\b");
    case '\t': return put(at, "\\t");
    case '\n': return put(at, "\\n");
    case '\f': return put(at, "\\f");
    case '\r': return put(at, "\\r");
    case '"': return put(at, "\\\"");
    case '\\': return put(at, "\\\\");
    default: break;
    }
    at = put(at, "\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        *at++ = hex_digits[(code >> shift) & 0xF];
    return at;
}

// Whether the well-formed sequence at TEXT is a bidirectional embedding,
// override or isolate (U+202A to U+202E, U+2066 to U+2069), which reorders
// what a terminal shows after it.
bool is_bidirectional_control(const unsigned char *text)
{
    return text[0] == 0xE2 && ((text[1] == 0x80 && text[2] >= 0xAA && text[2] <= 0xAE) ||
                               (text[1] == 0x81 && text[2] >= 0xA6 && text[2] <= 0xA9));
}

// Writes TEXT, of LENGTH bytes, as a JSON string; VALID false when TEXT is no
// valid UTF-8, and its ill-formed parts were replaced.
char *put_string(char *at, const char *text, std::size_t length, bool &valid)
{
    valid = true;
    *at++ = '"';
    const auto *from = reinterpret_cast<const unsigned char *>(text);
    const auto *end = from + length;
    for (;;) {
        for (std::uint64_t word; end - from >= 8 && (std::memcpy(&word, from, 8), all_plain(word)); from += 8, at += 8)
            std::memcpy(at, from, 8);
        while (plain_table.plain[*from])
            *at++ = static_cast<char>(*from++);
        if (from == end)
            break;
        std::size_t ill_formed = 0;
        std::size_t sequence = *from < 0x80 ? 1 : utf8_sequence(from, ill_formed);
        if (sequence == 0) {
            at = put(at, "\xEF\xBF\xBD");
            from += ill_formed;
            valid = false;
        } else if (*from < 0x80) {
            at = put_escape(at, *from++);
        } else if (*from == 0xC2 && from[1] < 0xA0) {
            at = put_escape(at, from[1]);  // U+0080 to U+009F
            from += 2;
        } else if (sequence == 3 && is_bidirectional_control(from)) {
            at = put_escape(at, 0x2000u | (from[1] & 0x3Fu) << 6 | (from[2] & 0x3Fu));
            from += 3;
        } else {
            at = put(at, {reinterpret_cast<const char *>(from), sequence});
            from += sequence;
        }
    }
    *at++ = '"';
    return at;
}

// Writes "KEY":"NAME", NAME of LENGTH bytes, and where NAME is no valid UTF-8
// its exact bytes as "KEY_bytes":"HEX"; within name_room of LENGTH, for a
// short KEY.
char *put_name(char *at, std::string_view key, const char *name, std::size_t length)
{
    at = put(put(put(at, "\""), key), "\":");
    bool valid;
    at = put_string(at, name, length, valid);
    if (valid)
        return at;
    at = put(put(put(at, ",\""), key), "_bytes\":\"");
    for (const auto *from = reinterpret_cast<const unsigned char *>(name); *from != 0; ++from) {
        *at++ = hex_digits[*from >> 4];
        *at++ = hex_digits[*from & 0xF];
    }
    *at++ = '"';
    return at;
}

// Writes ,"KEY":VALUE (KEY given with its comma and quotes).
char *put_count(char *at, std::string_view key, std::uint64_t value)
{
    at = put(at, key);
    return std::to_chars(at, at + 20, value).ptr;
}

// The most that the six counts take, each after a comma.
constexpr std::size_t counts_room = 6 * (20 + 24);

char *put_counts(char *at, const statistics_t &stats)
{
    at = put_count(at, ",\"code_lines\":", stats.code_lines);
    at = put_count(at, ",\"comment_lines\":", stats.comment_lines);
    at = put_count(at, ",\"empty_lines\":", stats.empty_lines);
    at = put_count(at, ",\"code_chars\":", stats.code_chars);
    at = put_count(at, ",\"comment_chars\":", stats.comment_chars);
    return put_count(at, ",\"whitespace_chars\":", stats.whitespace_chars);
}

void write_head(json_state &state)
{
    char *at = room(state, 64);
    at = put(at, "{\"format\":");
    at = std::to_chars(at, at + 20, format_version).ptr;
    written(state, put(at, ",\"version\":\"" BREVIMAR_VERSION "\",\"files\":["));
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
    std::string_view family = entry.family != nullptr ? entry.family->id : "";
    std::size_t length = std::strlen(entry.name);
    char *at = room(state, name_room(length) + family.size() + counts_room + 64);
    at = put(at, state.entries_written ? ",\n{" : "\n{");
    state.entries_written = true;
    at = put_name(at, "name", entry.name, length);
    if (entry.outcome == entry_outcome_e::skipped) {
        at = put(at, ",\"skipped\":true}");
    } else {
        at = put(put(put(at, ",\"family\":\""), family), "\"");
        at = put_counts(at, *entry.stats);
        *at++ = '}';
    }
    written(state, at);
}

void run_done(printer_t &printer, const run_report &run)
{
    json_state &state = state_of(printer);
    std::size_t families_room = 0;
    for (std::size_t i = 0; i < run.family_count; ++i)
        families_room += std::strlen(run.families[i].id) + std::strlen(run.families[i].name) + counts_room + 64;
    char *at = room(state, 256 + counts_room + families_room);
    at = put(at, "\n],\n\"status\":\"done\",\"partial\":");
    at = put(at, run.partial ? "true" : "false");
    at = put_count(at, ",\"evaluated\":", run.evaluated);
    at = put_count(at, ",\"skipped\":", run.skipped);
    at = put(at, ",\n\"totals\":{");
    char *counts = at;
    at = put_counts(at, run.totals);
    std::memmove(counts, counts + 1, static_cast<std::size_t>(at - counts - 1));  // the comma before the first
    at = put(--at, "},\n\"families\":{");
    for (std::size_t i = 0; i < run.family_count; ++i) {
        const family_report &family = run.families[i];
        at = put(put(put(at, i == 0 ? "\n\"" : ",\n\""), family.id), "\":{\"name\":\"");
        at = put(put(at, family.name), "\"");
        at = put_count(at, ",\"files\":", family.files);
        at = put(put_counts(at, family.totals), "}");
    }
    int length = std::snprintf(at, 64, "},\n\"seconds\":%.3f}\n", run.seconds);
    written(state, at + (length > 0 ? length : 0));
    flush(state);
}

void fatal(printer_t &printer, const fatal_report &fatal)
{
    json_state &state = state_of(printer);
    if (!state.head_written)
        write_head(state);
    std::string message = fatal_message(fatal, fatal.name);
    const char *reason = fatal.error != 0 ? host_error_text(fatal.error) : "";
    std::size_t name_length = fatal.name != nullptr ? std::strlen(fatal.name) : 0;
    char *at = room(state, 128 + name_room(message.size()) + name_room(name_length) + name_room(std::strlen(reason)));
    at = put(at, "\n],\n\"status\":\"failed\",\"error\":{\"message\":");
    bool valid;
    at = put_string(at, message.c_str(), message.size(), valid);
    if (fatal.name != nullptr)
        at = put_name(put(at, ","), "file", fatal.name, name_length);
    if (fatal.error != 0)
        at = put_string(put(at, ",\"reason\":"), reason, std::strlen(reason), valid);
    written(state, put(at, "}}\n"));
    flush(state);
    host_notice("Fatal error: %s\n", message.c_str());
}

constexpr printer_format json_format = {print_banner, run_started, entry_started, entry_done, run_done, fatal};

} // namespace

printer_t json_printer()
{
    return {&json_format, {new json_state, [](void *state) { delete static_cast<json_state *>(state); }}};
}
