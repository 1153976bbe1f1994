#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tambrelo {

// The order to start files of these sizes in: largest first, ties in the
// order given, so the batch does not end waiting on one long file that
// started last. Indices into sizes.
std::vector<std::size_t> largestFirst(std::span<const std::uint64_t> sizes);

// The cores this process may run on (its affinity mask, which taskset and
// container limits narrow); at least 1.
unsigned usableCores();

// The jobs a batch runs at once: the requested number (0: one per core),
// never more than there are files, at least 1.
unsigned batchJobs(unsigned requested, unsigned cores, std::size_t fileCount);

// The helper threads each run of a batch may start besides its own: none
// while the jobs fill the cores, else its share of the idle ones (cores
// over jobs, less the run's own thread). A run caps this at what its
// passes can use.
unsigned helperThreads(unsigned jobs, unsigned cores);

}  // namespace tambrelo
