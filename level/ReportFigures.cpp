#include "level/ReportFigures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "level/GainStage.h"
#include "level/KernelDispatch.h"
#include "level/LevelKernels.h"

namespace tambrelo {
namespace {

inline std::int32_t loadSample(const std::uint8_t* bytes) {
    std::uint16_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = static_cast<std::uint16_t>((word >> 8) | (word << 8));
    return static_cast<std::int16_t>(word);
}

inline std::uint32_t levelOf(std::int32_t sample) { return static_cast<std::uint32_t>(sample < 0 ? -sample : sample); }

// Frames looked at together: the block's peak per channel is straight
// vector code, and only a block that beats a peak is searched for its first
// frame at that level, which is rare past the first seconds.
constexpr std::size_t peakBlock = 64;

// Stereo, the common case, with a channel count the compiler knows.
[[gnu::always_inline]] inline void stereoPeaksBody(const std::uint8_t* data, std::size_t frames,
                                                   std::uint64_t firstFrame, ChannelPeak* peaks) {
    for (std::size_t block = 0; block < frames; block += peakBlock) {
        const std::size_t count = std::min(peakBlock, frames - block);
        const std::uint8_t* base = data + 4 * block;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        for (std::size_t i = 0; i < count; ++i) {
            left = std::max(left, levelOf(loadSample(base + 4 * i)));
            right = std::max(right, levelOf(loadSample(base + 4 * i + 2)));
        }
        const std::uint32_t blockPeak[2] = {left, right};
        for (std::size_t channel = 0; channel < 2; ++channel) {
            if (blockPeak[channel] <= peaks[channel].level) continue;
            std::size_t i = 0;
            while (levelOf(loadSample(base + 4 * i + 2 * channel)) != blockPeak[channel]) ++i;
            peaks[channel] = {blockPeak[channel], firstFrame + block + i};
        }
    }
}

void anyChannelPeaks(const std::uint8_t* data, std::size_t frames, std::size_t channels, std::uint64_t firstFrame,
                     ChannelPeak* peaks) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::uint32_t level = levelOf(loadSample(data + 2 * (frame * channels + channel)));
            if (level > peaks[channel].level) peaks[channel] = {level, firstFrame + frame};
        }
    }
}

template <std::size_t Channels>
[[gnu::always_inline]] inline void countClampedBody(const std::uint8_t* data, std::size_t frames, ClampBounds bounds,
                                                    std::uint64_t* clamped) {
    // 32-bit counters per block keep the loop in vector lanes.
    constexpr std::size_t block = 1 << 16;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t count = std::min(block, frames - start);
        std::uint32_t sums[Channels] = {};
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t channel = 0; channel < Channels; ++channel) {
                const std::int32_t sample = loadSample(data + 2 * ((start + i) * Channels + channel));
                sums[channel] += (sample < bounds.lowest || sample > bounds.highest) ? 1U : 0U;
            }
        }
        for (std::size_t channel = 0; channel < Channels; ++channel) clamped[channel] += sums[channel];
    }
}

void anyChannelClamped(const std::uint8_t* data, std::size_t frames, std::size_t channels, ClampBounds bounds,
                       std::uint64_t* clamped) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::int32_t sample = loadSample(data + 2 * (frame * channels + channel));
            if (sample < bounds.lowest || sample > bounds.highest) ++clamped[channel];
        }
    }
}

void stereoPeaksPortable(const std::uint8_t* data, std::size_t frames, std::uint64_t firstFrame, ChannelPeak* peaks) {
    stereoPeaksBody(data, frames, firstFrame, peaks);
}
void stereoClampedPortable(const std::uint8_t* data, std::size_t frames, ClampBounds bounds, std::uint64_t* clamped) {
    countClampedBody<2>(data, frames, bounds, clamped);
}

#if TAMBRELO_AVX2_PATH
TAMBRELO_TARGET_AVX2 void stereoPeaksAvx2(const std::uint8_t* data, std::size_t frames, std::uint64_t firstFrame,
                                          ChannelPeak* peaks) {
    stereoPeaksBody(data, frames, firstFrame, peaks);
}
TAMBRELO_TARGET_AVX2 void stereoClampedAvx2(const std::uint8_t* data, std::size_t frames, ClampBounds bounds,
                                            std::uint64_t* clamped) {
    countClampedBody<2>(data, frames, bounds, clamped);
}
#endif

// The budget tables, too large for the stack: every part's block peaks and
// its counts of the levels near the top.
LevelHistogram budgetBlockPeaks;
LevelHistogram budgetLevels;

// The unclamped samples form one run around 0, as both steps never fall as
// the sample grows: the bounds are where the run ends on each side.
template <typename Clamps>
ClampBounds boundsWhere(Clamps clamps) {
    ClampBounds bounds{0, 0};
    while (bounds.highest < 32767 && !clamps(bounds.highest + 1)) ++bounds.highest;
    while (bounds.lowest > -32768 && !clamps(bounds.lowest - 1)) --bounds.lowest;
    // Zero itself clamps under no gain: 0 times anything is 0.
    return bounds;
}

}  // namespace

void gatherChannelPeaks(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame, std::span<ChannelPeak> peaks,
                        KernelPath path) {
    if (peaks.empty()) return;
    const std::size_t frames = part.size() / (2 * peaks.size());
    if (peaks.size() != 2) return anyChannelPeaks(part.data(), frames, peaks.size(), partFirstFrame, peaks.data());
#if TAMBRELO_AVX2_PATH
    if (useAvx2(path)) return stereoPeaksAvx2(part.data(), frames, partFirstFrame, peaks.data());
#endif
    (void)path;
    stereoPeaksPortable(part.data(), frames, partFirstFrame, peaks.data());
}

void gatherBudgetReferences(std::span<const std::uint8_t> part,
                            std::array<std::uint32_t, reportClipBudgets.size()>& references, KernelPath path) {
    // As the analysis measures: where more than the largest budget of
    // blocks peak at a level or above, as many samples lie there, so the
    // scan for every budget stops there or above and needs no count below.
    budgetBlockPeaks.fill(0);
    countBlockPeaks(part, budgetBlockPeaks, path);
    std::uint32_t floorLevel = fullScale;
    std::uint64_t blocks = budgetBlockPeaks[fullScale];
    while (blocks <= reportClipBudgets.back() && floorLevel > 1) blocks += budgetBlockPeaks[--floorLevel];
    budgetLevels.fill(0);
    countLevelsFrom(part, floorLevel, budgetLevels, path);
    for (std::size_t i = 0; i < reportClipBudgets.size(); ++i) {
        references[i] = std::max(references[i], scanLevels(budgetLevels, reportClipBudgets[i]).partReference);
    }
}

ClampBounds floatClampBounds(float gain) {
    return boundsWhere([gain](std::int32_t sample) {
        // The product of a 24-bit mantissa and a 16-bit sample is exact in a double.
        const double product = static_cast<double>(sample) * static_cast<double>(gain);
        if (product != product) return false;  // 0 times an infinite gain: 0
        const double truncated = std::trunc(product);
        return truncated > 32767.0 || truncated < -32768.0;
    });
}

ClampBounds fixedClampBounds(std::uint32_t gain) {
    return boundsWhere([gain](std::int32_t sample) {
        const std::int64_t scaled = (std::int64_t{sample} * std::int64_t{gain}) >> 12;
        return scaled > 32767 || scaled < -32768;
    });
}

void countClamped(std::span<const std::uint8_t> part, ClampBounds bounds, std::span<std::uint64_t> clamped,
                  KernelPath path) {
    if (clamped.empty()) return;
    const std::size_t frames = part.size() / (2 * clamped.size());
    if (clamped.size() != 2) return anyChannelClamped(part.data(), frames, clamped.size(), bounds, clamped.data());
#if TAMBRELO_AVX2_PATH
    if (useAvx2(path)) return stereoClampedAvx2(part.data(), frames, bounds, clamped.data());
#endif
    (void)path;
    stereoClampedPortable(part.data(), frames, bounds, clamped.data());
}

}  // namespace tambrelo
