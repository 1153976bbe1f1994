#pragma once

#include <cstdint>
#include <span>

#include "level/kernels/KernelPath.h"
#include "level/kernels/ReportFigures.h"
#include "level/kernels/SampleKernels.h"
#include "wav/SampleFormat.h"

// The one kernel the picture of a run needs: each channel's highest level
// over a run of frames, which the passes call per column, and only for a
// run that draws a picture.

namespace tambrelo {

// Raises keys[c] to the highest key of channel c over the whole frames of
// frames (keys holds one entry per channel). A key is the codecs' own: a
// sample's level as an integer that orders like it, the magnitude for
// integer PCM (8-bit counted from 128), the bits of the absolute value for
// float, 0 for NaN and infinity, which have no level.
void raiseChannelKeys(std::span<const std::uint8_t> frames, const SampleFormat& format, std::span<std::uint64_t> keys,
                      KernelPath path = fastestKernelPath());

// A key's level in full-scale units: 1.0 is full scale (-32768 of 16-bit
// PCM, 1.0 of float).
double fullScaleLevel(const SampleFormat& format, std::uint64_t key);

// The highest key whose samples the counter's gain clamps in neither sign:
// a run of frames none of whose keys is above it has no clamped sample, so
// its count can be skipped. Integer PCM only (float is never clamped).
std::uint64_t highestUnclampedKey(const SampleFormat& format, const ClampCounter& clamps);

// The levels SampleLevelMeter::measure gives with no clip allowed for a
// part whose highest key this is: the picture's look at a part stands in
// for the meter's.
FormatLevels levelsOfHighestKey(const SampleFormat& format, std::uint64_t key);

}  // namespace tambrelo
