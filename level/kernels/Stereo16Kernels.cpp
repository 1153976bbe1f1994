#include "level/kernels/Stereo16Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "level/kernels/Dispatch.h"
#include "level/kernels/SampleCodecs.h"

namespace tambrelo {
namespace {

// ---- Frames as 32-bit words: the left sample in the low half ----

// One load of the 4 bytes: the compiler widens it to vectors, where
// byte-by-byte access would not vectorize.
inline std::uint32_t loadFrame(const std::uint8_t* bytes) { return codec::loadLe<std::uint32_t>(bytes); }

inline void storeFrame(std::uint8_t* bytes, std::uint32_t word) { codec::storeLe(bytes, word); }

// Shifts rather than 16-bit casts: the compiler keeps them in 32-bit lanes.
inline std::int32_t leftOf(std::uint32_t frame) { return static_cast<std::int32_t>(frame << 16) >> 16; }

inline std::int32_t rightOf(std::uint32_t frame) { return static_cast<std::int32_t>(frame) >> 16; }

inline std::uint32_t frameOf(std::int32_t left, std::int32_t right) {
    return (static_cast<std::uint32_t>(left) & 0xFFFFU) | (static_cast<std::uint32_t>(right) << 16);
}

// ---- Gain steps, branch-free so that a loop of them vectorizes ----

// The Float step in 32-bit integer lanes, as conversions to and from
// floating point are slow in vectors. The gain is exactly mantissa x
// 2^-shift, with a 24-bit mantissa split into two 12-bit halves, so that
// level x mantissa, which needs 39 bits, is taken as two products of at
// most 27 bits; shifting the low one right by 12 first drops only bits that
// the final shift drops anyway. The truncation toward zero is a shift of the
// level, the sign is put back after it, and the clamp to 16 bits follows.
struct FloatStep {
    std::int32_t highMantissa = 0;  // mantissa >> 12
    std::int32_t lowMantissa = 0;   // mantissa & 4095
    std::int32_t shift = 0;         // of the sum, after the low half's 12
    std::int32_t highestLevel = 32768;
    std::int32_t signMask = 0;  // -1 for a negative gain
};

FloatStep floatStepFor(float gain) {
    // From a gain of 32768 on every non-zero sample clips, so a larger gain,
    // an infinite one included, gives what 32768 gives; a NaN gain makes
    // every product NaN, which counts as 0, as a gain of 0 gives.
    double used = gain != gain ? 0.0 : std::clamp(static_cast<double>(gain), -32768.0, 32768.0);
    FloatStep step;
    step.signMask = used < 0.0 ? -1 : 0;
    used = std::fabs(used);
    if (used == 0.0) return step;
    int exponent = 0;
    const double fraction = std::frexp(used, &exponent);  // used = fraction x 2^exponent
    const auto mantissa = static_cast<std::int32_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent;  // at least 8, as used <= 2^15
    if (shift >= 12) {
        step.highMantissa = mantissa >> 12;
        step.lowMantissa = mantissa & 4095;
        // A sum below 2^28 shifted by 31 or more is 0 either way.
        step.shift = std::min(shift - 12, 31);
    } else {
        // A gain of 4096 or more: every level from 8 on clips, and 8 x a
        // 24-bit mantissa fits 27 bits.
        step.highMantissa = mantissa;
        step.shift = shift;
        step.highestLevel = 8;
    }
    return step;
}

inline std::int32_t floatStep(std::int32_t sample, const FloatStep& step) {
    std::int32_t level = sample < 0 ? -sample : sample;
    level = level < step.highestLevel ? level : step.highestLevel;
    std::int32_t magnitude = (level * step.highMantissa + ((level * step.lowMantissa) >> 12)) >> step.shift;
    const bool negative = (sample ^ step.signMask) < 0;
    const std::int32_t limit = negative ? 32768 : 32767;
    magnitude = magnitude < limit ? magnitude : limit;
    return negative ? -magnitude : magnitude;
}

// The same product in 16-bit lanes, twice as many samples to a vector and
// no 32-bit products (measured: a 2 MiB part in 60 us against 138 for the
// step above). A positive gain from 2^-9 up to 32768 splits exactly into
// whole + fraction / 2^32, as such a float has at most 32 fraction bits,
// and the truncated product level x gain is level x whole plus
// floor(level x fraction / 2^32). With the fraction's halves high and low,
// that floor is high16(level x high) plus the carry out of
// low16(level x high) + high16(level x low), the second term being below
// 2^15 as level is at most 32768, so the carry is there exactly where the
// first term's top bit is set and the sum's is not. From 2 on, a level from
// levelCap on clamps whatever it is, and levels kept below it keep
// level x whole within 16 bits.
struct SplitStep {
    std::uint16_t whole = 0;
    std::uint16_t fractionHigh = 0;
    std::uint16_t fractionLow = 0;
    std::uint16_t levelCap = 32768;  // the least level whose product reaches 32768
};

enum class WholePart { Zero, One, More };

std::optional<SplitStep> splitStepFor(float gain) {
    const auto used = static_cast<double>(gain);
    if (!(used >= 1.0 / 512.0 && used < 32768.0)) return std::nullopt;
    const double whole = std::floor(used);
    const auto fraction = static_cast<std::uint64_t>(std::ldexp(used - whole, 32));
    SplitStep step;
    step.whole = static_cast<std::uint16_t>(whole);
    step.fractionHigh = static_cast<std::uint16_t>(fraction >> 16);
    step.fractionLow = static_cast<std::uint16_t>(fraction & 0xFFFFU);
    // 32768 / gain is never so near an integer that its rounding moves the
    // ceiling: 2^15 / (m x 2^k) for a 24-bit m is an integer or at least
    // 2^-24 away from one.
    step.levelCap = static_cast<std::uint16_t>(std::min(std::ceil(32768.0 / used), 32768.0));
    return step;
}

inline std::uint16_t highHalf(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(a) * b) >> 16);
}

inline std::uint16_t lowHalf(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(a) * b);
}

// Written in 16-bit values throughout so that the compiler keeps the lanes
// that narrow; every mask is 0 or 0xFFFF.
template <WholePart Whole>
[[gnu::always_inline]] inline std::uint16_t splitStep(std::uint16_t sample, const SplitStep& step) {
    const auto value = static_cast<std::int16_t>(sample);
    const auto negative = static_cast<std::uint16_t>(value >> 15);
    // -32768 gives 32768, its level.
    auto level = static_cast<std::uint16_t>(value < 0 ? -value : value);
    if constexpr (Whole == WholePart::More) level = level < step.levelCap ? level : step.levelCap;
    const std::uint16_t first = lowHalf(level, step.fractionHigh);
    const auto sum = static_cast<std::uint16_t>(first + highHalf(level, step.fractionLow));
    const auto carry = static_cast<std::uint16_t>((first & static_cast<std::uint16_t>(sum ^ 0xFFFFU)) >> 15);
    const auto fraction = static_cast<std::uint16_t>(highHalf(level, step.fractionHigh) + carry);
    std::uint16_t magnitude = fraction;
    if constexpr (Whole == WholePart::One) magnitude = static_cast<std::uint16_t>(level + fraction);
    if constexpr (Whole == WholePart::More) magnitude = static_cast<std::uint16_t>(lowHalf(level, step.whole) + fraction);
    const auto limit = static_cast<std::uint16_t>(0x7FFFU - negative);  // 32768 for a negative sample
    magnitude = magnitude < limit ? magnitude : limit;
    return static_cast<std::uint16_t>((magnitude ^ negative) - negative);
}

// The Integer step in 32-bit lanes. Its result never falls as the sample
// grows, so a sample beyond the level at which the result saturates gives
// what that level gives: keeping the sample within [lowest, highest] first
// changes no result and keeps every product within 32 bits.
struct FixedStep {
    std::int32_t gain = 0;
    std::int32_t lowest = -32768;
    std::int32_t highest = 32767;
};

FixedStep fixedStepFor(std::uint32_t gain) {
    // 32768 x 65535 < 2^31: no sample needs keeping in.
    if (gain <= 65535) return {static_cast<std::int32_t>(gain), -32768, 32767};
    // From 2^27 on every non-zero sample saturates, as it does at 2^27.
    const std::int64_t used = std::min<std::int64_t>(gain, std::int64_t{1} << 27);
    const std::int64_t topProduct = 32767 * 4096;     // the least product that gives 32767
    const std::int64_t bottomProduct = 32768 * 4096;  // minus the greatest product that gives -32768
    return {static_cast<std::int32_t>(used), static_cast<std::int32_t>(-((bottomProduct + used - 1) / used)),
            static_cast<std::int32_t>((topProduct + used - 1) / used)};
}

inline std::int32_t fixedStep(std::int32_t sample, const FixedStep& step) {
    std::int32_t kept = sample < step.highest ? sample : step.highest;
    kept = kept > step.lowest ? kept : step.lowest;
    std::int32_t scaled = (kept * step.gain) >> 12;
    scaled = scaled < 32767 ? scaled : 32767;
    return scaled > -32768 ? scaled : -32768;
}

// ---- Loud frames ----

inline bool isLoudFrame(std::uint32_t frame, std::int32_t cutLevel) {
    return isLoudSamples(leftOf(frame), rightOf(frame), cutLevel);
}

// Frames tested together: an OR over a block vectorizes, a search that stops
// at the first loud frame does not, so the search runs only in the block
// where the OR found one.
constexpr std::size_t scanBlock = 64;

inline bool anyLoud(const std::uint8_t* data, std::size_t frames, std::int32_t cutLevel) {
    std::uint32_t loud = 0;
    for (std::size_t i = 0; i < frames; ++i) loud |= isLoudFrame(loadFrame(data + 4 * i), cutLevel) ? 1U : 0U;
    return loud != 0;
}

// ---- Kernel bodies: each compiled once per path by dispatch ----

struct SwapKernel {
    [[gnu::always_inline]] static void run(std::uint8_t* data, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint32_t frame = loadFrame(data + 4 * i);
            storeFrame(data + 4 * i, (frame >> 16) | (frame << 16));
        }
    }
};

template <bool Swap>
[[gnu::always_inline]] inline void floatGainBody(std::uint8_t* data, std::size_t frames, FloatStep step) {
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t frame = loadFrame(data + 4 * i);
        const std::int32_t left = floatStep(leftOf(frame), step);
        const std::int32_t right = floatStep(rightOf(frame), step);
        storeFrame(data + 4 * i, Swap ? frameOf(right, left) : frameOf(left, right));
    }
}

template <bool Swap>
[[gnu::always_inline]] inline void fixedGainBody(std::uint8_t* data, std::size_t frames, FixedStep step) {
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t frame = loadFrame(data + 4 * i);
        const std::int32_t left = fixedStep(leftOf(frame), step);
        const std::int32_t right = fixedStep(rightOf(frame), step);
        storeFrame(data + 4 * i, Swap ? frameOf(right, left) : frameOf(left, right));
    }
}

// A gain body that also counts, per channel, the samples outside the
// tally's bounds before it changes them: 32-bit sums per block keep the
// loop in vector lanes.
template <bool Swap, class Step, class StepFunction>
[[gnu::always_inline]] inline void countingGainBody(std::uint8_t* data, std::size_t frames, Step step,
                                                    StepFunction apply, ClampTally tally) {
    constexpr std::size_t block = std::size_t{1} << 16;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t end = start + std::min(block, frames - start);
        std::uint32_t leftClamped = 0;
        std::uint32_t rightClamped = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint32_t frame = loadFrame(data + 4 * i);
            const std::int32_t leftSample = leftOf(frame);
            const std::int32_t rightSample = rightOf(frame);
            leftClamped += (leftSample < tally.lowest || leftSample > tally.highest) ? 1U : 0U;
            rightClamped += (rightSample < tally.lowest || rightSample > tally.highest) ? 1U : 0U;
            const std::int32_t left = apply(leftSample, step);
            const std::int32_t right = apply(rightSample, step);
            storeFrame(data + 4 * i, Swap ? frameOf(right, left) : frameOf(left, right));
        }
        tally.clamped[0] += leftClamped;
        tally.clamped[1] += rightClamped;
    }
}

template <WholePart Whole>
[[gnu::always_inline]] inline void splitGainBody(std::uint8_t* data, std::size_t samples, SplitStep step) {
    for (std::size_t i = 0; i < samples; ++i) {
        const auto sample = codec::loadLe<std::uint16_t>(data + 2 * i);
        codec::storeLe(data + 2 * i, splitStep<Whole>(sample, step));
    }
}

// The exchange and the count are decided once per part, so each loop stays
// branch-free.
struct FloatGainKernel {
    [[gnu::always_inline]] static void run(std::uint8_t* data, std::size_t frames, FloatStep step, bool swap,
                                           ClampTally tally) {
        const auto apply = [](std::int32_t sample, const FloatStep& s) { return floatStep(sample, s); };
        if (tally.clamped != nullptr) {
            if (swap) return countingGainBody<true>(data, frames, step, apply, tally);
            return countingGainBody<false>(data, frames, step, apply, tally);
        }
        if (swap) {
            floatGainBody<true>(data, frames, step);
        } else {
            floatGainBody<false>(data, frames, step);
        }
    }
};

// The exchange runs block by block ahead of the gain, each block still in
// the first-level cache when the gain reaches it: the exchange of 16-bit
// lanes within a 32-bit frame keeps the gain's loop from vectorizing.
struct SplitGainKernel {
    template <WholePart Whole>
    [[gnu::always_inline]] static void walk(std::uint8_t* data, std::size_t frames, SplitStep step, bool swap) {
        if (!swap) return splitGainBody<Whole>(data, 2 * frames, step);
        constexpr std::size_t block = 1024;
        for (std::size_t start = 0; start < frames; start += block) {
            const std::size_t count = std::min(block, frames - start);
            SwapKernel::run(data + 4 * start, count);
            splitGainBody<Whole>(data + 4 * start, 2 * count, step);
        }
    }

    [[gnu::always_inline]] static void run(std::uint8_t* data, std::size_t frames, SplitStep step, bool swap) {
        if (step.whole == 0) return walk<WholePart::Zero>(data, frames, step, swap);
        if (step.whole == 1) return walk<WholePart::One>(data, frames, step, swap);
        walk<WholePart::More>(data, frames, step, swap);
    }
};

struct FixedGainKernel {
    [[gnu::always_inline]] static void run(std::uint8_t* data, std::size_t frames, FixedStep step, bool swap,
                                           ClampTally tally) {
        const auto apply = [](std::int32_t sample, const FixedStep& s) { return fixedStep(sample, s); };
        if (tally.clamped != nullptr) {
            if (swap) return countingGainBody<true>(data, frames, step, apply, tally);
            return countingGainBody<false>(data, frames, step, apply, tally);
        }
        if (swap) {
            fixedGainBody<true>(data, frames, step);
        } else {
            fixedGainBody<false>(data, frames, step);
        }
    }
};

// Offsets as frame counts; a part's byte offsets fit 32 bits.
constexpr std::size_t noFrame = static_cast<std::size_t>(-1);

struct EarliestLoudKernel {
    [[gnu::always_inline]] static std::size_t run(const std::uint8_t* data, std::size_t frames, std::int32_t cutLevel) {
        for (std::size_t block = 0; block < frames; block += scanBlock) {
            const std::size_t count = std::min(scanBlock, frames - block);
            if (!anyLoud(data + 4 * block, count, cutLevel)) continue;
            for (std::size_t i = block;; ++i) {
                if (isLoudFrame(loadFrame(data + 4 * i), cutLevel)) return i;
            }
        }
        return noFrame;
    }
};

struct LatestLoudKernel {
    [[gnu::always_inline]] static std::size_t run(const std::uint8_t* data, std::size_t frames, std::int32_t cutLevel) {
        for (std::size_t end = frames; end > 0;) {
            const std::size_t block = end - std::min(scanBlock, end);
            if (anyLoud(data + 4 * block, end - block, cutLevel)) {
                for (std::size_t i = end; i-- > block;) {
                    if (isLoudFrame(loadFrame(data + 4 * i), cutLevel)) return i;
                }
            }
            end = block;
        }
        return noFrame;
    }
};

std::optional<std::uint32_t> asOffset(std::size_t frame) {
    if (frame == noFrame) return std::nullopt;
    return static_cast<std::uint32_t>(4 * frame);
}

}  // namespace

void swapFrames(std::span<std::uint8_t> frames, KernelPath path) {
    dispatch<SwapKernel>(path, frames.data(), frames.size() / 4);
}

void floatGainFrames(std::span<std::uint8_t> frames, float gain, bool swap, KernelPath path,
                     const ClampTally* tally) {
    // The count has its own walk, and so have the gains outside the split's range.
    if (tally == nullptr) {
        if (const std::optional<SplitStep> split = splitStepFor(gain)) {
            return dispatch<SplitGainKernel>(path, frames.data(), frames.size() / 4, *split, swap);
        }
    }
    dispatch<FloatGainKernel>(path, frames.data(), frames.size() / 4, floatStepFor(gain), swap,
                              tally != nullptr ? *tally : ClampTally{});
}

void fixedGainFrames(std::span<std::uint8_t> frames, std::uint32_t gain, bool swap, KernelPath path,
                     const ClampTally* tally) {
    dispatch<FixedGainKernel>(path, frames.data(), frames.size() / 4, fixedStepFor(gain), swap,
                              tally != nullptr ? *tally : ClampTally{});
}

std::optional<std::uint32_t> earliestLoudFrame(std::span<const std::uint8_t> frames, std::int32_t cutLevel,
                                               KernelPath path) {
    return asOffset(dispatch<EarliestLoudKernel>(path, frames.data(), frames.size() / 4, cutLevel));
}

std::optional<std::uint32_t> latestLoudFrame(std::span<const std::uint8_t> frames, std::int32_t cutLevel,
                                             KernelPath path) {
    return asOffset(dispatch<LatestLoudKernel>(path, frames.data(), frames.size() / 4, cutLevel));
}

}  // namespace tambrelo
