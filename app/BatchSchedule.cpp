/*
 * Plans a batch's load: file sizes give the starting order, the core count the default number of
 * jobs, and cores and jobs together each run's extra threads.
 */
#include "app/BatchSchedule.h"

#include <sched.h>

#include <algorithm>
#include <numeric>

namespace tambrelo {

std::vector<std::size_t> largestFirst(std::span<const std::uint64_t> sizes) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sizes 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails, for one, where the kernel's CPU mask is wider than cpu_set_t.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

unsigned batchJobs(unsigned requested, unsigned cores, std::size_t fileCount) {
    const unsigned wanted = requested != 0 ? requested : std::max(cores, 1U);
    // Compared as size_t so a huge file count is not cut short first; the result never exceeds
    // wanted, so it fits unsigned again.
    const std::size_t jobs = std::min<std::size_t>(wanted, fileCount);
    return jobs == 0 ? 1U : static_cast<unsigned>(jobs);
}

unsigned helperThreads(unsigned jobs, unsigned cores) {
    if (jobs == 0 || jobs >= cores) return 0;
    // Jobs are below cores here, so the quotient is at least 1 and the subtraction cannot wrap: 8
    // cores over 3 jobs give 2 - 1 = 1 helper.
    return cores / jobs - 1;
}

}  // namespace tambrelo
