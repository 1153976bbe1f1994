#include "level/kernels/LoudnessHistogram.h"

#include <bit>
#include <cmath>

namespace tambrelo {

namespace {

constexpr double fixedScale = 1099511627776.0;  // 2^40

// The lower edge energy of every bin and of the top bin.
const std::vector<double>& binEdges() {
    static const std::vector<double> edges = [] {
        std::vector<double> table(LoudnessHistogram::topBin + 1);
        for (std::uint32_t bin = 0; bin <= LoudnessHistogram::topBin; ++bin) {
            table[bin] = energyOfLufs(LoudnessHistogram::floorLufs +
                                      static_cast<double>(bin) / LoudnessHistogram::binsPerLu);
        }
        return table;
    }();
    return edges;
}

}  // namespace

double lufsOfEnergy(double energy) { return -0.691 + 10.0 * std::log10(energy); }
double energyOfLufs(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

LoudnessHistogram::LoudnessHistogram() : counts_(topBin + 1, 0), sums_(topBin, 0) {}

// The bin whose edges hold the energy, found by its logarithm and then
// checked against the edges themselves, so the fixed-point part of a value
// is never negative. The caller has checked energy >= the first edge.
std::uint32_t LoudnessHistogram::binOf(double energy) {
    const auto& edges = binEdges();
    if (energy >= edges[topBin]) return topBin;
    const double position = (lufsOfEnergy(energy) - floorLufs) * binsPerLu;
    auto bin = static_cast<std::uint32_t>(std::fmin(std::fmax(position, 0.0), static_cast<double>(topBin - 1)));
    while (bin > 0 && energy < edges[bin]) --bin;
    while (bin + 1 < topBin && energy >= edges[bin + 1]) ++bin;
    return bin;
}

void LoudnessHistogram::add(double energy) {
    const auto& edges = binEdges();
    if (!(energy >= edges[0])) return;
    const std::uint32_t bin = binOf(energy);
    ++counts_[bin];
    ++total_;
    if (bin == topBin) {
        topEnergy_ += energy;
    } else {
        sums_[bin] += static_cast<std::uint64_t>(std::llround((energy / edges[bin] - 1.0) * fixedScale));
    }
}

void LoudnessHistogram::merge(const LoudnessHistogram& other) {
    for (std::uint32_t bin = 0; bin < topBin; ++bin) {
        counts_[bin] += other.counts_[bin];
        sums_[bin] += other.sums_[bin];
    }
    counts_[topBin] += other.counts_[topBin];
    topEnergy_ += other.topEnergy_;
    total_ += other.total_;
}

std::vector<HistogramBin> LoudnessHistogram::exportBins() const {
    std::vector<HistogramBin> bins;
    for (std::uint32_t bin = 0; bin < topBin; ++bin) {
        if (counts_[bin] != 0) bins.push_back({bin, counts_[bin], sums_[bin]});
    }
    if (counts_[topBin] != 0) bins.push_back({topBin, counts_[topBin], std::bit_cast<std::uint64_t>(topEnergy_)});
    return bins;
}

std::optional<LoudnessHistogram> LoudnessHistogram::importBins(std::span<const HistogramBin> bins) {
    LoudnessHistogram histogram;
    std::int64_t last = -1;
    for (const HistogramBin& bin : bins) {
        if (bin.index > topBin || static_cast<std::int64_t>(bin.index) <= last || bin.count == 0) return std::nullopt;
        last = bin.index;
        histogram.counts_[bin.index] = bin.count;
        histogram.total_ += bin.count;
        if (bin.index == topBin) {
            histogram.topEnergy_ = std::bit_cast<double>(bin.sum);
        } else {
            histogram.sums_[bin.index] = bin.sum;
        }
    }
    return histogram;
}

double LoudnessHistogram::binEnergy(std::uint32_t bin) const {
    if (bin == topBin) return topEnergy_;
    return binEdges()[bin] * (static_cast<double>(counts_[bin]) + static_cast<double>(sums_[bin]) / fixedScale);
}

LoudnessHistogram::Gated LoudnessHistogram::above(double threshold) const {
    std::uint32_t first = 0;
    if (threshold > binEdges()[0]) {
        first = binOf(threshold);
        const std::uint64_t count = counts_[first];
        if (count != 0 && binEnergy(first) / static_cast<double>(count) < threshold) ++first;
    }
    Gated gated;
    double energy = 0.0;
    for (std::uint32_t bin = first; bin <= topBin; ++bin) {
        if (counts_[bin] == 0) continue;
        gated.count += counts_[bin];
        energy += binEnergy(bin);
    }
    if (gated.count != 0) gated.meanEnergy = energy / static_cast<double>(gated.count);
    return gated;
}

double LoudnessHistogram::quantile(double threshold, double fraction) const {
    const Gated gated = above(threshold);
    if (gated.count == 0) return 0.0;
    const auto rank = static_cast<std::uint64_t>(std::llround(fraction * static_cast<double>(gated.count - 1)));
    // The bins above the threshold hold gated.count values: walk down from
    // the top to the one that holds the rank counted from the bottom.
    std::uint64_t fromTop = gated.count - rank;
    for (std::uint32_t bin = topBin + 1; bin-- > 0;) {
        if (counts_[bin] == 0) continue;
        if (counts_[bin] >= fromTop) return binEnergy(bin) / static_cast<double>(counts_[bin]);
        fromTop -= counts_[bin];
    }
    return 0.0;
}

}  // namespace tambrelo
