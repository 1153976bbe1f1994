#include "level/kernels/Level16Kernels.h"

#include <algorithm>
#include <cstddef>

#include "level/kernels/Dispatch.h"
#include "level/kernels/SampleCodecs.h"

namespace tambrelo {
namespace {

inline std::int16_t loadSample(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(codec::loadLe<std::uint16_t>(bytes));
}

// The highest level of count samples, from their highest and lowest value:
// a maximum and a minimum of 16-bit values vectorize at full width, where
// the absolute value would need wider lanes for -32768.
inline std::uint32_t peakOf(const std::uint8_t* data, std::size_t count) {
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t sample = loadSample(data + 2 * i);
        highest = sample > highest ? sample : highest;
        lowest = sample < lowest ? sample : lowest;
    }
    return static_cast<std::uint32_t>(std::max<std::int32_t>(highest, -std::int32_t{lowest}));
}

inline std::uint32_t levelOf(std::int16_t sample) {
    const std::int32_t wide = sample;
    return static_cast<std::uint32_t>(wide < 0 ? -wide : wide);
}

inline void countFrom(const std::uint8_t* data, std::size_t count, std::uint32_t floorLevel,
                      LevelHistogram& histogram) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t level = levelOf(loadSample(data + 2 * i));
        if (level >= floorLevel) ++histogram[level];
    }
}

// ---- Kernel bodies: each compiled once per path by dispatch ----

struct PeakLevelKernel {
    [[gnu::always_inline]] static std::uint32_t run(const std::uint8_t* data, std::size_t count) {
        return peakOf(data, count);
    }
};

// Whole blocks first, with a count the compiler knows, so each block's look
// is straight vector code; then the partial block at the end.
struct BlockPeaksKernel {
    [[gnu::always_inline]] static void run(const std::uint8_t* data, std::size_t count, LevelHistogram* blockPeaks) {
        const std::size_t whole = count / levelBlock;
        for (std::size_t block = 0; block < whole; ++block) {
            ++(*blockPeaks)[peakOf(data + 2 * levelBlock * block, levelBlock)];
        }
        if (count % levelBlock != 0) ++(*blockPeaks)[peakOf(data + 2 * levelBlock * whole, count % levelBlock)];
    }
};

struct LevelsFromKernel {
    [[gnu::always_inline]] static void run(const std::uint8_t* data, std::size_t count, std::uint32_t floorLevel,
                                           LevelHistogram* histogram) {
        const std::size_t whole = count / levelBlock;
        for (std::size_t block = 0; block < whole; ++block) {
            const std::uint8_t* start = data + 2 * levelBlock * block;
            if (peakOf(start, levelBlock) >= floorLevel) countFrom(start, levelBlock, floorLevel, *histogram);
        }
        countFrom(data + 2 * levelBlock * whole, count % levelBlock, floorLevel, *histogram);
    }
};

// The scan from top down, where no level above top has a count.
PartLevels scanLevelsFrom(const LevelHistogram& levels, std::uint32_t maxClips, std::uint32_t top) {
    PartLevels result;
    // Every level above top adds nothing and so passes as a reference.
    if (top < fullScale16) result.partReference = top + 1;
    bool peakFound = false;
    std::uint32_t accumulated = 0;
    for (std::uint32_t level = top; level >= 1; --level) {
        accumulated += levels[level];
        if (!peakFound && accumulated != 0) {
            result.partPeak = level;
            peakFound = true;
        }
        if (accumulated > maxClips) break;
        result.partReference = level;
    }
    return result;
}

// The highest level with a count; 0 for none.
std::uint32_t highestCounted(const LevelHistogram& levels) {
    std::uint32_t level = fullScale16;
    while (level > 0 && levels[level] == 0) --level;
    return level;
}

}  // namespace

std::uint32_t peakLevel(std::span<const std::uint8_t> samples, KernelPath path) {
    return dispatch<PeakLevelKernel>(path, samples.data(), samples.size() / 2);
}

void countBlockPeaks(std::span<const std::uint8_t> samples, LevelHistogram& blockPeaks, KernelPath path) {
    dispatch<BlockPeaksKernel>(path, samples.data(), samples.size() / 2, &blockPeaks);
}

void countLevelsFrom(std::span<const std::uint8_t> samples, std::uint32_t floorLevel, LevelHistogram& histogram,
                     KernelPath path) {
    dispatch<LevelsFromKernel>(path, samples.data(), samples.size() / 2, std::max<std::uint32_t>(floorLevel, 1),
                               &histogram);
}

Level16Meter::Level16Meter()
    : histogram_(std::make_unique<LevelHistogram>()), blockPeaks_(std::make_unique<LevelHistogram>()) {}

PartLevels Level16Meter::measure(std::span<const std::uint8_t> part, std::uint32_t maxClips, KernelPath path) {
    LevelHistogram& blockPeaks = *blockPeaks_;
    LevelHistogram& histogram = *histogram_;
    if (maxClips == 0) return levelsFromPeak(peakLevel(part, path));
    // Every block holds a sample at its peak, so where more than maxClips
    // blocks peak at floorLevel or above, more than maxClips samples lie
    // there too: the scan stops at floorLevel or above and needs no count
    // below it. Where no level has that many blocks, every level counts.
    blockPeaks.fill(0);
    countBlockPeaks(part, blockPeaks, path);
    const std::uint32_t top = highestCounted(blockPeaks);
    if (top == 0) return levelsFromPeak(0);
    std::uint32_t floorLevel = top;
    std::uint64_t blocks = blockPeaks[top];
    while (blocks <= maxClips && floorLevel > 1) blocks += blockPeaks[--floorLevel];
    histogram.fill(0);
    countLevelsFrom(part, floorLevel, histogram, path);
    return scanLevelsFrom(histogram, maxClips, top);
}

PartLevels levelsFromPeak(std::uint32_t peak) {
    // The walk stops at the first level with a sample: the peak.
    if (peak == 0) return {fullScale16, 1};
    return {peak, std::min(peak + 1, fullScale16)};
}

}  // namespace tambrelo
