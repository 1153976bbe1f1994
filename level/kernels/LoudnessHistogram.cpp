/*
 * Sorts energies into logarithmic bins, each holding a count and an energy sum, and works out
 * gated means and quantiles from those sums alone. A value comes in through add, which finds its
 * bin and stores only its excess over the bin's lower edge; binEnergy later turns count and excess
 * back into energy for above and quantile. The top bin has no page and keeps its own fields, so
 * code that indexes pages must handle topBin first.
 */
#include "level/kernels/LoudnessHistogram.h"

#include <bit>
#include <cmath>

namespace tambrelo {

namespace {

// A bin spans 0.01 LU, so energy / edge - 1 stays below about 0.0023 and one value adds at most
// some 2.5e9 to a sum: 64 bits hold about 7e9 values in a bin.
constexpr double fixedScale = 1099511627776.0;  // 2^40

// The lower edge energy of a bin, worked out where it is needed: a table
// of them all would take more memory than a programme's bins.
double binEdge(std::uint32_t bin) {
    return energyOfLufs(LoudnessHistogram::floorLufs + static_cast<double>(bin) / LoudnessHistogram::binsPerLu);
}

}  // namespace

// An energy of 1.0 gives -0.691 LUFS, and zero gives minus infinity.
double lufsOfEnergy(double energy) { return -0.691 + 10.0 * std::log10(energy); }
double energyOfLufs(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

LoudnessHistogram::LoudnessHistogram() : pages_(topBin / binsPerLu) {}

// The bin whose edges hold the energy, found by its logarithm and then
// checked against the edges themselves, so the fixed-point part of a value
// is never negative. The caller has checked energy >= the first edge.
std::uint32_t LoudnessHistogram::binOf(double energy) {
    if (energy >= binEdge(topBin)) return topBin;
    const double position = (lufsOfEnergy(energy) - floorLufs) * binsPerLu;
    // The logarithm may round across an edge: -23 LUFS belongs at position 4700, but 4699.999
    // would truncate to 4699, and the second loop then steps up to 4700.
    auto bin = static_cast<std::uint32_t>(std::fmin(std::fmax(position, 0.0), static_cast<double>(topBin - 1)));
    while (bin > 0 && energy < binEdge(bin)) --bin;
    while (bin + 1 < topBin && energy >= binEdge(bin + 1)) ++bin;
    return bin;
}

// Makes the bin's page on first use. The index must be below topBin, whose page number, 170, is
// one past the last.
LoudnessHistogram::Bin& LoudnessHistogram::binAt(std::uint32_t bin) {
    std::vector<Bin>& page = pages_[bin / binsPerLu];
    if (page.empty()) page.resize(binsPerLu);
    return page[bin % binsPerLu];
}

std::uint64_t LoudnessHistogram::countOf(std::uint32_t bin) const {
    if (bin == topBin) return topCount_;
    const std::vector<Bin>& page = pages_[bin / binsPerLu];
    return page.empty() ? 0 : page[bin % binsPerLu].count;
}

void LoudnessHistogram::add(double energy) {
    // Written as a negated comparison so that NaN is dropped too.
    if (!(energy >= binEdge(0))) return;
    const std::uint32_t bin = binOf(energy);
    ++total_;
    if (bin == topBin) {
        ++topCount_;
        topEnergy_ += energy;
        return;
    }
    Bin& held = binAt(bin);
    ++held.count;
    held.sum += static_cast<std::uint64_t>(std::llround((energy / binEdge(bin) - 1.0) * fixedScale));
}

void LoudnessHistogram::merge(const LoudnessHistogram& other) {
    for (std::uint32_t p = 0; p < pages_.size(); ++p) {
        // Skipping empty pages and bins keeps binAt from making pages of zeros, which would
        // compare unequal to absent ones.
        if (other.pages_[p].empty()) continue;
        for (std::uint32_t i = 0; i < binsPerLu; ++i) {
            const Bin& from = other.pages_[p][i];
            if (from.count == 0) continue;
            Bin& into = binAt(p * binsPerLu + i);
            into.count += from.count;
            into.sum += from.sum;
        }
    }
    topCount_ += other.topCount_;
    topEnergy_ += other.topEnergy_;
    total_ += other.total_;
}

// Indices come out ascending with the top bin last, the order importBins insists on.
std::vector<HistogramBin> LoudnessHistogram::exportBins() const {
    std::vector<HistogramBin> bins;
    for (std::uint32_t p = 0; p < pages_.size(); ++p) {
        for (std::uint32_t i = 0; i < pages_[p].size(); ++i) {
            const Bin& bin = pages_[p][i];
            if (bin.count != 0) bins.push_back({p * binsPerLu + i, bin.count, bin.sum});
        }
    }
    if (topCount_ != 0) bins.push_back({topBin, topCount_, std::bit_cast<std::uint64_t>(topEnergy_)});
    return bins;
}

std::optional<LoudnessHistogram> LoudnessHistogram::importBins(std::span<const HistogramBin> bins) {
    LoudnessHistogram histogram;
    // Signed and starting at -1, so that index 0 passes the order check.
    std::int64_t last = -1;
    for (const HistogramBin& bin : bins) {
        if (bin.index > topBin || static_cast<std::int64_t>(bin.index) <= last || bin.count == 0) return std::nullopt;
        last = bin.index;
        histogram.total_ += bin.count;
        if (bin.index == topBin) {
            histogram.topCount_ = bin.count;
            histogram.topEnergy_ = std::bit_cast<double>(bin.sum);
        } else {
            histogram.binAt(bin.index) = {bin.count, bin.sum};
        }
    }
    return histogram;
}

// Each value is edge * (1 + excess), so the bin's sum is edge * (count + excesses). Below the top
// the page must exist: callers check countOf first.
double LoudnessHistogram::binEnergy(std::uint32_t bin) const {
    if (bin == topBin) return topEnergy_;
    const Bin& held = pages_[bin / binsPerLu][bin % binsPerLu];
    return binEdge(bin) * (static_cast<double>(held.count) + static_cast<double>(held.sum) / fixedScale);
}

LoudnessHistogram::Gated LoudnessHistogram::above(double threshold) const {
    std::uint32_t first = 0;
    if (threshold > binEdge(0)) {
        first = binOf(threshold);
        const std::uint64_t count = countOf(first);
        // If this is the top bin, first becomes topBin + 1 and the result is empty.
        if (count != 0 && binEnergy(first) / static_cast<double>(count) < threshold) ++first;
    }
    Gated gated;
    double energy = 0.0;
    for (std::uint32_t bin = first; bin <= topBin; ++bin) {
        if (bin != topBin && bin % binsPerLu == 0 && pages_[bin / binsPerLu].empty()) {
            // With the loop's own increment this lands on the next page's first bin.
            bin += binsPerLu - 1;  // a page with no values
            continue;
        }
        if (countOf(bin) == 0) continue;
        gated.count += countOf(bin);
        energy += binEnergy(bin);
    }
    if (gated.count != 0) gated.meanEnergy = energy / static_cast<double>(gated.count);
    return gated;
}

double LoudnessHistogram::quantile(double threshold, double fraction) const {
    const Gated gated = above(threshold);
    if (gated.count == 0) return 0.0;
    // With 11 values and fraction 0.10 the rank is 1 and fromTop is 10: the tenth value from the
    // top, the second lowest.
    const auto rank = static_cast<std::uint64_t>(std::llround(fraction * static_cast<double>(gated.count - 1)));
    // The bins above the threshold hold gated.count values: walk down from
    // the top to the one that holds the rank counted from the bottom.
    std::uint64_t fromTop = gated.count - rank;
    for (std::uint32_t bin = topBin + 1; bin-- > 0;) {
        const std::uint64_t count = countOf(bin);
        if (count == 0) continue;
        if (count >= fromTop) return binEnergy(bin) / static_cast<double>(count);
        fromTop -= count;
    }
    return 0.0;
}

}  // namespace tambrelo
