#include "level/LevelKernels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "level/KernelDispatch.h"

namespace tambrelo {
namespace {

inline std::int16_t loadSample(const std::uint8_t* bytes) {
    std::uint16_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = static_cast<std::uint16_t>((word >> 8) | (word << 8));
    return static_cast<std::int16_t>(word);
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

}  // namespace tambrelo
