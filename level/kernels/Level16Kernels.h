#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "level/kernels/KernelPath.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// Per-level sample counts of one part.
using LevelHistogram = std::array<std::uint32_t, 32900>;

// The level kernels of 16-bit PCM, which the format entries of
// SampleKernels.h choose for it: over the signed 16-bit little-endian
// samples of a part (a trailing odd byte is no sample). A level is a
// sample's absolute value.

// The highest level of the samples; 0 when every sample is 0.
std::uint32_t peakLevel(std::span<const std::uint8_t> samples, KernelPath path);

// Samples are looked at in blocks of this many; a block's peak is its
// highest level.
inline constexpr std::size_t levelBlock = 64;

// Adds 1 to the counter of each block's peak level.
void countBlockPeaks(std::span<const std::uint8_t> samples, LevelHistogram& blockPeaks, KernelPath path);

// Adds 1 to the counter of the level of every sample whose level is at
// least floorLevel (at least 1); blocks whose peak is below it are skipped
// after one look.
void countLevelsFrom(std::span<const std::uint8_t> samples, std::uint32_t floorLevel, LevelHistogram& histogram,
                     KernelPath path);

// What the scan of one part's histogram gives.
struct PartLevels {
    std::uint32_t partPeak = fullScale16;       // highest level present; 32768 for a silent part
    std::uint32_t partReference = fullScale16;  // lowest level at most maxClips samples reach
    bool operator==(const PartLevels&) const = default;
};

// A part's peak and clip-limited reference level, as counting every
// sample's level and walking the levels down from 32768 to 1 gives them,
// found without counting every sample: with maxClips 0 from the peak alone,
// else by counting only the levels near the top. The meter owns the two
// level tables that takes; SampleLevelMeter owns the meter and runs 16-bit
// parts on it.
class Level16Meter {
public:
    Level16Meter();

    PartLevels measure(std::span<const std::uint8_t> part, std::uint32_t maxClips,
                       KernelPath path = fastestKernelPath());

private:
    // Too large for the stack.
    std::unique_ptr<LevelHistogram> histogram_;
    std::unique_ptr<LevelHistogram> blockPeaks_;
};

// What the walk of a part with this highest level (0: silent) gives for a
// maxClips of 0.
PartLevels levelsFromPeak(std::uint32_t peak);

}  // namespace tambrelo
