// What the system allows the run: the processors of the process's affinity,
// in every processor group it runs in, lowered to the CPU rate that a job
// object caps it at. They fix how many workers the run has: handles, unlike
// POSIX descriptors, are not scarce enough to limit them.

#include <algorithm>
#include <atomic>
#include <bit>
#include <numeric>
#include <vector>

#include "host/pool.h"
#include "host/seams.h"
#include "host/windows/internal.h"

namespace {

// What the tests have the process's processor groups read as, while they
// set them: the active processors of each group, the process in all of them.
std::vector<unsigned> groups_for_tests;

BOOL process_groups(USHORT &count, USHORT *groups)
{
    if (groups_for_tests.empty())
        return GetProcessGroupAffinity(GetCurrentProcess(), &count, groups);
    if (groups_for_tests.size() > count)
        return FALSE;
    count = static_cast<USHORT>(groups_for_tests.size());
    std::iota(groups, groups + count, USHORT{0});
    return TRUE;
}

DWORD active_processors(USHORT group)
{
    return groups_for_tests.empty() ? GetActiveProcessorCount(group) : groups_for_tests.at(group);
}

// The processors of the affinity. Where the process spans several groups,
// only its primary group's mask can be read; the others count whole.
unsigned affinity_count()
{
    USHORT groups[64];
    USHORT group_count = 64;
    if (process_groups(group_count, groups) && group_count > 1) {
        unsigned count = 0;
        for (USHORT i = 0; i < group_count; ++i)
            count += active_processors(groups[i]);
        return std::max(count, 1u);
    }
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

// A job object's CPU rate as Windows 10 has it: a hard cap, or a range whose
// top is a cap, which mingw-w64's headers do not know yet.
struct cpu_rate_information {
    DWORD control_flags;
    union {
        DWORD cpu_rate;
        struct {
            WORD min_rate;
            WORD max_rate;
        } range;
    };
};
constexpr DWORD rate_control_min_max = 0x10;

// What the tests have the job object's rate read as, while they set it.
bool job_rate_answered = false;
cpu_rate_information job_rate_for_tests{};

bool query_job_rate(cpu_rate_information &rate)
{
    if (job_rate_answered) {
        rate = job_rate_for_tests;
        return true;
    }
    return QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr);
}

// The processors that a job object's cap on the CPU rate leaves, rounded up;
// 0 when no cap is set. The rate counts in hundredths of a per cent of all
// the system's processors.
unsigned job_rate_processors()
{
    cpu_rate_information rate{};
    if (!query_job_rate(rate) || (rate.control_flags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0)
        return 0;
    unsigned long long cap = 0;
    if ((rate.control_flags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0)
        cap = rate.cpu_rate;
    else if ((rate.control_flags & rate_control_min_max) != 0)
        cap = rate.range.max_rate;
    if (cap == 0)
        return 0;
    unsigned long long all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return static_cast<unsigned>(std::max(1ull, (cap * all + 9999) / 10000));
}

// Measured at the first call of host_worker_limit, and then fixed.
std::atomic<unsigned> worker_limit{0};

} // namespace

unsigned host_processor_count()
{
    unsigned count = affinity_count();
    if (unsigned capped = job_rate_processors(); capped != 0)
        count = std::min(count, capped);
    return count;
}

unsigned host_worker_limit()
{
    unsigned limit = worker_limit.load(std::memory_order_relaxed);
    if (limit == 0) {
        limit = std::max(1u, host_processor_count());
        worker_limit.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

void host_set_worker_limit(unsigned limit)
{
    worker_limit.store(limit, std::memory_order_relaxed);
}

void host_set_job_cpu_rate(bool answered, unsigned flags, unsigned rate)
{
    job_rate_for_tests.control_flags = flags;
    job_rate_for_tests.cpu_rate = rate;
    job_rate_answered = answered;
}

void host_set_processor_groups(const unsigned *active, unsigned count)
{
    groups_for_tests.assign(active, active + count);
}
