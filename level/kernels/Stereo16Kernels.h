#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "level/kernels/KernelPath.h"

namespace tambrelo {

// The loud test of trimming for one frame's two values: either level beyond
// cutLevel, a negative cutLevel making every frame loud. The values are
// compared with the bounds -cutLevel and +cutLevel instead of being negated,
// so every int32 compares as it is (-2^31, of level 2^31, included); the
// larger and the smaller value of the pair are all the bounds need, which
// keeps the test to a few 32-bit vector steps.
inline bool isLoudSamples(std::int32_t left, std::int32_t right, std::int32_t cutLevel) {
    if (cutLevel < 0) return true;
    const std::int32_t highest = left > right ? left : right;
    const std::int32_t lowest = left < right ? left : right;
    return (highest > cutLevel) | (lowest < -cutLevel);
}

// The frame kernels of 16-bit PCM, which the format entries of
// SampleKernels.h choose for it (other channel counts run on them a pair of
// samples at a time): over a part of whole 4-byte frames (left, then right,
// each a signed 16-bit little-endian sample), changed in place.

// Exchanges the left and right sample of every frame.
void swapFrames(std::span<std::uint8_t> frames, KernelPath path);

// What a gain kernel counts in its own walk, where asked: the samples that
// pass the gain unclamped are [lowest, highest]; clamped[0] and clamped[1]
// grow by the left and the right samples outside.
struct ClampTally {
    std::int32_t lowest = -32768;
    std::int32_t highest = 32767;
    std::uint64_t* clamped = nullptr;
};

// Every sample times gain, the exact product truncated toward zero and
// clamped to 16 bits (0 times an infinite gain stays 0); the two results
// trade places when swap is set. With a tally, the samples it names as
// clamped are counted in the same walk.
void floatGainFrames(std::span<std::uint8_t> frames, float gain, bool swap, KernelPath path,
                     const ClampTally* tally = nullptr);

// Every sample times gain as a 64-bit product, shifted right by 12 bits
// (toward minus infinity) and clamped to 16 bits; swapped and counted as above.
void fixedGainFrames(std::span<std::uint8_t> frames, std::uint32_t gain, bool swap, KernelPath path,
                     const ClampTally* tally = nullptr);

// The byte offset of the earliest (latest) frame with a sample whose level
// exceeds cutLevel, if there is one. A negative cutLevel makes every frame
// loud, one of 32768 or more none.
std::optional<std::uint32_t> earliestLoudFrame(std::span<const std::uint8_t> frames, std::int32_t cutLevel,
                                               KernelPath path);
std::optional<std::uint32_t> latestLoudFrame(std::span<const std::uint8_t> frames, std::int32_t cutLevel,
                                             KernelPath path);

}  // namespace tambrelo
