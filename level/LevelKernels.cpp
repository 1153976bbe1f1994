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

// ---- Kernel bodies, inlined into each path's entry below ----

[[gnu::always_inline]] inline std::uint32_t peakLevelBody(const std::uint8_t* data, std::size_t count) {
    return peakOf(data, count);
}

// Whole blocks first, with a count the compiler knows, so each block's look
// is straight vector code; then the partial block at the end.
[[gnu::always_inline]] inline void countBlockPeaksBody(const std::uint8_t* data, std::size_t count,
                                                       LevelHistogram& blockPeaks) {
    const std::size_t whole = count / levelBlock;
    for (std::size_t block = 0; block < whole; ++block) ++blockPeaks[peakOf(data + 2 * levelBlock * block, levelBlock)];
    if (count % levelBlock != 0) ++blockPeaks[peakOf(data + 2 * levelBlock * whole, count % levelBlock)];
}

inline void countFrom(const std::uint8_t* data, std::size_t count, std::uint32_t floorLevel,
                      LevelHistogram& histogram) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t level = levelOf(loadSample(data + 2 * i));
        if (level >= floorLevel) ++histogram[level];
    }
}

[[gnu::always_inline]] inline void countLevelsFromBody(const std::uint8_t* data, std::size_t count,
                                                       std::uint32_t floorLevel, LevelHistogram& histogram) {
    const std::size_t whole = count / levelBlock;
    for (std::size_t block = 0; block < whole; ++block) {
        const std::uint8_t* start = data + 2 * levelBlock * block;
        if (peakOf(start, levelBlock) >= floorLevel) countFrom(start, levelBlock, floorLevel, histogram);
    }
    countFrom(data + 2 * levelBlock * whole, count % levelBlock, floorLevel, histogram);
}

// ---- One entry per kernel and path ----

std::uint32_t peakLevelPortable(const std::uint8_t* data, std::size_t count) { return peakLevelBody(data, count); }
void countBlockPeaksPortable(const std::uint8_t* data, std::size_t count, LevelHistogram& blockPeaks) {
    countBlockPeaksBody(data, count, blockPeaks);
}
void countLevelsFromPortable(const std::uint8_t* data, std::size_t count, std::uint32_t floorLevel,
                             LevelHistogram& histogram) {
    countLevelsFromBody(data, count, floorLevel, histogram);
}

#if TAMBRELO_AVX2_PATH
TAMBRELO_TARGET_AVX2 std::uint32_t peakLevelAvx2(const std::uint8_t* data, std::size_t count) {
    return peakLevelBody(data, count);
}
TAMBRELO_TARGET_AVX2 void countBlockPeaksAvx2(const std::uint8_t* data, std::size_t count,
                                              LevelHistogram& blockPeaks) {
    countBlockPeaksBody(data, count, blockPeaks);
}
TAMBRELO_TARGET_AVX2 void countLevelsFromAvx2(const std::uint8_t* data, std::size_t count,
                                              std::uint32_t floorLevel, LevelHistogram& histogram) {
    countLevelsFromBody(data, count, floorLevel, histogram);
}
#endif

}  // namespace

std::uint32_t peakLevel(std::span<const std::uint8_t> samples, KernelPath path) {
    const std::size_t count = samples.size() / 2;
#if TAMBRELO_AVX2_PATH
    if (useAvx2(path)) return peakLevelAvx2(samples.data(), count);
#endif
    (void)path;
    return peakLevelPortable(samples.data(), count);
}

void countBlockPeaks(std::span<const std::uint8_t> samples, LevelHistogram& blockPeaks, KernelPath path) {
    const std::size_t count = samples.size() / 2;
#if TAMBRELO_AVX2_PATH
    if (useAvx2(path)) return countBlockPeaksAvx2(samples.data(), count, blockPeaks);
#endif
    (void)path;
    countBlockPeaksPortable(samples.data(), count, blockPeaks);
}

void countLevelsFrom(std::span<const std::uint8_t> samples, std::uint32_t floorLevel, LevelHistogram& histogram,
                     KernelPath path) {
    const std::size_t count = samples.size() / 2;
    floorLevel = std::max<std::uint32_t>(floorLevel, 1);
#if TAMBRELO_AVX2_PATH
    if (useAvx2(path)) return countLevelsFromAvx2(samples.data(), count, floorLevel, histogram);
#endif
    (void)path;
    countLevelsFromPortable(samples.data(), count, floorLevel, histogram);
}

}  // namespace tambrelo
