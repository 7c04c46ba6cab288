// Splits arbitrary text as the text of a response file, and checks the
// arguments against a plain splitter: a state machine over the bytes for
// words and quotes, and a cut at every NUL byte for a list of names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line/command_line.h"

namespace {

// Quotes, blanks and line feeds stay part of a name here, since NUL is the one separator.
std::vector<argument_t> reference_names(const std::string &text)
{
    std::vector<argument_t> names;
    std::string item;
    // The added NUL ends a last name that has no terminator of its own. Empty items are dropped,
    // so "a\0\0b" gives a and b.
    for (char c : text + '\0') {
        if (c != '\0') {
            item += c;
        } else if (!item.empty()) {
            names.push_back({item, argument_kind::name, 0});
            item.clear();
        }
    }
    return names;
}

// A quote opens or closes a stretch inside a word without ending it, so a'b c'"d" is the single
// word ab cd. A backslash is an ordinary character.
std::vector<argument_t> reference_words(const std::string &text)
{
    enum { between, in_word, in_single, in_double } state = between;
    std::vector<argument_t> words;
    std::string word;
    for (char c : text) {
        bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        switch (state) {
        case between:
            if (space)
                break;
            state = in_word;
            // The character that starts a word must still be handled as part of it: it may be a
            // quote, which is not kept.
            [[fallthrough]];
        case in_word:
            if (space) {
                words.push_back({word, argument_kind::word, 0});
                word.clear();
                state = between;
            } else if (c == '\'') {
                state = in_single;
            } else if (c == '"') {
                state = in_double;
            } else {
                word += c;
            }
            break;
        case in_single:
            if (c == '\'')
                state = in_word;
            else
                word += c;
            break;
        case in_double:
            if (c == '"')
                state = in_word;
            else
                word += c;
            break;
        }
    }
    // The state decides, not whether word is empty, so a final '' still counts. A quote left open
    // ends with the text.
    if (state != between)
        words.push_back({word, argument_kind::word, 0});
    return words;
}

// Order matters, and a nonzero unread_reason in got fails whatever want holds.
bool same(const std::vector<argument_t> &got, const std::vector<argument_t> &want)
{
    if (got.size() != want.size())
        return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].text != want[i].text || got[i].kind != want[i].kind || got[i].unread_reason != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // A single NUL anywhere makes the whole text a list of names.
    const bool list = text.find('\0') != std::string::npos;
    // Aborting is what makes the fuzzer record the input as a failure.
    if (!same(split_argument_text(text), list ? reference_names(text) : reference_words(text)))
        std::abort();
    return 0;
}
