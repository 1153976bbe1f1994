#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "level/FrameKernels.h"

namespace tambrelo {

// Per-level sample counts of one part.
using LevelHistogram = std::array<std::uint32_t, 32900>;

// Kernels over the signed 16-bit little-endian samples of a part (a
// trailing odd byte is no sample). A level is a sample's absolute value.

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

}  // namespace tambrelo
