// The walk stays inside its tree while another process changes the tree under
// it: at the very moment a listing ends, a seam of the host puts a link or
// another directory in place of what was listed, and nothing from outside the
// tree is listed, counted or read, on one processor and on many. Where the
// walk has two defences against one change, each holds alone with the other
// switched off, in the files opened ahead and in those opened one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "driver/driver.h"
#include "files/files.h"
#include "harness.h"
#include "host/filesystem.h"
#include "host/pool.h"
#include "host/seams.h"

namespace fs = std::filesystem;

namespace {

// What the seam does, once, when the listing of WHEN ends: the entry SWAPPED
// is moved away and something is put in its place, a link to LINK_TO or,
// without one, the entry MOVED_IN moved there; with neither, nothing.
struct swap_plan {
    std::string when;
    fs::path swapped;
    fs::path link_to;
    fs::path moved_in;
};

swap_plan plan;
std::atomic<bool> swapped{false};

void swap_after_listing(const char *path)
{
    if (plan.when != path || swapped.exchange(true))
        return;
    fs::rename(plan.swapped, fs::path(plan.swapped).concat(".gone"));
    if (!plan.link_to.empty())
        fs::create_symlink(plan.link_to, plan.swapped);
    else if (!plan.moved_in.empty())
        fs::rename(plan.moved_in, plan.swapped);
}

// The tree: top/a holds inner.c, top holds own.c; outside holds x.c and
// another directory holds a file of the same name as top/a's.
void fill(const temp_tree &tree)
{
    tree.write("top/own.c", "int own;\n");
    tree.write("top/a/inner.c", "int inner;\n");
    tree.write("outside/x.c", "int outside;\n");
    tree.write("other/inner.c", "int other; /* from outside the tree */\n");
    tree.write("lone/inner.c", "int lone;\n");
}

struct collected {
    std::vector<std::string> names;
    bool incomplete;
    std::string err;
};

// The walk's defences against a link or another directory put in place of
// what was listed: the comparison with the identity that the listing showed,
// and the refusal of a link in the place of a listed name. Each may be
// switched off for a test, to see the others hold alone.
enum class defence { none, identity, links };
constexpr defence defences[] = {defence::none, defence::identity, defence::links};

const char *shown(defence off)
{
    return off == defence::identity ? "without the identity check"
         : off == defence::links    ? "without the refusal of links"
                                    : "with every defence";
}

// Switches OFF off, and the other defences on.
void switch_off(defence off)
{
    host_set_identity_checks(off != defence::identity);
    host_set_links_refused(off != defence::links);
}

// Collects "-r top/*" in the tree with WORKERS workers while PLAN is armed,
// with the defence OFF switched off.
collected collect(const temp_tree &tree, const swap_plan &armed, unsigned workers, file_list &list,
                  defence off = defence::none)
{
    fs::path previous = fs::current_path();
    fs::current_path(tree.root);
    plan = armed;
    swapped = false;
    host_set_after_listing(swap_after_listing);
    use_workers(workers);
    switch_off(off);
    testing::internal::CaptureStderr();
    recurse_subdirs = 1;
    add_file(list, "top/*");
    recurse_subdirs = 0;
    std::string err = testing::internal::GetCapturedStderr();
    switch_off(defence::none);
    host_set_after_listing(nullptr);
    fs::current_path(previous);
    collected got{{}, list.incomplete, err};
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next)
        got.names.push_back(entry->name);
    return got;
}

struct directory_swap {
    const char *shows;
    const char *when;      // the listing at whose end the tree changes
    const char *swapped;   // from the tree's root
    const char *link_to;   // from the tree's root; empty: MOVED_IN is moved there
    const char *moved_in;  // from the tree's root; empty: nothing, and SWAPPED comes back after the walk
    std::vector<std::string> names;
    const char *changed;   // the directory that the notice names
    // The names collected from outside the tree where the identity check is
    // switched off and nothing else holds; empty where the other defences hold.
    std::vector<std::string> names_without_identity = {};
};

void PrintTo(const directory_swap &c, std::ostream *out)
{
    *out << c.shows;
}

class swapped_directory : public testing::TestWithParam<directory_swap> {};

// A directory replaced after its parent's listing, by a link or by another
// directory, is not entered, and one that is no longer where the listing
// showed it (renamed away, or a directory above it swapped) is not taken for
// one that is empty: its notice says so, and the count is partial. A link is
// refused as a link and as a directory that is not the one listed, each
// alone: only another directory moved in needs the identity check.
TEST_P(swapped_directory, is_not_entered)
{
    const directory_swap &c = GetParam();
    for (defence off : defences) {
        bool escapes = off == defence::identity && !c.names_without_identity.empty();
        for (unsigned workers : {1u, 8u}) {
            temp_tree tree;
            fill(tree);
            tree.write("top/a/b/deep.c", "int deep;\n");
            auto at = [&](const char *path) { return path[0] == '\0' ? fs::path() : tree.root / path; };
            swap_plan armed{c.when, tree.root / c.swapped, at(c.link_to), at(c.moved_in)};
            file_list list;
            collected got = collect(tree, armed, workers, list, off);
            if (armed.link_to.empty() && armed.moved_in.empty())
                fs::rename(fs::path(armed.swapped).concat(".gone"), armed.swapped);
            EXPECT_EQ(got.names, escapes ? c.names_without_identity : c.names) << workers << " workers, " << shown(off);
            EXPECT_EQ(got.err, escapes ? "" : std::string("brevimar: ") + c.changed + ": changed while being searched\n")
                << workers << " workers, " << shown(off);
            EXPECT_EQ(got.incomplete, !escapes) << workers << " workers, " << shown(off);
            remove_all_files(list);
        }
    }
    use_workers(0);
}

INSTANTIATE_TEST_SUITE_P(
    walk, swapped_directory,
    testing::Values(
        directory_swap{"for_a_link", "top/*", "top/a", "outside", "", {"top/own.c"}, "top/a"},
        directory_swap{"for_another", "top/*", "top/a", "", "outside", {"top/own.c"}, "top/a",
                       {"top/a/x.c", "top/own.c"}},
        directory_swap{"its_parent_for_a_link", "top/a/*", "top/a", "outside", "", {"top/a/inner.c", "top/own.c"},
                       "top/a/b"},
        directory_swap{"its_parent_renamed_away_and_back", "top/a/*", "top/a", "", "",
                       {"top/a/inner.c", "top/own.c"}, "top/a/b"}),
    [](const testing::TestParamInfo<directory_swap> &info) { return std::string(info.param.shows); });

struct file_swap {
    const char *shows;
    const char *swapped;   // in the tree, after the listing of top/a
    const char *link_to;   // from the tree's root, or absolute; empty: MOVED_IN is moved there
    const char *moved_in;  // from the tree's root
    const char *reason;
    const char *watched = "";  // from the tree's root: a node that must not be opened even for an instant
    // What top/a/inner.c then reads where the identity check, or the refusal
    // of links, is switched off and nothing else holds: the file from
    // outside the tree; null where the other defences hold.
    const char *read_without_identity = nullptr;
    const char *read_without_links = nullptr;
    // Why it fails instead where the identity check is switched off and
    // nothing else tells of the change: the failure of the open through the
    // directory; null for REASON.
    const char *reason_without_identity = nullptr;
};

void PrintTo(const file_swap &c, std::ostream *out)
{
    *out << c.shows;
}

// The ways in which the run may open its files: opened ahead in batches or
// one at a time, by an open that the kernel refuses for what is no regular
// file or through a path descriptor looked at first.
struct open_way {
    const char *shows;
    bool ahead;
    bool kernel_check;
};

const open_way open_ways[] = {
    {"ahead, checked by the kernel", true, true},
    {"ahead, as paths first", true, false},
    {"one at a time, checked by the kernel", false, true},
    {"one at a time, as paths first", false, false},
};

// Counts the opens of the node that the inotify descriptor WATCHING watches
// since the last count.
int opens_seen(int watching)
{
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watching, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return opens;
}

class swapped_file : public testing::TestWithParam<file_swap> {};

// What the host gives for each file of LIST, all opened as one batch in the
// way WAY: the bytes of each, or why it could not be opened. Where the
// system gives a ring, the file of the tree that is still as listed
// (top/own.c) must have been opened ahead by it. No descriptor is left open,
// of a file that was not the one listed or of a directory it was opened
// again through.
std::vector<std::string> open_each(const file_list &list, const open_way &way)
{
    int before = open_descriptor_count();
    std::vector<std::string> paths(list.count);
    std::vector<host_file_name> names;
    for (const file_entry *entry = list.head; entry != nullptr; entry = entry->next)
        names.push_back(entry_file_name(*entry, paths[names.size()]));
    host_set_open_ahead(way.ahead);
    host_set_kernel_regular_check(way.kernel_check);
    host_fail_ring(host_ring_call::none, 0);
    host_batch batch;
    host_batch_open(batch, names.data(), names.size());
    std::vector<std::string> got;
    for (std::size_t i = 0; i < names.size(); ++i) {
        host_file file;
        if (!host_batch_take(batch, i, file)) {
            got.push_back(std::string("error: ") + host_error_text(host_last_error()));
            continue;
        }
        char bytes[256];
        std::int64_t read = host_read(file, bytes, sizeof bytes);
        got.push_back(read < 0 ? "read failed" : std::string(bytes, static_cast<std::size_t>(read)));
        host_batch_close(batch, file);
    }
    host_batch_end(batch);
#if defined(BREVIMAR_OPENS_AHEAD)
    if (way.ahead && system_gives_io_uring()) {
        EXPECT_GE(host_ring_calls(host_ring_call::open), 1u) << "nothing opened ahead, " << way.shows;
    }
#endif
    host_set_open_ahead(true);
    host_set_kernel_regular_check(true);
    EXPECT_EQ(open_descriptor_count(), before) << "descriptors left open, " << way.shows;
    return got;
}

// After top/a was listed, its file or top/a itself is swapped: the run never
// reads what is now there, and ends at the file as at any file that cannot be
// opened as it was listed. A FIFO or a device put in the file's place is
// never opened, not even for an instant, in whatever way the files are
// opened: a writer blocked on the FIFO would be released, a device's driver
// would act.
TEST_P(swapped_file, is_not_read_from_outside)
{
    const file_swap &c = GetParam();
    for (unsigned workers : {1u, 8u}) {
        temp_tree tree;
        fill(tree);
        ASSERT_TRUE(make_fifo(tree.root / "fifo"));
        if (mknod((tree.root / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 &&
            std::string(c.moved_in) == "null")
            GTEST_SKIP() << "making a device node needs root";
        fs::path target = c.link_to[0] == '/' ? fs::path(c.link_to) : tree.root / c.link_to;
        swap_plan armed{"top/a/*", tree.root / c.swapped, c.link_to[0] != '\0' ? target : fs::path(),
                        tree.root / c.moved_in};
        file_list list;
        collected got = collect(tree, armed, workers, list);
        ASSERT_EQ(got.names, (std::vector<std::string>{"top/a/inner.c", "top/own.c"})) << workers << " workers";
        int watching = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watching, 0);
        if (c.watched[0] != '\0') {
            ASSERT_GE(inotify_add_watch(watching, (tree.root / c.watched).c_str(), IN_OPEN), 0);
        }
        fs::path previous = fs::current_path();
        fs::current_path(tree.root);
        fs::path out = tree.root / "out";
        for (const open_way &way : open_ways) {
            // The run goes on in a child of this process, which must not
            // inherit a pool whose threads it does not have.
            host_end_pool();
            EXPECT_EXIT(
                {
                    if (std::freopen(out.c_str(), "w", stdout) == nullptr)
                        std::abort();
                    verbose = 1;
                    use_workers(workers);
                    host_set_open_ahead(way.ahead);
                    host_set_kernel_regular_check(way.kernel_check);
                    printer_t printer = text_printer(false);
                    run_files(list, printer, host_now(), false);
                },
                testing::ExitedWithCode(1), testing::Eq(std::string("brevimar: top/a/inner.c: ") + c.reason + "\n"))
                << workers << " workers, " << way.shows;
            EXPECT_EQ(read_file(out),
                      "Processing 2 file(s)...\ntop/a/inner.c ...Fatal error: Can't open file (top/a/inner.c).\n")
                << workers << " workers, " << way.shows;
            EXPECT_EQ(opens_seen(watching), 0) << c.watched << " opened, " << workers << " workers, " << way.shows;
        }
        // Each defence off in turn, the others hold alone, in the files
        // opened ahead and in those opened one at a time.
        for (defence off : defences) {
            const char *escaped = off == defence::identity ? c.read_without_identity
                                : off == defence::links    ? c.read_without_links
                                                           : nullptr;
            const char *reason = off == defence::identity && c.reason_without_identity != nullptr
                               ? c.reason_without_identity
                               : c.reason;
            for (const open_way &way : open_ways) {
                switch_off(off);
                std::vector<std::string> got = open_each(list, way);
                switch_off(defence::none);
                std::string expected = escaped != nullptr ? escaped : std::string("error: ") + reason;
                EXPECT_EQ(got, (std::vector<std::string>{expected, "int own;\n"}))
                    << workers << " workers, " << way.shows << ", " << shown(off);
                if (escaped == nullptr) {
                    EXPECT_EQ(opens_seen(watching), 0)
                        << c.watched << " opened, " << workers << " workers, " << way.shows << ", " << shown(off);
                }
            }
        }
        close(watching);
        fs::current_path(previous);
        remove_all_files(list);
    }
    use_workers(0);
}

INSTANTIATE_TEST_SUITE_P(
    walk, swapped_file,
    testing::Values(
        file_swap{"its_directory_for_a_link_to_another_tree", "top/a", "other", "", "changed while being searched", "",
                  "int other; /* from outside the tree */\n"},
        file_swap{"its_directory_for_another_directory", "top/a", "", "lone", "changed while being searched", "",
                  "int lone;\n"},
        // Where the whole path finds no file, the open through the directory
        // tells that the directory changed.
        file_swap{"its_directory_for_a_link_to_a_tree_without_the_file", "top/a", "outside", "",
                  "changed while being searched", "", nullptr, nullptr, "No such file or directory"},
        file_swap{"its_directory_for_another_directory_without_the_file", "top/a", "", "outside",
                  "changed while being searched", "", nullptr, nullptr, "No such file or directory"},
        file_swap{"the_file_for_a_link_to_a_file_outside", "top/a/inner.c", "outside/x.c", "", "not a regular file",
                  "outside/x.c", nullptr, "int outside;\n"},
        file_swap{"the_file_for_a_link_to_a_device", "top/a/inner.c", "/dev/zero", "", "not a regular file"},
        file_swap{"the_file_for_a_link_to_a_fifo", "top/a/inner.c", "fifo", "", "not a regular file", "fifo"},
        file_swap{"the_file_for_a_fifo", "top/a/inner.c", "", "fifo", "not a regular file", "top/a/inner.c"},
        file_swap{"the_file_for_a_device", "top/a/inner.c", "", "null", "not a regular file", "top/a/inner.c"}),
    [](const testing::TestParamInfo<file_swap> &info) { return std::string(info.param.shows); });

// A file replaced by another regular file, as an editor saves one (written
// elsewhere, then renamed into place), is read as it is now: it is inside the
// tree all the same.
TEST(walk, a_file_renamed_into_place_is_read)
{
    for (unsigned workers : {1u, 8u}) {
        temp_tree tree;
        fill(tree);
        tree.write("saved", "int renamed; // saved anew\n");
        swap_plan armed{"top/a/*", tree.root / "top/a/inner.c", fs::path(), tree.root / "saved"};
        file_list list;
        collected got = collect(tree, armed, workers, list);
        ASSERT_EQ(got.names, (std::vector<std::string>{"top/a/inner.c", "top/own.c"})) << workers << " workers";
        fs::path previous = fs::current_path();
        fs::current_path(tree.root);
        show_single_file_stats = 1;
        testing::internal::CaptureStdout();
        printer_t printer = text_printer(false);
        run_files(list, printer, host_now(), false);
        host_flush();
        std::string out = mask_elapsed(testing::internal::GetCapturedStdout());
        show_single_file_stats = 0;
        fs::current_path(previous);
        EXPECT_NE(out.find("Total characters:             27            Total lines:           1"), std::string::npos)
            << workers << " workers:\n" << out;
    }
    use_workers(0);
}

} // namespace
