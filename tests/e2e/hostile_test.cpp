// Safe where someone else chooses the names and the descriptors: a file name
// cannot act on a terminal, a list on a non-blocking pipe is read to its end,
// and a run whose output cannot be written says so and ends, whatever the
// system calls the run meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// Names with the control characters that a terminal acts on, and how a
// terminal is shown them.
struct odd_name {
    std::string name;
    std::string shown;
};

const std::vector<odd_name> odd_names = {
    {"esc\x1b]0;title\a.c", "esc?]0;title?.c"},  // retitles the window
    {"cr\rx.c", "cr?x.c"},                       // overwrites the line
    {"lf\nx.c", "lf?x.c"},                       // splits it
    {"del\x7fx.c", "del?x.c"},
    {"csi\xc2\x9b" "2Jx.c", "csi?2Jx.c"},        // U+009B, which clears the screen
    {"lone\x9b" "2Jx.c", "lone?2Jx.c"},           // CSI to a terminal that takes 8-bit controls
    {"over\xc0\x9b" "2J.c", "over??2J.c"},        // an overlong form of it
    {"cut\xe2\x80.c", "cut??.c"},                // a sequence cut short
    {"sur\xed\xa0\x80.c", "sur???.c"},           // a surrogate
    {"big\xf4\x90\x80\x80.c", "big????.c"},      // past U+10FFFF
    {"rlo\xe2\x80\xaeop.c", "rlo?op.c"},         // U+202E, which shows what follows reversed
    {"lri\xe2\x81\xa6x.c", "lri?x.c"},           // U+2066, an isolate
    {"caf\xc3\xa9.c", "caf\xc3\xa9.c"},          // not a control character
    {"smile\xf0\x9f\x98\x80.c", "smile\xf0\x9f\x98\x80.c"},  // nor is four bytes' U+1F600
};

// What -v prints for the odd names, each as NAME_OF gives it, and a missing
// one, whose notice shows it as a terminal would, terminal or not.
std::string listed(std::string (*name_of)(const odd_name &))
{
    std::string out = "Processing " + std::to_string(odd_names.size()) + " file(s)...\n";
    for (const odd_name &odd : odd_names)
        out += "./" + name_of(odd) + " ... OK\n";
    const std::string count = std::to_string(odd_names.size());
    return out + "-------------------------\n" + std::string(6 - count.size(), ' ') + count + " file(s) evaluated.\n";
}

std::string raw(const odd_name &odd)
{
    return odd.name;
}

std::string shown(const odd_name &odd)
{
    return odd.shown;
}

TEST(names, reach_a_terminal_only_as_question_marks_and_a_pipe_as_they_are)
{
    temp_tree tree;
    std::vector<std::string> arguments = {"-v"};
    for (const odd_name &odd : odd_names) {
        tree.write(odd.name, "");
        arguments.push_back(odd.name);
    }
    arguments.push_back("gone\x1b[2J\x9b\xe2\x80\xae.c");
    const std::string notice = "brevimar: gone?[2J??.c: " + no_such_file() + "\n";
    const std::string totals = empty_totals + masked_elapsed;

    run_options terminal;
    terminal.terminal_output = true;
    run_result on_terminal = run_brevimar(tree.root, arguments, terminal);
    // A terminal gets a line feed after the elapsed time.
    EXPECT_EQ(mask_elapsed(on_terminal.out), banner() + listed(shown) + totals + "\n");
    EXPECT_EQ(on_terminal.err, notice);
    EXPECT_EQ(on_terminal.status, 2);

    run_result on_pipe = run_brevimar(tree.root, arguments);
    EXPECT_EQ(mask_elapsed(on_pipe.out), banner() + listed(raw) + totals);
    EXPECT_EQ(on_pipe.err, notice);
    EXPECT_EQ(on_pipe.status, 2);
}

// A name that cannot be opened is shown the same way in the fatal message.
TEST(names, in_a_fatal_message_on_a_terminal)
{
    temp_tree tree;
    make_read_failing_link(tree.root / "m\x1b" "em.c");
    run_options terminal;
    terminal.terminal_output = true;
    run_result result = run_brevimar(tree.root, {"-v", "m\x1b" "em.c"}, terminal);
    EXPECT_EQ(result.out, banner() + "Processing 1 file(s)...\n./m?em.c ...Fatal error: Error reading file.\n");
    EXPECT_EQ(result.err, "brevimar: ./m?em.c: Input/output error\n");
    EXPECT_EQ(result.status, 1);
}

// A parent that leaves standard input non-blocking (an event loop's pipe):
// the names that come after the pipe was found empty count too.
TEST(standard_input, left_non_blocking_is_read_to_its_end)
{
    temp_tree tree({{"a.c", "int a;\n"}, {"b.c", "int b;\n"}});
    run_options options;
    options.standard_input = "a.c\n";
    options.standard_input_later = "b.c\n";
    run_result result = run_brevimar(tree.root, {"-v", "@-"}, options);
    run_result named = run_brevimar(tree.root, {"-v", "a.c", "b.c"});
    ASSERT_NE(named.out.find("Processing 2 file(s)...\n./a.c ... OK\n./b.c ... OK\n"), std::string::npos) << named.out;
    EXPECT_EQ(mask_elapsed(result.out), mask_elapsed(named.out));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A parent that leaves standard output non-blocking, with a reader slower
// than the run: the run waits until the reader takes more, and the reader
// gets every byte, as from a blocking pipe.
TEST(standard_output, left_non_blocking_gets_every_byte)
{
    temp_tree tree;
    tree.write("a.c", "int a; /* a comment */\n");
    std::vector<std::string> arguments = {"-s", "-v"};
    for (int i = 0; i < 40; ++i)
        arguments.push_back("a.c");
    for (bool alone : {true, false}) {
        run_options options;
        options.one_processor = alone;
        run_result blocking = run_brevimar(tree.root, arguments, options);
        ASSERT_GT(blocking.out.size(), 8192u) << "the output must not fit in the pipe";
        options.non_blocking_output = true;
        run_result result = run_brevimar(tree.root, arguments, options);
        EXPECT_EQ(mask_elapsed(result.out), mask_elapsed(blocking.out)) << (alone ? "one processor" : "all");
        EXPECT_EQ(result.err, "") << (alone ? "one processor" : "all");
        EXPECT_EQ(result.status, 0) << (alone ? "one processor" : "all");
    }
}

// Where a sandbox makes io_uring_enter fail with EINTR every time, the run
// gives up opening ahead and opens the files one at a time: same output, no
// endless retry.
TEST(system_calls, an_interrupted_io_uring_leaves_the_output_as_it_was)
{
#if defined(BREVIMAR_EMULATOR)
    GTEST_SKIP() << "the emulator has no io_uring and runs no seccomp filter of the guest's";
#else
    temp_tree tree;
    for (int i = 0; i < 100; ++i)
        tree.write(std::string("d").append(std::to_string(i % 4)).append("/f").append(std::to_string(i)).append(".c"),
                   std::string("int x; // ").append(std::to_string(i)).append("\n"));
    run_result free_run = run_brevimar(tree.root, {"-s", "-r", "*.c"});
    for (bool alone : {true, false}) {
        run_options options;
        options.io_uring_interrupted = true;
        options.one_processor = alone;
        run_result interrupted = run_brevimar(tree.root, {"-s", "-r", "*.c"}, options);
        EXPECT_EQ(mask_elapsed(interrupted.out), mask_elapsed(free_run.out)) << (alone ? "one processor" : "all");
        EXPECT_EQ(interrupted.err, "");
        EXPECT_EQ(interrupted.status, 0);
    }
#endif
}

} // namespace
