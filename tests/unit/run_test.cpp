// The run loop in process: several workers print exactly what one prints, for
// every combination of switches and for a failure in the middle of the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/schedule.h"
#include "harness.h"

namespace {

// A tree of every kind of entry: each family, skipped names, empty files, and
// files that span several reads.
void fill_mixed(const temp_tree &tree)
{
    const char *names[] = {"a.c", "b.pl", "c.sql", "d.pas", "e.txt", "f.h", "g", "h.java"};
    const char *texts[] = {"int x; /* c */\n// d\n", "# p\nprint 1;\n", "select 1; -- q\n", "{ a } x := 1;\n",
                           "text\n", "", "x\n", "/* never closed\n"};
    for (int i = 0; i < 240; ++i) {
        std::string path = std::string("d").append(std::to_string(i % 5)).append("/");
        path.append(std::to_string(i)).append(names[i % 8]);
        std::string text = i % 37 == 0 ? std::string(100000 + i, i % 2 == 0 ? ' ' : 'x') : std::string();
        tree.write(path, text.append(texts[i % 8]));
    }
}

// Collects the whole tree and runs it with WORKERS workers, of which the
// system grants GRANTED threads, printed by the printer that MAKE makes;
// returns what the run printed, without the elapsed time or the seconds.
std::string run_captured(const temp_tree &tree, unsigned workers, unsigned granted = ~0u,
                         const std::function<printer_t()> &make = [] { return text_printer(false); })
{
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tree.root);
    use_workers(workers, granted);
    file_list list;
    recurse_subdirs = 1;
    add_file(list, "*");
    recurse_subdirs = 0;
    testing::internal::CaptureStdout();
    printer_t printer = make();
    run_files(list, printer, host_now(), false);
    host_flush();
    use_workers(0);
    std::filesystem::current_path(previous);
    std::string out = mask_elapsed(testing::internal::GetCapturedStdout());
    std::size_t seconds = out.rfind("\"seconds\":");
    return seconds == std::string::npos ? out : out.substr(0, seconds);
}

struct switches {
    int verbose, single;
};

TEST(run_files, several_workers_print_what_one_prints)
{
    temp_tree tree;
    fill_mixed(tree);
    for (switches on : {switches{0, 0}, switches{1, 0}, switches{0, 1}, switches{1, 1}}) {
        verbose = on.verbose;
        show_single_file_stats = on.single;
        std::string alone = run_captured(tree, 1);
        ASSERT_NE(alone.find("Processing 240 file(s)"), std::string::npos);
        for (unsigned workers : {2u, 3u, 8u, 64u})
            EXPECT_EQ(run_captured(tree, workers), alone) << workers << " workers, -v " << on.verbose << " -s " << on.single;
    }
    verbose = 0;
    show_single_file_stats = 0;
}

TEST(run_files, several_workers_print_what_one_prints_in_every_format)
{
    temp_tree tree;
    fill_mixed(tree);
    struct format {
        const char *name;
        std::function<printer_t()> make;
        const char *shows;  // a piece of what it prints
    };
    auto maker = [](std::string_view name) {
        for (const output_format &format : output_formats())
            if (name == format.name)
                return format.make;
        return static_cast<printer_t (*)()>(nullptr);
    };
    const format formats[] = {{"json", maker("json"), "d3/3d.pas\",\"family\":\"pascal\","},
                              {"csv", maker("csv"), "d3/3d.pas,pascal,"},
                              {"by family", [] { return text_printer(true); }, "\nPascal, 30 file(s):\n"}};
    for (const auto &[format, make, shows] : formats) {
        std::string alone = run_captured(tree, 1, ~0u, make);
        ASSERT_NE(alone.find(shows), std::string::npos) << format;
        for (unsigned workers : {2u, 8u, 64u})
            EXPECT_EQ(run_captured(tree, workers, ~0u, make), alone) << workers << " workers, " << format;
    }
}

// Threads that the system refuses are simply absent, in the collection and in
// the evaluation alike: the run goes on with those it got.
TEST(run_files, refused_threads_leave_the_output_as_it_was)
{
    temp_tree tree;
    fill_mixed(tree);
    verbose = 1;
    std::string alone = run_captured(tree, 1);
    for (unsigned granted : {0u, 1u, 2u, 5u})
        EXPECT_EQ(run_captured(tree, 8, granted), alone) << granted << " threads granted";
    verbose = 0;
}

// A format that writes down the events it is handed, one line each, in a
// text that the test reads back; it prints nothing.
std::string &events_of(printer_t &printer)
{
    return *static_cast<std::string *>(printer.state.get());
}

std::string counts_of(const statistics_t &stats)
{
    return std::to_string(stats.code_chars) + "/" + std::to_string(stats.comment_chars) + "/" +
           std::to_string(stats.whitespace_chars) + " " + std::to_string(stats.code_lines) + "/" +
           std::to_string(stats.comment_lines) + "/" + std::to_string(stats.empty_lines);
}

constexpr printer_format recording_format = {
    [](printer_t &printer) { events_of(printer) += "banner\n"; },
    [](printer_t &printer, std::uint64_t entries) {
        events_of(printer) += "run started, " + std::to_string(entries) + " entries\n";
    },
    [](printer_t &printer, const char *name) { events_of(printer) += std::string("started ") + name + "\n"; },
    [](printer_t &printer, const entry_report &entry) {
        events_of(printer) += std::string("done ") + entry.name +
                              (entry.outcome == entry_outcome_e::skipped
                                   ? ", skipped"
                                   : ", " + std::string(entry.family->id) + " " + counts_of(*entry.stats)) +
                              "\n";
    },
    [](printer_t &printer, const run_report &run) {
        std::string &events = events_of(printer);
        events += "run done, " + std::to_string(run.evaluated) + " evaluated, " + std::to_string(run.skipped) +
                  " skipped, totals " + counts_of(run.totals) + (run.partial ? ", partial" : "") +
                  (run.seconds >= 0 ? "" : ", the time runs backwards") + "\n";
        for (std::size_t i = 0; i < run.family_count; ++i)
            events += std::string(run.families[i].name) + " (" + run.families[i].id + "), " +
                      std::to_string(run.families[i].files) + " files, " + counts_of(run.families[i].totals) + "\n";
    },
    [](printer_t &printer, const fatal_report &) { events_of(printer) += "fatal\n"; },
};

// The run hands its printer the events and nothing else: no format of its
// own creeps in, and the events are the same for any number of workers.
TEST(run_files, hands_the_printer_each_event_in_list_order)
{
    temp_tree tree({{"a.c", "int x; /* c */\n\n"}, {"b.txt", "text\n"}, {"c.pl", "# p\nprint 1;\n"},
                    {"d.h", "int y;\n"}});
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tree.root);
    const std::string expected = "run started, 4 entries\n"
                                 "started ./a.c\ndone ./a.c, c-family 5/7/4 1/0/1\n"
                                 "started ./b.txt\ndone ./b.txt, skipped\n"
                                 "started ./c.pl\ndone ./c.pl, perl 7/3/3 1/1/0\n"
                                 "started ./d.h\ndone ./d.h, c-family 5/0/2 1/0/0\n"
                                 "run done, 3 evaluated, 1 skipped, totals 17/10/9 3/1/1";
    const std::string families = "C-family (c-family), 2 files, 10/7/6 2/0/1\n"
                                 "Perl (perl), 1 files, 7/3/3 1/1/0\n"
                                 "SQL (sql), 0 files, 0/0/0 0/0/0\n"
                                 "Pascal (pascal), 0 files, 0/0/0 0/0/0\n";
    for (unsigned workers : {1u, 8u}) {
        for (bool partial : {false, true}) {
            use_workers(workers);
            file_list list;
            for (const char *name : {"a.c", "b.txt", "c.pl", "d.h"})
                add_file(list, name);
            printer_t printer{&recording_format,
                              {new std::string, [](void *events) { delete static_cast<std::string *>(events); }}};
            testing::internal::CaptureStdout();
            run_files(list, printer, host_now(), partial);
            host_flush();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << workers << " workers";
            EXPECT_EQ(events_of(printer), expected + (partial ? ", partial\n" : "\n") + families)
                << workers << " workers";
        }
    }
    use_workers(0);
    std::filesystem::current_path(previous);
}

// Where the child of a death test writes its standard output. On Windows the
// child runs the test anew, in fixture folders of its own, so the file and
// the names of the list must not depend on them: the file is one name in the
// temporary folder, and the names are relative to the folder the test is in.
// The name holds a mark of the build, so that the suites of two builds that
// run at once do not write over each other's file.
std::filesystem::path child_output(const char *which)
{
    std::string build = std::to_string(std::hash<std::string_view>{}(BREVIMAR_BINARY));
    return std::filesystem::temp_directory_path() / (std::string("brevimar-run-test-") + which + "-" + build);
}

// Runs the list in a child whose standard output goes to OUT, with WORKERS
// workers of which GRANTED threads are granted; returns what it printed, and
// expects ERR on standard error.
std::string run_until_fatal(file_list &list, const std::string &err, unsigned workers,
                            const std::filesystem::path &out, unsigned granted = ~0u)
{
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "wb", stdout) == nullptr)
                std::abort();
            verbose = 1;
            use_workers(workers, granted);
            printer_t printer = text_printer(false);
            run_files(list, printer, host_now(), false);
        },
        testing::ExitedWithCode(1), testing::Eq(err));
    return read_file(out);
}

// How an entry is broken after it was collected.
enum class breakage { deleted, replaced, unreadable };

struct broken_case {
    const char *shows;
    const char *name;
    breakage how;
    const char *message;  // on standard output, after "Fatal error: "
    std::string reason;   // on standard error
};

// Where a file was, a FIFO on POSIX and a directory on Windows, which has no
// FIFOs: either is no regular file. Only POSIX has a file that opens and
// fails its reads (/proc/self/mem); Windows would refuse the read of a file
// that another process has locked, which wine does not.
void replace_by_no_regular_file(const std::filesystem::path &path)
{
    if (!make_fifo(path))
        std::filesystem::create_directory(path);
}

// A file deleted after it was collected, one replaced by a FIFO, and one that
// fails to read: the entries before keep their output, nothing of the entries
// after appears, and the run ends with the fatal message, the reason on
// standard error and status 1, with any number of workers.
TEST(run_files, a_failure_in_the_middle_ends_the_run_as_one_worker_would)
{
    temp_tree tree;
    for (int i = 0; i < 200; ++i)
        tree.write(std::string("f").append(std::to_string(1000 + i)).append(".c"), "int a;\n");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tree.root);
    std::vector<broken_case> cases = {
        {"deleted", "f1100.c", breakage::deleted, "Can't open file (%s).\n", no_such_file()},
        {"replaced_by_no_regular_file", "f1101.c", breakage::replaced, "Can't open file (%s).\n",
         "not a regular file"},
    };
    if (make_read_failing_link("mem.c"))
        cases.push_back({"unreadable", "mem.c", breakage::unreadable, "Error reading file.\n", "Input/output error"});
    for (const broken_case &c : cases) {
        std::string broken = std::string("./") + c.name;
        file_list list;
        for (int i = 0; i < 200; ++i) {
            std::string name = std::string("f").append(std::to_string(1000 + i)).append(".c");
            add_file(list, i == 100 ? broken.c_str() : name.c_str());
        }
        ASSERT_EQ(list.count, 200u) << c.shows;
        if (c.how != breakage::unreadable)
            std::filesystem::remove(broken);
        if (c.how == breakage::replaced)
            replace_by_no_regular_file(broken);

        char message[4200];
        std::snprintf(message, sizeof message, c.message, broken.c_str());
        const std::string fatal = std::string("Fatal error: ") + message;
        const std::string err = "brevimar: " + broken + ": " + c.reason + "\n";
        std::string alone = run_until_fatal(list, err, 1, child_output("alone"));
        ASSERT_GE(alone.size(), fatal.size()) << c.shows;
        EXPECT_EQ(alone.substr(alone.size() - fatal.size()), fatal) << c.shows;
        EXPECT_EQ(alone.find("f1102.c"), std::string::npos) << c.shows;
        for (unsigned workers : {2u, 8u, 50u})
            EXPECT_EQ(run_until_fatal(list, err, workers, child_output("shared")), alone) << c.shows << ", " << workers << " workers";
        for (unsigned granted : {0u, 1u, 3u})
            EXPECT_EQ(run_until_fatal(list, err, 8, child_output("shared"), granted), alone) << c.shows << ", " << granted << " threads granted";
        remove_all_files(list);
        if (c.how != breakage::unreadable) {
            std::filesystem::remove(broken);
            tree.write(c.name, "int a;\n");
        }
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove(child_output("alone"));
    std::filesystem::remove(child_output("shared"));
}

// Without memory for the printer's read buffer, even after the pool's
// threads are given up, the run ends before anything of it is printed, with
// the fatal message that says how much it lacked.
TEST(run_files, without_memory_for_the_printer_the_run_ends_with_its_message)
{
    temp_tree tree({{"a.c", "int a;\n"}, {"b.c", "int b;\n"}});
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tree.root);
    file_list list;
    add_file(list, "a.c");
    add_file(list, "b.c");
    schedule_refuse_printer_buffers(2);
    std::string out = run_until_fatal(list, "", 4, child_output("memory"));
    schedule_refuse_printer_buffers(0);
    // The message of a run without memory ends without a line feed.
    EXPECT_EQ(out, "Fatal error: Can't get enough memory (" + std::to_string(READ_BUFFER_SIZE) + ")");
    remove_all_files(list);
    std::filesystem::current_path(previous);
    std::filesystem::remove(child_output("memory"));
}

} // namespace
