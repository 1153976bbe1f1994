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

// The 16-bit samples a gain leaves within 16 bits: [lowest, highest].
struct ClampBounds {
    std::int32_t lowest = -32768;
    std::int32_t highest = 32767;
};

inline std::uint32_t levelOf(std::int32_t sample) { return static_cast<std::uint32_t>(sample < 0 ? -sample : sample); }

// Frames looked at together: only a block that beats a peak is searched for
// its first frame at that level, which is rare past the first seconds.
constexpr std::size_t peakBlock = 1024;

// A block of stereo frames as 16-bit lanes, eight frames to a vector: the
// even lanes hold left samples, the odd ones right samples, so one lane-wise
// maximum and minimum over the block, as fast as the part's peak, give both
// channels' peaks.
using SampleLanes = std::int16_t __attribute__((vector_size(32)));
constexpr std::size_t laneCount = sizeof(SampleLanes) / sizeof(std::int16_t);

[[gnu::always_inline]] inline void stereoBlockPeaks(const std::uint8_t* base, std::size_t frames,
                                                    std::uint32_t& left, std::uint32_t& right) {
    std::int32_t leftHigh = 0;
    std::int32_t leftLow = 0;
    std::int32_t rightHigh = 0;
    std::int32_t rightLow = 0;
    std::size_t done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        SampleLanes highest = {};
        SampleLanes lowest = {};
        const std::size_t vectors = 2 * frames / laneCount;
        for (std::size_t i = 0; i < vectors; ++i) {
            SampleLanes samples;
            std::memcpy(&samples, base + sizeof(SampleLanes) * i, sizeof samples);
            highest = samples > highest ? samples : highest;
            lowest = samples < lowest ? samples : lowest;
        }
        for (std::size_t lane = 0; lane < laneCount; lane += 2) {
            leftHigh = std::max<std::int32_t>(leftHigh, highest[lane]);
            leftLow = std::min<std::int32_t>(leftLow, lowest[lane]);
            rightHigh = std::max<std::int32_t>(rightHigh, highest[lane + 1]);
            rightLow = std::min<std::int32_t>(rightLow, lowest[lane + 1]);
        }
        done = vectors * laneCount / 2;
    }
    for (std::size_t i = done; i < frames; ++i) {
        const std::int32_t l = loadSample(base + 4 * i);
        const std::int32_t r = loadSample(base + 4 * i + 2);
        leftHigh = std::max(leftHigh, l);
        leftLow = std::min(leftLow, l);
        rightHigh = std::max(rightHigh, r);
        rightLow = std::min(rightLow, r);
    }
    left = static_cast<std::uint32_t>(std::max(leftHigh, -leftLow));
    right = static_cast<std::uint32_t>(std::max(rightHigh, -rightLow));
}

// Counts the samples at or above floorLevel into levels, looking into each
// short run of samples only when its peak reaches the floor.
[[gnu::always_inline]] inline void countBlockFrom(const std::uint8_t* base, std::size_t samples,
                                                  std::uint32_t floorLevel, LevelHistogram& levels) {
    constexpr std::size_t run = 32;
    for (std::size_t start = 0; start < samples; start += run) {
        const std::size_t count = std::min(run, samples - start);
        std::uint32_t peak = 0;
        for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, levelOf(loadSample(base + 2 * (start + i))));
        if (peak < floorLevel) continue;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t level = levelOf(loadSample(base + 2 * (start + i)));
            if (level >= floorLevel) ++levels[level];
        }
    }
}

// Raises the channels' peaks and returns the part's highest level. With
// floorLevel above 0 it also counts, into levels, every sample at or above
// floorLevel, looking only into blocks that reach it.
[[gnu::always_inline]] inline std::uint32_t stereoFiguresBody(const std::uint8_t* data, std::size_t frames,
                                                              std::uint64_t firstFrame, ChannelPeak* peaks,
                                                              std::uint32_t floorLevel, LevelHistogram& levels) {
    std::uint32_t partPeak = 0;
    for (std::size_t block = 0; block < frames; block += peakBlock) {
        const std::size_t count = std::min(peakBlock, frames - block);
        const std::uint8_t* base = data + 4 * block;
        std::uint32_t blockPeak[2] = {};
        stereoBlockPeaks(base, count, blockPeak[0], blockPeak[1]);
        const std::uint32_t highest = std::max(blockPeak[0], blockPeak[1]);
        partPeak = std::max(partPeak, highest);
        if (floorLevel != 0 && highest >= floorLevel) countBlockFrom(base, 2 * count, floorLevel, levels);
        for (std::size_t channel = 0; channel < 2; ++channel) {
            if (blockPeak[channel] <= peaks[channel].level) continue;
            std::size_t i = 0;
            while (levelOf(loadSample(base + 4 * i + 2 * channel)) != blockPeak[channel]) ++i;
            peaks[channel] = {static_cast<double>(blockPeak[channel]), firstFrame + block + i};
        }
    }
    return partPeak;
}

void anyChannelPeaks(const std::uint8_t* data, std::size_t frames, std::size_t channels, std::uint64_t firstFrame,
                     ChannelPeak* peaks) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::uint32_t level = levelOf(loadSample(data + 2 * (frame * channels + channel)));
            if (level > peaks[channel].level) peaks[channel] = {static_cast<double>(level), firstFrame + frame};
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

// ---- Kernel bodies: each compiled once per path by dispatch ----

struct StereoFiguresKernel {
    [[gnu::always_inline]] static std::uint32_t run(const std::uint8_t* data, std::size_t frames,
                                                    std::uint64_t firstFrame, ChannelPeak* peaks,
                                                    std::uint32_t floorLevel, LevelHistogram* levels) {
        return stereoFiguresBody(data, frames, firstFrame, peaks, floorLevel, *levels);
    }
};

struct StereoClampedKernel {
    [[gnu::always_inline]] static void run(const std::uint8_t* data, std::size_t frames, ClampBounds bounds,
                                           std::uint64_t* clamped) {
        countClampedBody<2>(data, frames, bounds, clamped);
    }
};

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

// Any format but 16-bit PCM: a plain walk, as only the report needs it.
// A sample in the format's own units: exact for every integer width, the
// stored value for float; 8-bit counted from 128.
double sampleAt(const std::uint8_t* bytes, const SampleFormat& format) {
    std::uint64_t word = 0;
    for (std::uint32_t i = format.bytesPerSample(); i-- > 0;) word = (word << 8) | bytes[i];
    if (format.isFloat()) {
        if (format.bits == 64) return std::bit_cast<double>(word);
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(word)));
    }
    if (format.bits == 8) return static_cast<double>(static_cast<std::int32_t>(word) - 128);
    const std::uint32_t shift = 64 - format.bits;
    return static_cast<double>(static_cast<std::int64_t>(word << shift) >> shift);
}

void anyFormatPeaks(std::span<const std::uint8_t> part, const SampleFormat& format, std::uint64_t firstFrame,
                    std::span<ChannelPeak> peaks, double& partPeak) {
    const std::uint32_t step = format.bytesPerSample();
    const std::size_t frames = part.size() / format.blockAlign();
    const double factor = format.toLevel16Factor();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < peaks.size(); ++channel) {
            const double value = sampleAt(part.data() + (frame * peaks.size() + channel) * step, format);
            if (!std::isfinite(value)) continue;
            const double level = std::fabs(value) * factor;
            partPeak = std::max(partPeak, level);
            if (level > peaks[channel].level) peaks[channel] = {level, firstFrame + frame};
        }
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

ClampBounds fixedClampBounds(std::uint64_t gain) {
    return boundsWhere([gain](std::int32_t sample) {
        __extension__ using Wide = __int128;
        const Wide scaled = (static_cast<Wide>(sample) * static_cast<Wide>(gain)) >> 12;
        return scaled > 32767 || scaled < -32768;
    });
}

bool sixteenBitPcm(const SampleFormat& format) { return !format.isFloat() && format.bits == 16; }

}  // namespace

FigureMeter::FigureMeter(const SampleFormat& format) : format_(format) {
    if (sixteenBitPcm(format)) {
        levels_ = std::make_unique<LevelHistogram>();
        blockPeaks_ = std::make_unique<LevelHistogram>();
    } else {
        other_ = std::make_unique<SampleLevelMeter>();
    }
}

FigureMeter::~FigureMeter() = default;

double FigureMeter::gather(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame,
                           std::span<ChannelPeak> peaks, std::array<double, reportClipBudgets.size()>& references,
                           KernelPath path) {
    if (peaks.empty()) return 0.0;
    const std::span<const std::uint8_t> frames = part.first(part.size() - part.size() % format_.blockAlign());
    if (sixteenBitPcm(format_)) {
        const std::uint32_t partPeak = gather16(frames, partFirstFrame, peaks, path);
        for (std::size_t i = 0; i < references.size(); ++i) {
            references[i] = std::max(references[i], static_cast<double>(references16_[i]));
        }
        return partPeak;
    }
    double partPeak = 0.0;
    anyFormatPeaks(frames, format_, partFirstFrame, peaks, partPeak);
    // The analysis's own meter gives each budget's reference exactly.
    const double factor = format_.toLevel16Factor();
    for (std::size_t i = 0; i < references.size(); ++i) {
        const FormatLevels levels = other_->measure(frames, format_, reportClipBudgets[i], path);
        references[i] = std::max(references[i], levels.reference * factor);
    }
    return partPeak;
}

std::uint32_t FigureMeter::gather16(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame,
                                    std::span<ChannelPeak> peaks, KernelPath path) {
    LevelHistogram& budgetLevels = *levels_;
    LevelHistogram& budgetBlockPeaks = *blockPeaks_;
    const std::size_t frames = part.size() / format_.blockAlign();
    const std::span<const std::uint8_t> samples = part.first(frames * 2 * peaks.size());
    // A part's reference is at least the lowest so far exactly when more
    // than that budget of its samples reach it, so only the levels from
    // there up need counting: a part whose count stays within a budget
    // cannot raise that budget's reference, whatever the levels below.
    // Before the first count there is no such level.
    std::array<std::uint32_t, reportClipBudgets.size()>& references = references16_;
    const std::uint32_t lowestSoFar = references.back();
    budgetLevels.fill(0);
    std::uint32_t partPeak = 0;
    if (peaks.size() != 2) {
        anyChannelPeaks(samples.data(), frames, peaks.size(), partFirstFrame, peaks.data());
        partPeak = peakLevel(samples, path);
        if (lowestSoFar != 0) countLevelsFrom(samples, lowestSoFar, budgetLevels, path);
    } else {
        partPeak = dispatch<StereoFiguresKernel>(path, samples.data(), frames, partFirstFrame, peaks.data(),
                                                 lowestSoFar, &budgetLevels);
    }
    // The part's reference for any budget is at most its peak + 1 (1 for
    // silence), and the references fall as the budget grows.
    const std::uint32_t highestReference = partPeak == 0 ? 1 : std::min(partPeak + 1, fullScale);
    if (lowestSoFar >= highestReference) return partPeak;
    std::uint32_t floorLevel = lowestSoFar;
    if (lowestSoFar == 0) {
        // As the analysis measures: where more than the largest budget of
        // blocks peak at a level or above, as many samples lie there, so the
        // scan for every budget stops there or above and needs no count below.
        budgetBlockPeaks.fill(0);
        countBlockPeaks(samples, budgetBlockPeaks, path);
        floorLevel = fullScale;
        std::uint64_t blocks = budgetBlockPeaks[fullScale];
        while (blocks <= reportClipBudgets.back() && floorLevel > 1) blocks += budgetBlockPeaks[--floorLevel];
        countLevelsFrom(samples, floorLevel, budgetLevels, path);
    }
    // The analysis's scan for every budget at once, from the peak down to
    // the floor: a budget's reference is the level above the one where the
    // count first exceeds it. A budget the counts never exceed has a
    // reference at or below the floor, so none above the ones so far, or 1
    // when the floor is 1.
    std::size_t next = 0;
    std::uint64_t accumulated = 0;
    for (std::uint32_t level = partPeak; level >= floorLevel && level >= 1 && next < references.size(); --level) {
        accumulated += budgetLevels[level];
        for (; next < references.size() && accumulated > reportClipBudgets[next]; ++next) {
            references[next] = std::max(references[next], std::min(level + 1, fullScale));
        }
    }
    for (; next < references.size(); ++next) references[next] = std::max(references[next], 1U);
    return partPeak;
}

ClampCounter::ClampCounter(const SampleFormat& format, NormalizeMode mode, const GainSet& gains)
    : format_(format), mode_(mode), gains_(gains) {
    if (!sixteenBitPcm(format)) return;
    const ClampBounds bounds = mode == NormalizeMode::Integer ? fixedClampBounds(gains.fixedGain)
                                                             : floatClampBounds(gains.floatGain);
    lowest_ = bounds.lowest;
    highest_ = bounds.highest;
}

void ClampCounter::count(std::span<const std::uint8_t> part, std::span<std::uint64_t> clamped,
                         KernelPath path) const {
    const bool gain = mode_ == NormalizeMode::Float || mode_ == NormalizeMode::Integer;
    if (clamped.empty() || !gain || format_.isFloat()) return;
    const std::size_t frames = part.size() / format_.blockAlign();
    if (sixteenBitPcm(format_)) {
        const ClampBounds bounds{lowest_, highest_};
        if (clamped.size() != 2) return anyChannelClamped(part.data(), frames, clamped.size(), bounds, clamped.data());
        return dispatch<StereoClampedKernel>(path, part.data(), frames, bounds, clamped.data());
    }
    // Any other integer width: the exact result of each sample against the
    // container's range, as the gain kernels compute it.
    const std::uint32_t step = format_.bytesPerSample();
    const std::int64_t highest = format_.bits == 8 ? 127 : (std::int64_t{1} << (format_.bits - 1)) - 1;
    const std::int64_t lowest = -highest - 1;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < clamped.size(); ++channel) {
            const auto value =
                static_cast<std::int64_t>(sampleAt(part.data() + (frame * clamped.size() + channel) * step, format_));
            bool clamps = false;
            if (mode_ == NormalizeMode::Float) {
                const double result = std::trunc(static_cast<double>(value) * static_cast<double>(gains_.floatGain));
                clamps = result > static_cast<double>(highest) || result < static_cast<double>(lowest);
            } else {
                __extension__ using Wide = __int128;
                const Wide result = (static_cast<Wide>(value) * static_cast<Wide>(gains_.fixedGain)) >> 12;
                clamps = result > highest || result < lowest;
            }
            if (clamps) ++clamped[channel];
        }
    }
}

}  // namespace tambrelo
