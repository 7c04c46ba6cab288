// What the system allows the run: how many processors, by affinity and by the
// control group's CPU quota; with the descriptors the process may still open,
// they fix how many workers the run has.

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "host/pool.h"
#include "host/posix/internal.h"
#include "host/seams.h"

namespace {

// Reads a small file whole; false when it cannot be read.
bool read_small_file(const std::string &path, std::string &text)
{
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char block[512];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0 && text.size() < 4096)
        text.append(block, static_cast<std::size_t>(got));
    close(fd);
    return got == 0;
}

// A decimal number of at most 18 digits from AT, up to white space or the end
// of TEXT; AT moves behind it.
bool parse_number(const std::string &text, std::size_t &at, long long &value)
{
    bool negative = at < text.size() && text[at] == '-';
    std::size_t digits = negative ? at + 1 : at;
    std::size_t end = digits;
    long long magnitude = 0;
    for (; end < text.size() && end - digits < 18 && text[end] >= '0' && text[end] <= '9'; ++end)
        magnitude = magnitude * 10 + (text[end] - '0');
    bool whole = end != digits &&
                 (end == text.size() || text[end] == ' ' || text[end] == '\t' || text[end] == '\n');
    if (!whole)
        return false;
    at = end;
    value = negative ? -magnitude : magnitude;
    return true;
}

void skip_blanks(const std::string &text, std::size_t &at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
}

bool at_line_end(const std::string &text, std::size_t at)
{
    return at == text.size() || (text[at] == '\n' && at + 1 == text.size());
}

// QUOTA microseconds of processor time in every PERIOD, in whole processors,
// rounded up; 0 for no quota.
unsigned quota_in_processors(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    long long processors = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<long long>(processors, UINT_MAX));
}

// cgroup v2's cpu.max: "max PERIOD" for no quota, or "QUOTA PERIOD".
unsigned parse_cpu_max(const std::string &text)
{
    std::size_t at = 0;
    long long quota = 0, period = 0;
    if (text.compare(0, 3, "max") == 0)
        return 0;
    if (!parse_number(text, at, quota))
        return 0;
    skip_blanks(text, at);
    if (!parse_number(text, at, period) || !at_line_end(text, at))
        return 0;
    return quota_in_processors(quota, period);
}

// cgroup v1's cpu.cfs_quota_us (-1 for no quota) and cpu.cfs_period_us.
unsigned parse_cfs_quota(const std::string &quota_text, const std::string &period_text)
{
    std::size_t at = 0, period_at = 0;
    long long quota = 0, period = 0;
    if (!parse_number(quota_text, at, quota) || !at_line_end(quota_text, at) ||
        !parse_number(period_text, period_at, period) || !at_line_end(period_text, period_at))
        return 0;
    return quota_in_processors(quota, period);
}

// Where the process's control groups are listed and mounted; a test's seam
// (host_set_cgroup_files) puts fixtures in their place.
constexpr const char *system_membership = "/proc/self/cgroup";
constexpr const char *system_mount = "/sys/fs/cgroup";
struct cgroup_files {
    std::string membership = system_membership;
    std::string mount = system_mount;
};

cgroup_files &cgroup_source()
{
    static cgroup_files files;
    return files;
}

// The control group directories that hold this process's CPU quota: its own
// group and every group above it, for cgroup v2 and for v1's cpu controller.
// A quota set on any of them limits the process.
std::vector<std::string> cgroup_directories()
{
    std::vector<std::string> directories;
    std::string groups;
    const cgroup_files &source = cgroup_source();
    if (!read_small_file(source.membership, groups))
        return directories;
    std::size_t line_start = 0;
    while (line_start < groups.size()) {
        std::size_t line_end = groups.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = groups.size();
        std::string line = groups.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        // "ID:CONTROLLERS:PATH"; v2 has no controllers.
        std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string mount;
        if (controllers.empty()) {
            mount = source.mount;
        } else {
            bool has_cpu = false;
            for (std::size_t at = 0; at <= controllers.size();) {
                std::size_t comma = std::min(controllers.find(',', at), controllers.size());
                has_cpu = has_cpu || controllers.compare(at, comma - at, "cpu") == 0;
                at = comma + 1;
            }
            if (!has_cpu)
                continue;
            mount = source.mount + "/" + controllers;
        }
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        for (;;) {
            directories.push_back(mount + path);
            if (path.empty())
                break;
            path.erase(path.rfind('/'));
        }
    }
    return directories;
}

// Measured at the first call of host_worker_limit, and then fixed.
std::atomic<unsigned> worker_limit{0};

} // namespace

unsigned host_processor_count()
{
    unsigned count = host_internal::affinity_count();
    for (const std::string &directory : cgroup_directories()) {
        unsigned quota = host_cgroup_quota(directory.c_str());
        if (quota != 0)
            count = std::min(count, quota);
    }
    return count;
}

void host_set_cgroup_files(const char *membership, const char *mount)
{
    cgroup_files &files = cgroup_source();
    files.membership = membership != nullptr ? membership : system_membership;
    files.mount = membership != nullptr ? mount : system_mount;
}

unsigned host_cgroup_quota(const char *directory)
{
    std::string base = directory;
    std::string text;
    if (read_small_file(base + "/cpu.max", text))
        return parse_cpu_max(text);
    std::string period;
    if (read_small_file(base + "/cpu.cfs_quota_us", text) && read_small_file(base + "/cpu.cfs_period_us", period))
        return parse_cfs_quota(text, period);
    return 0;
}

unsigned host_worker_limit()
{
    unsigned limit = worker_limit.load(std::memory_order_relaxed);
    if (limit == 0) {
        // Each thread may hold three descriptors at once: a directory, a
        // link's own descriptor and the file it leads to.
        limit = std::max(1u, std::min(host_processor_count(), host_internal::descriptor_headroom_at_start() / 3));
        worker_limit.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

void host_set_worker_limit(unsigned limit)
{
    host_internal::forget_descriptor_headroom();
    worker_limit.store(limit, std::memory_order_relaxed);
}
