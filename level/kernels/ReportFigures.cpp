#include "level/kernels/ReportFigures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

#include "level/kernels/HighestKey.h"
#include "level/kernels/Dispatch.h"
#include "level/kernels/SampleCodecs.h"
#include "level/kernels/Level16Kernels.h"

namespace tambrelo {
namespace {

inline std::int32_t loadSample(const std::uint8_t* bytes) { return codec::Int<2>::load(bytes); }

// The 16-bit samples a gain leaves within 16 bits: [lowest, highest].
struct ClampBounds {
    std::int32_t lowest = -32768;
    std::int32_t highest = 32767;
};

inline std::uint32_t levelOf(std::int32_t sample) { return static_cast<std::uint32_t>(sample < 0 ? -sample : sample); }

// 16-bit samples as vector lanes, sixteen to a vector. A lane's key is
// its level minus 1 (-1 for silence), which fits signed 16 bits where the
// level itself (up to 32768) does not, so keys compare in the signed lanes
// every vector unit has.
using SampleLanes = std::int16_t __attribute__((vector_size(32)));
constexpr std::size_t laneCount = sizeof(SampleLanes) / sizeof(std::int16_t);
// Samples looked at together: the analysis's own block.
constexpr std::size_t figureBlock = levelBlock;
static_assert(figureBlock % laneCount == 0);

[[gnu::always_inline]] inline bool anyLane(const SampleLanes& lanes) {
    std::uint64_t words[sizeof(SampleLanes) / sizeof(std::uint64_t)];
    std::memcpy(words, &lanes, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    return any != 0;
}

// The lanes' keys of the highest and the lowest samples they met (at least
// 0 and at most 0 respectively). (Vectors go by reference: a vector value
// crossing a call would depend on the instruction set.)
[[gnu::always_inline]] inline void keysOf(const SampleLanes& high, const SampleLanes& low, SampleLanes& keys) {
    const SampleLanes fromHigh = high - 1;
    const SampleLanes fromLow = ~low;
    keys = fromHigh > fromLow ? fromHigh : fromLow;
}

// The lanes' highest and lowest samples of count vectors from bytes on.
[[gnu::always_inline]] inline void extremesOf(const std::uint8_t* bytes, std::size_t count, SampleLanes& high,
                                              SampleLanes& low) {
    high = SampleLanes{};
    low = SampleLanes{};
    for (std::size_t v = 0; v < count; ++v) {
        SampleLanes samples;
        std::memcpy(&samples, bytes + sizeof(SampleLanes) * v, sizeof samples);
        high = samples > high ? samples : high;
        low = samples < low ? samples : low;
    }
}

// What one look at a part of 16-bit samples changes: the channels' peaks,
// and the counts of levels at or above floorLevel (0: none counted).
template <std::size_t Channels>
struct Figures16 {
    const std::uint8_t* data;
    std::size_t channels;
    std::uint64_t firstFrame;
    ChannelPeak* peaks;
    std::uint32_t floorLevel;
    LevelHistogram* levels;

    std::size_t channelCount() const { return Channels != 0 ? Channels : channels; }

    // Samples [start, end) one by one; returns their highest level.
    [[gnu::always_inline]] std::uint32_t look(std::size_t start, std::size_t end) const {
        const std::size_t count = channelCount();
        std::uint32_t highest = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t level = levelOf(loadSample(data + 2 * i));
            highest = std::max(highest, level);
            if (floorLevel != 0 && level >= floorLevel) ++(*levels)[level];
            const std::size_t channel = i % count;
            if (level > peaks[channel].level) peaks[channel] = {static_cast<double>(level), firstFrame + i / count};
        }
        return highest;
    }

    // The key a lane must beat for its sample to be looked at: its
    // channel's peak where every lane keeps one channel, else the lowest
    // peak of all; and the floor's, less one, so a sample at the floor is
    // counted.
    [[gnu::always_inline]] void thresholds(SampleLanes& lanes) const {
        const std::size_t count = channelCount();
        const std::int32_t floorKey = floorLevel == 0 ? 32767 : static_cast<std::int32_t>(floorLevel) - 2;
        std::int32_t lowestPeak = 32767;
        for (std::size_t channel = 0; channel < count; ++channel) {
            lowestPeak = std::min(lowestPeak, static_cast<std::int32_t>(peaks[channel].level) - 1);
        }
        for (std::size_t lane = 0; lane < laneCount; ++lane) {
            const std::int32_t peakKey = laneCount % count == 0
                                             ? static_cast<std::int32_t>(peaks[lane % count].level) - 1
                                             : lowestPeak;
            lanes[lane] = static_cast<std::int16_t>(std::min(peakKey, floorKey));
        }
    }

    // Returns the part's highest level. Each block's keys come from one
    // lane-wise pass as fast as the part's peak; only a vector holding a
    // sample that beats a peak or reaches the floor is looked at sample by
    // sample, which past the first blocks is rare.
    [[gnu::always_inline]] std::uint32_t run(std::size_t samples) const {
        std::size_t whole = 0;
        std::uint32_t highest = 0;
        if constexpr (std::endian::native == std::endian::little) {
            whole = samples / figureBlock;
            SampleLanes partKeys = {};
            partKeys -= 1;
            SampleLanes limits;
            thresholds(limits);
            for (std::size_t block = 0; block < whole; ++block) {
                const std::uint8_t* base = data + 2 * figureBlock * block;
                SampleLanes high;
                SampleLanes low;
                extremesOf(base, figureBlock / laneCount, high, low);
                SampleLanes keys;
                keysOf(high, low, keys);
                partKeys = keys > partKeys ? keys : partKeys;
                if (!anyLane(keys > limits)) continue;
                for (std::size_t v = 0; v < figureBlock / laneCount; ++v) {
                    extremesOf(base + sizeof(SampleLanes) * v, 1, high, low);
                    keysOf(high, low, keys);
                    if (!anyLane(keys > limits)) continue;
                    const std::size_t start = figureBlock * block + laneCount * v;
                    look(start, start + laneCount);
                    thresholds(limits);
                }
            }
            for (std::size_t lane = 0; lane < laneCount; ++lane) {
                highest = std::max(highest, static_cast<std::uint32_t>(partKeys[lane] + 1));
            }
            whole *= figureBlock;
        }
        return std::max(highest, look(whole, samples));
    }
};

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

// Any integer format but 16-bit: the samples outside [lowest, highest],
// the values a gain leaves within the container. Blocks of frames whose
// extremes lie within are passed after that look.
struct WideClamp {
    std::int64_t lowest;
    std::int64_t highest;
    std::uint64_t* clamped;
};

template <class Codec, class Channels>
struct WideClampedKernel {
    [[gnu::always_inline]] static std::size_t run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                  WideClamp bounds) {
        if constexpr (!Codec::isFloat) {
            const std::size_t count = channels.count();
            constexpr std::size_t blockFrames = 64;
            for (std::size_t start = 0; start < frames; start += blockFrames) {
                const std::size_t samples = std::min(blockFrames, frames - start) * count;
                const std::uint8_t* base = data + Codec::size * start * count;
                std::int32_t highest = 0;
                std::int32_t lowest = 0;
                std::size_t i = 0;
                if constexpr (codec::hasGroupsOfFour<Codec>()) {
                    for (; i + 4 <= samples; i += 4) {
                        std::int32_t values[4];
                        Codec::loadFour(base + Codec::size * i, values);
                        for (const std::int32_t value : values) {
                            highest = value > highest ? value : highest;
                            lowest = value < lowest ? value : lowest;
                        }
                    }
                }
                for (; i < samples; ++i) {
                    const std::int32_t value = Codec::load(base + Codec::size * i);
                    highest = value > highest ? value : highest;
                    lowest = value < lowest ? value : lowest;
                }
                if (lowest >= bounds.lowest && highest <= bounds.highest) continue;
                for (i = 0; i < samples; ++i) {
                    const std::int64_t value = Codec::load(base + Codec::size * i);
                    if (value < bounds.lowest || value > bounds.highest) ++bounds.clamped[i % count];
                }
            }
        }
        return 0;
    }
};

// Kept out of its caller: inlined there, it compiled to a slower loop.
[[gnu::noinline]] void anyChannelClamped(const std::uint8_t* data, std::size_t frames, std::size_t channels,
                                         ClampBounds bounds, std::uint64_t* clamped) {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::int32_t sample = loadSample(data + 2 * (frame * channels + channel));
            if (sample < bounds.lowest || sample > bounds.highest) ++clamped[channel];
        }
    }
}

// ---- Kernel bodies: each compiled once per path by dispatch ----

template <std::size_t Channels>
struct Figures16Kernel {
    [[gnu::always_inline]] static std::uint32_t run(Figures16<Channels> figures, std::size_t samples) {
        return figures.run(samples);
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

// Any format but 16-bit PCM, in the codec's keys (which order like the
// levels): the channels' peak keys with their first frames, and the keep
// largest non-zero keys in a min-heap, whose sorted entries are every
// budget's selected key at once. A block whose highest key beats neither
// a channel's peak nor the heap's least is skipped after that one look.
struct OtherFigures {
    std::uint64_t* peakKeys;
    ChannelPeak* peaks;        // frames only; the levels are set by the caller
    std::uint64_t firstFrame;
    std::uint64_t* heap;
    std::size_t keep;
    std::uint64_t floorKey;    // keys at or below it change no budget's reference
    bool shuffles;             // byteShuffleRuns of the path
    std::size_t held = 0;
    std::uint64_t highest = 0;
};

template <class Codec, class Channels>
struct OtherFiguresKernel {
    [[gnu::always_inline]] static std::size_t run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                  OtherFigures* figures) {
        const std::size_t count = channels.count();
        const std::size_t samples = frames * count;
        std::uint64_t lowestPeak = 0;
        auto lowestPeakKey = [&] {
            std::uint64_t lowest = figures->peakKeys[0];
            for (std::size_t c = 1; c < count; ++c) lowest = std::min(lowest, figures->peakKeys[c]);
            return lowest;
        };
        lowestPeak = lowestPeakKey();
        std::uint64_t* heap = figures->heap;
        const std::size_t keep = figures->keep;
        const bool shuffles = figures->shuffles;
        // Blocks of 256 samples, then within a block that beats the
        // threshold runs of 16, so few samples are looked at one by one.
        constexpr std::size_t outer = 256;
        constexpr std::size_t inner = 16;
        for (std::size_t block = 0; block < samples; block += outer) {
            const std::size_t blockEnd = std::min(block + outer, samples);
            const std::uint64_t blockHighest =
                highestKeyOf<Codec>(data + Codec::size * block, blockEnd - block, shuffles);
            figures->highest = std::max(figures->highest, blockHighest);
            if (blockHighest <= std::min(figures->held < keep ? figures->floorKey : heap[0], lowestPeak)) continue;
            for (std::size_t run = block; run < blockEnd; run += inner) {
                const std::size_t end = std::min(run + inner, blockEnd);
                const std::uint64_t runHighest = highestKeyOf<Codec>(data + Codec::size * run, end - run, shuffles);
                const std::uint64_t heapLeast = figures->held < keep ? figures->floorKey : heap[0];
                if (runHighest <= std::min(heapLeast, lowestPeak)) continue;
                for (std::size_t i = run; i < end; ++i) {
                    const std::uint64_t key = Codec::key(data + Codec::size * i);
                    if (key == 0) continue;
                    const std::size_t channel = i % count;
                    if (key > figures->peakKeys[channel]) {
                        figures->peakKeys[channel] = key;
                        figures->peaks[channel].firstFrame = figures->firstFrame + i / count;
                    }
                    if (key <= figures->floorKey) continue;
                    if (figures->held < keep) {
                        heap[figures->held++] = key;
                        std::push_heap(heap, heap + figures->held, std::greater<>());
                    } else if (key > heap[0]) {
                        std::pop_heap(heap, heap + figures->held, std::greater<>());
                        heap[figures->held - 1] = key;
                        std::push_heap(heap, heap + figures->held, std::greater<>());
                    }
                }
                lowestPeak = lowestPeakKey();
            }
        }
        return 0;
    }
};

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

}  // namespace

FigureMeter::FigureMeter(const SampleFormat& format) : format_(format) {
    if (runsSixteenBitKernels(format)) {
        levels_ = std::make_unique<LevelHistogram>();
        blockPeaks_ = std::make_unique<LevelHistogram>();
    } else {
        heap_.assign(std::size_t{reportClipBudgets.back()} + 1, 0);
    }
}

FigureMeter::~FigureMeter() = default;

double FigureMeter::gather(std::span<const std::uint8_t> part, std::uint64_t partFirstFrame,
                           std::span<ChannelPeak> peaks, std::array<double, reportClipBudgets.size()>& references,
                           KernelPath path) {
    if (peaks.empty()) return 0.0;
    const std::span<const std::uint8_t> frames = part.first(part.size() - part.size() % format_.blockAlign());
    if (runsSixteenBitKernels(format_)) {
        const std::uint32_t partPeak = gather16(frames, partFirstFrame, peaks, path);
        lastPeak16_ = partPeak;
        for (std::size_t i = 0; i < references.size(); ++i) {
            references[i] = std::max(references[i], static_cast<double>(references16_[i]));
        }
        return partPeak;
    }
    const std::size_t frameCount = frames.size() / format_.blockAlign();
    if (peakKeys_.size() != peaks.size()) peakKeys_.assign(peaks.size(), 0);
    // A part's selected key for a budget can raise that budget's reference
    // only where it beats the highest selected so far for the largest
    // budget, which is the lowest of them: only keys above it are kept.
    OtherFigures look{peakKeys_.data(), peaks.data(), partFirstFrame, heap_.data(), heap_.size(), floorKey_,
                      byteShuffleRuns(path)};
    dispatchFormat<OtherFiguresKernel>(format_, path, std::size_t{0}, frames.data(), frameCount, &look);
    for (std::size_t channel = 0; channel < peaks.size(); ++channel) {
        if (peakKeys_[channel] != 0) peaks[channel].level = level16Of(levelOfKey(peakKeys_[channel]), format_);
    }
    partKeys_.assign(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(look.held));
    highestKey_ = look.highest;
    // Each budget's selected key, the largest budget first: once the
    // (b+1)-th largest is in place, the larger ones lie before it.
    std::size_t within = partKeys_.size();
    for (std::size_t i = reportClipBudgets.size(); i-- > 0;) {
        selectedKeys_[i] = selectedKey(reportClipBudgets[i], within);
        if (reportClipBudgets[i] < within) within = reportClipBudgets[i];
    }
    if (partKeys_.size() > reportClipBudgets.back()) floorKey_ = std::max(floorKey_, selectedKeys_.back());
    for (std::size_t i = 0; i < references.size(); ++i) {
        references[i] = std::max(references[i], level16Of(lastPartLevels(reportClipBudgets[i])->reference, format_));
    }
    return highestKey_ == 0 ? 0.0 : level16Of(levelOfKey(highestKey_), format_);
}

std::uint64_t FigureMeter::selectedKey(std::size_t rank, std::size_t within) const {
    if (rank >= within) return 0;
    const auto first = partKeys_.begin();
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(rank), first + static_cast<std::ptrdiff_t>(within),
                     std::greater<>());
    return partKeys_[rank];
}

double FigureMeter::levelOfKey(std::uint64_t key) const {
    return tambrelo::levelOfKey(format_, key);
}

std::optional<FormatLevels> FigureMeter::lastPartLevels(std::uint32_t maxClips) const {
    if (runsSixteenBitKernels(format_)) {
        // With no clip allowed the peak alone gives the levels.
        if (maxClips != 0) return std::nullopt;
        return levelsOf16(levelsFromPeak(lastPeak16_));
    }
    if (maxClips >= heap_.size()) return std::nullopt;
    // As the analysis's meter selects: the (maxClips+1)-th largest non-zero
    // key, or none; where only keys above the floor were kept and fewer
    // than that many are, the part's reference is none above the parts'
    // before, and one step stands for it.
    const auto* budget = std::find(reportClipBudgets.begin(), reportClipBudgets.end(), maxClips);
    const std::uint64_t selected = budget != reportClipBudgets.end()
                                       ? selectedKeys_[static_cast<std::size_t>(budget - reportClipBudgets.begin())]
                                       : selectedKey(maxClips, partKeys_.size());
    return levelsOfKeys(format_, highestKey_, selected);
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
    // Only the levels from the floor up are counted, so only they need clearing.
    std::fill(budgetLevels.begin() + lowestSoFar, budgetLevels.end(), 0U);
    const std::size_t count = samples.size() / 2;
    std::uint32_t partPeak = 0;
    switch (peaks.size()) {
        case 1:
            partPeak = dispatch<Figures16Kernel<1>>(
                path, Figures16<1>{samples.data(), 1, partFirstFrame, peaks.data(), lowestSoFar, &budgetLevels}, count);
            break;
        case 2:
            partPeak = dispatch<Figures16Kernel<2>>(
                path, Figures16<2>{samples.data(), 2, partFirstFrame, peaks.data(), lowestSoFar, &budgetLevels}, count);
            break;
        default:
            partPeak = dispatch<Figures16Kernel<0>>(
                path, Figures16<0>{samples.data(), peaks.size(), partFirstFrame, peaks.data(), lowestSoFar, &budgetLevels},
                count);
            break;
    }
    // The part's reference for any budget is at most its peak + 1 (1 for
    // silence), and the references fall as the budget grows.
    const std::uint32_t highestReference = levelsFromPeak(partPeak).partReference;
    if (lowestSoFar >= highestReference) return partPeak;
    std::uint32_t floorLevel = lowestSoFar;
    if (lowestSoFar == 0) {
        // As the analysis measures: where more than the largest budget of
        // blocks peak at a level or above, as many samples lie there, so the
        // scan for every budget stops there or above and needs no count below.
        budgetBlockPeaks.fill(0);
        countBlockPeaks(samples, budgetBlockPeaks, path);
        floorLevel = fullScale16;
        std::uint64_t blocks = budgetBlockPeaks[fullScale16];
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
            references[next] = std::max(references[next], std::min(level + 1, fullScale16));
        }
    }
    for (; next < references.size(); ++next) references[next] = std::max(references[next], 1U);
    return partPeak;
}

ClampCounter::ClampCounter(const SampleFormat& format, NormalizeMode mode, const GainSet& gains)
    : format_(format), mode_(mode), gains_(gains) {
    if (format.isFloat()) return;
    if (!runsSixteenBitKernels(format)) {
        // Any other integer width: the exact result of a sample against
        // the container's range, as the gain kernels compute it. Both never
        // fall as the sample grows, so the samples that pass form one run
        // around 0, whose ends a search finds.
        const std::int64_t highest = format.bits == 8 ? 127 : (std::int64_t{1} << (format.bits - 1)) - 1;
        const std::int64_t lowest = -highest - 1;
        auto clamps = [&](std::int64_t value) {
            if (mode == NormalizeMode::Float) {
                const double result = std::trunc(static_cast<double>(value) * static_cast<double>(gains.floatGain));
                return result > static_cast<double>(highest) || result < static_cast<double>(lowest);
            }
            if (mode != NormalizeMode::Integer) return false;
            __extension__ using Wide = __int128;
            const Wide result = (static_cast<Wide>(value) * static_cast<Wide>(gains.fixedGain)) >> 12;
            return result > highest || result < lowest;
        };
        // The last value that passes between a passing one and the end.
        auto lastPassing = [&](std::int64_t passing, std::int64_t end) {
            if (!clamps(end)) return end;
            // passing passes and end clamps; halve the distance.
            while (passing + 1 != end && passing - 1 != end) {
                const std::int64_t middle = passing + (end - passing) / 2;
                if (clamps(middle)) {
                    end = middle;
                } else {
                    passing = middle;
                }
            }
            return passing;
        };
        wideHighest_ = lastPassing(0, highest);
        wideLowest_ = lastPassing(0, lowest);
        return;
    }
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
    if (runsSixteenBitKernels(format_)) {
        const ClampBounds bounds{lowest_, highest_};
        if (clamped.size() != 2) return anyChannelClamped(part.data(), frames, clamped.size(), bounds, clamped.data());
        return dispatch<StereoClampedKernel>(path, part.data(), frames, bounds, clamped.data());
    }
    if (wideHighest_ < wideLowest_) return;
    dispatchFormat<WideClampedKernel>(format_, path, std::size_t{0}, part.data(), frames,
                                      WideClamp{wideLowest_, wideHighest_, clamped.data()});
}

}  // namespace tambrelo
