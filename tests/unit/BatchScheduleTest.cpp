/*
 * Checks the arithmetic behind spreading a batch over cores: the order of files, the number of
 * jobs, the helper threads for each job and the cores the process may use. Only the last test
 * changes system state.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <vector>

#include "app/BatchSchedule.h"

namespace tambrelo {
namespace {

TEST(LargestFirst, SortsBySizeDownKeepingTiesInOrder) {
    const std::vector<std::uint64_t> sizes{10, 300, 10, 0, 300, 20};
    // The result holds indexes, not sizes: both 300s (1, 4), then 20 (5), both 10s (0, 2) and 0
    // (3).
    EXPECT_EQ(largestFirst(sizes), (std::vector<std::size_t>{1, 4, 5, 0, 2, 3}));
    EXPECT_TRUE(largestFirst({}).empty());
}

TEST(BatchJobs, DefaultIsTheCoresAndNeverMoreThanTheFiles) {
    struct Case { unsigned requested, cores; std::size_t files; unsigned expected; };
    // 0 requested means one job per core, a request may exceed the cores, and the answer is at
    // least 1 even with no files or 0 cores.
    const std::vector<Case> cases{
        {0, 8, 100, 8}, {3, 8, 100, 3}, {16, 8, 100, 16}, {0, 8, 2, 2}, {4, 8, 1, 1}, {0, 8, 0, 1}, {0, 0, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " jobs, " + std::to_string(c.cores) + " cores, " +
                     std::to_string(c.files) + " files");
        EXPECT_EQ(batchJobs(c.requested, c.cores, c.files), c.expected);
    }
}

TEST(HelperThreads, OnlyWhenJobsLeaveCoresIdle) {
    struct Case { unsigned jobs, cores, expected; };
    // Each job gets cores / jobs rounded down, less the one it runs on: 3 jobs on 8 cores give 2 -
    // 1 = 1. Zero jobs must not divide.
    const std::vector<Case> cases{
        {8, 8, 0}, {16, 8, 0}, {1, 1, 0}, {1, 2, 1}, {2, 8, 3}, {3, 8, 1}, {5, 8, 0}, {1, 15, 14}, {0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.cores) + " cores");
        EXPECT_EQ(helperThreads(c.jobs, c.cores), c.expected);
    }
}

// The affinity mask, not the machine's core count, is what a process may
// use: narrowed to one core, the batch sees one.
TEST(UsableCores, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
    std::size_t first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned narrowed = usableCores();
    // The old mask is put back before the comparison, as later tests in this process would
    // otherwise run on one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(narrowed, 1U);
}

}  // namespace
}  // namespace tambrelo
