// The text of a response file or of standard input split into arguments:
// words at unquoted white space, or the items of a NUL-separated list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line/command_line.h"

using namespace std::string_literals;

namespace {

struct split_case {
    const char *shows;
    std::string text;
    std::vector<std::string> words;  // each of the kind the text gives
};

void expect_split(const split_case &c, argument_kind kind)
{
    std::vector<std::string> texts;
    for (const argument_t &argument : split_argument_text(c.text)) {
        texts.push_back(argument.text);
        EXPECT_EQ(argument.kind, kind) << c.shows;
        EXPECT_EQ(argument.unread_reason, 0) << c.shows;
    }
    EXPECT_EQ(texts, c.words) << c.shows;
}

TEST(split_argument_text, gives_each_word_or_item_exactly)
{
    const split_case word_cases[] = {
        {"one space between", "a.pl b.pl", {"a.pl", "b.pl"}},
        {"runs of white space anywhere", "  a.pl \t\r\n\n b.pl  \n", {"a.pl", "b.pl"}},
        {"only white space", " \n\t ", {}},
        {"a last word without a line feed", "b.pl @-", {"b.pl", "@-"}},
        {"quotes group and go", "'a b' \"c d\"e", {"a b", "c de"}},
        {"an open quote runs to the end", "x \"y z", {"x", "y z"}},
        {"an empty quoted word", "'' a", {"", "a"}},
    };
    for (const split_case &c : word_cases)
        expect_split(c, argument_kind::word);
    const split_case name_cases[] = {
        {"items between NUL bytes", "a b\0c'd\0"s, {"a b", "c'd"}},
        {"empty items left out", "\0\0a\0\0\0b\0\0"s, {"a", "b"}},
        {"a last item without a NUL", "a\0@-"s, {"a", "@-"}},
        {"a NUL alone", "\0"s, {}},
    };
    for (const split_case &c : name_cases)
        expect_split(c, argument_kind::name);
}

} // namespace
