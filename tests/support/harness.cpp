// What the runs of every platform share: fixture trees, the banner, the
// masking of the elapsed time, and the pool's size for in-process runs.
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <utility>

#include "host/host.h"
#include "host/seams.h"

namespace fs = std::filesystem;

namespace {

// The trees that this process made and has not removed yet. A death test's
// child on Windows runs its test anew and makes trees of its own, then ends
// with exit() inside the test, where no destructor runs: what it leaves is
// removed at its exit. A child made by fork shares its parent's trees, which
// only the parent removes.
struct made_trees {
    std::mutex lock;
    std::vector<std::pair<fs::path, long>> roots;  // and the process that made each
};

void remove_tree(const fs::path &root)
{
    std::error_code ignored;
    // Unreadable folders and read-only files (which Windows does not delete)
    // made by a test must not outlive it.
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_symlink(ignored))
            continue;
        if (it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        else if (it->is_regular_file(ignored))
            fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                            ignored);
    }
    fs::remove_all(root, ignored);
}

made_trees &trees()
{
    static made_trees *made = [] {
        auto *made = new made_trees;
        std::atexit([] {
            std::lock_guard<std::mutex> hold(trees().lock);
            for (const auto &[root, maker] : trees().roots) {
                if (maker != this_process())
                    continue;
                // The test may have made the tree its current folder, which
                // Windows does not remove.
                std::error_code ignored;
                fs::current_path(fs::temp_directory_path(ignored), ignored);
                remove_tree(root);
            }
        });
        return made;
    }();
    return *made;
}

} // namespace

temp_tree::temp_tree(const std::vector<fixture_file> &files)
{
    // A name that nobody has, made by this creation: a folder made already
    // is not made again.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int tries = 0;; ++tries) {
        root = fs::temp_directory_path() / ("brevimar-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (fs::create_directory(root, error))
            break;
        if (error)
            harness_failed("create_directory " + root.string(), error.value(), error.message());
        if (tries == 100)
            harness_failed("create_directory " + root.string(), 0, "every name tried exists");
    }
    {
        std::lock_guard<std::mutex> hold(trees().lock);
        trees().roots.emplace_back(root, this_process());
    }
    for (const fixture_file &file : files)
        write(file.path, file.content);
}

temp_tree::~temp_tree()
{
    remove_tree(root);
    std::lock_guard<std::mutex> hold(trees().lock);
    auto &roots = trees().roots;
    roots.erase(std::remove_if(roots.begin(), roots.end(), [&](const auto &made) { return made.first == root; }),
                roots.end());
}

// The names are UTF-8, which a path of the system's own characters is made
// from only when told.
void temp_tree::write(const std::string &path, const std::string &content) const
{
    fs::path full = root / fs::path(std::u8string(path.begin(), path.end()));
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
}

void harness_failed(const std::string &call, long code, const std::string &text)
{
    throw harness_failure("test harness failed (not brevimar): " + call + ": error " + std::to_string(code) + ": " +
                          text);
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void open_to_everyone(const temp_tree &tree)
{
    using fs::perms;
    fs::permissions(tree.root, perms::others_read | perms::others_exec, fs::perm_options::add);
    for (auto it = fs::recursive_directory_iterator(tree.root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink())
            continue;
        perms wanted = it->is_directory() ? perms::others_read | perms::others_exec : perms::others_read;
        fs::permissions(it->path(), wanted, fs::perm_options::add);
    }
}

std::string banner()
{
    return "brevimar version " BREVIMAR_VERSION "\n"
           "Copyright (C) 2026 the brevimar developers. Counts code, comments and whitespace.\n"
           "\n";
}

const std::string usage_text =
    "Usage: brevimar [-switches] files\n"
    "Where:\n"
    "switches can be any one of the following\n"
    "    -?, -h   shows this help screen\n"
    "    -r       recurse subdirectories, -r must be specified before any wildcard\n"
    "             string, you must enclose your wildcard strings in '\"' characters\n"
    "    -s       show statistics for every evaluated file\n"
    "    -v       verbose mode, list every file that is evaluated\n";

const std::string masked_elapsed = "Elapsed time: #.## s";
const std::string dots(50, '.');
const std::string empty_totals = "\nTotals:\nTotal characters: 0            Total lines: 0\n\n";
const std::string nothing_to_do = "Fatal error: No files to process.\n";

std::string mask_elapsed(const std::string &out)
{
    // The figure is digits, a point and two digits, and the output ends with
    // " s", or on a terminal with " s" and a line feed, which is kept.
    const std::string label = "Elapsed time: ";
    std::size_t at = out.rfind(label);
    if (at == std::string::npos)
        return out;
    std::string figure = out.substr(at + label.size());
    bool line_fed = !figure.empty() && figure.back() == '\n';
    if (line_fed)
        figure.pop_back();
    std::size_t point = figure.find('.');
    bool well_formed = point != std::string::npos && point > 0 && figure.size() == point + 5 &&
                       figure.compare(point + 3, 2, " s") == 0;
    for (std::size_t i = 0; well_formed && i < point + 3; ++i)
        well_formed = i == point || std::isdigit(static_cast<unsigned char>(figure[i]));
    return well_formed ? out.substr(0, at) + label + "#.## s" + (line_fed ? "\n" : "") : out;
}

void use_workers(unsigned workers, unsigned granted)
{
    host_end_pool();
    host_set_worker_limit(workers);
    host_refuse_threads_after(granted);
}

const char *why_limits_cannot_be_tested()
{
#if defined(BREVIMAR_EMULATOR)
    return "the emulator's own threads and address space do not fit these limits";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "a sanitizer's runtime does not fit these limits";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return "a sanitizer's runtime does not fit these limits";
#else
    return nullptr;
#endif
#else
    return nullptr;
#endif
}
