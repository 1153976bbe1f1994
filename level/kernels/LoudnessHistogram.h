#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tambrelo {

// The loudness of a mean-square energy (channel-weighted), in LUFS, and back.
double lufsOfEnergy(double energy);
double energyOfLufs(double lufs);

// One non-empty bin as exported: its index, how many values fell in it,
// and their energy sum. For the bins below the top the sum is a fixed-point
// count of 2^-40 steps of the bin's lower edge (sum of energy / edge - 1),
// an integer, so merging is exact in any order; the top bin's sum is the
// bits of a double, the plain sum of its energies.
struct HistogramBin {
    std::uint32_t index = 0;
    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    bool operator==(const HistogramBin&) const = default;
};

// Loudness values (energies of 400 ms blocks or 3 s windows) from the
// absolute gate up, in bins of 0.01 LU from -70 to +100 LUFS (a float
// signal 10^5 times full scale) and one top bin past that for anything
// louder. Values below -70 LUFS are gated away on entry: every gate and
// percentile of BS.1770 and Tech 3342 lies above it. The bins are kept in
// pages of one LU, each made when a value first falls in it: a programme
// spans some tens of LU, so the memory is a few tens of KiB, and never more
// than about 270 KiB, whatever the length.
class LoudnessHistogram {
public:
    static constexpr double floorLufs = -70.0;
    static constexpr std::uint32_t binsPerLu = 100;
    static constexpr std::uint32_t topBin = 170 * binsPerLu;  // +100 LUFS and up

    LoudnessHistogram();

    void add(double energy);
    void merge(const LoudnessHistogram& other);
    std::vector<HistogramBin> exportBins() const;
    // Empty when a bin's index is out of range, repeats or comes out of order.
    static std::optional<LoudnessHistogram> importBins(std::span<const HistogramBin> bins);

    std::uint64_t count() const { return total_; }
    // Count and mean energy of the values at or above threshold (an
    // energy). The bin the threshold falls in counts whole when its mean
    // lies at or above the threshold: no bin is split.
    struct Gated {
        std::uint64_t count = 0;
        double meanEnergy = 0.0;
    };
    Gated above(double threshold) const;
    // The energy of the value of rank round(fraction * (n - 1)) among the n
    // values at or above threshold (n > 0), as its bin's mean.
    double quantile(double threshold, double fraction) const;

    bool operator==(const LoudnessHistogram&) const = default;

private:
    struct Bin {
        std::uint64_t count = 0;
        std::uint64_t sum = 0;
        bool operator==(const Bin&) const = default;
    };
    static std::uint32_t binOf(double energy);
    double binEnergy(std::uint32_t bin) const;
    std::uint64_t countOf(std::uint32_t bin) const;
    Bin& binAt(std::uint32_t bin);

    // Page p holds bins [p * binsPerLu, (p + 1) * binsPerLu), or is empty
    // while none of them holds a value.
    std::vector<std::vector<Bin>> pages_;
    std::uint64_t topCount_ = 0;
    double topEnergy_ = 0.0;
    std::uint64_t total_ = 0;
};

}  // namespace tambrelo
