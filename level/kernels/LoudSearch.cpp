#include "level/kernels/SampleKernels.h"

// The loud-frame search of trimming: the earliest and the latest frame with a
// sample above the cut level, 16-bit PCM on the stereo search.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "level/kernels/Dispatch.h"
#include "level/kernels/HighestKey.h"
#include "level/kernels/Stereo16Kernels.h"

namespace tambrelo {
namespace {

using codec::Int;

// ---- Loud frames ----

// The loud test as one comparison: an integer sample is loud when its
// magnitude exceeds keyAbove; a float one when it is finite and its
// absolute value exceeds levelAbove.
struct LoudTest {
    std::int64_t keyAbove = 0;
    double levelAbove = 0.0;
};

LoudTest loudTestFor(const SampleFormat& format, std::int32_t cutLevel) {
    LoudTest test;
    if (format.isFloat()) {
        test.levelAbove = static_cast<double>(cutLevel) / 32768.0;
    } else if (cutLevel < 0) {
        test.keyAbove = -1;
    } else if (format.bits >= 16) {
        test.keyAbove = static_cast<std::int64_t>(cutLevel) << (format.bits - 16U);
    } else {
        // level x 2^(16-bits) > cutLevel exactly when level > cutLevel >> (16-bits).
        test.keyAbove = static_cast<std::int64_t>(cutLevel) >> (16U - format.bits);
    }
    return test;
}

template <class Codec>
[[gnu::always_inline]] inline bool isLoudSample(const std::uint8_t* sample, const LoudTest& test) {
    if constexpr (Codec::isFloat) {
        const auto bits = Codec::bitsOf(sample) & Codec::magnitudeMask;
        return Codec::finite(bits) &&
               static_cast<double>(std::bit_cast<typename Codec::Real>(bits)) > test.levelAbove;
    } else {
        return static_cast<std::int64_t>(Codec::key(sample)) > test.keyAbove;
    }
}

template <class Codec, class Channels>
[[gnu::always_inline]] inline bool isLoudFrame(const std::uint8_t* frame, Channels channels, const LoudTest& test) {
    bool loud = false;
    for (unsigned c = 0; c < channels.count(); ++c) loud |= isLoudSample<Codec>(frame + Codec::size * c, test);
    return loud;
}

// Frames are tested in blocks whose OR vectorizes; the search for the one
// loud frame runs only in the block that has one.
constexpr std::size_t scanBlock = 64;
constexpr std::size_t noFrame = static_cast<std::size_t>(-1);

// Whether any sample of the frames is loud: frame bounds do not matter to
// it, so packed samples go four at a time.
template <class Codec, class Channels>
[[gnu::always_inline]] inline bool anyLoud(const std::uint8_t* data, std::size_t frames, Channels channels,
                                           const LoudTest& test) {
    const std::size_t samples = frames * channels.count();
    bool loud = false;
    std::size_t i = 0;
    if constexpr (codec::hasGroupsOfFour<Codec>()) {
        // Magnitudes below 2^31, so the comparison stays in 32-bit lanes;
        // keyAbove from -1 to beyond any magnitude.
        const auto above = static_cast<std::int32_t>(std::clamp<std::int64_t>(test.keyAbove, -1, Codec::highest + 1));
        loud = highestOfFours<Codec>(data, samples, i, -1) > above;
    }
    for (; i < samples; ++i) loud |= isLoudSample<Codec>(data + Codec::size * i, test);
    return loud;
}

template <class Codec, class Channels>
struct EarliestLoudKernel {
    [[gnu::always_inline]] static KernelCount run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                            LoudTest test) {
        const std::size_t frameBytes = Codec::size * channels.count();
        for (std::size_t block = 0; block < frames; block += scanBlock) {
            const std::size_t count = std::min(scanBlock, frames - block);
            if (!anyLoud<Codec>(data + frameBytes * block, count, channels, test)) continue;
            for (std::size_t i = block;; ++i) {
                if (isLoudFrame<Codec>(data + frameBytes * i, channels, test)) return i;
            }
        }
        return noFrame;
    }
};

template <class Codec, class Channels>
struct LatestLoudKernel {
    [[gnu::always_inline]] static KernelCount run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                            LoudTest test) {
        const std::size_t frameBytes = Codec::size * channels.count();
        for (std::size_t end = frames; end > 0;) {
            const std::size_t block = end - std::min(scanBlock, end);
            if (anyLoud<Codec>(data + frameBytes * block, end - block, channels, test)) {
                for (std::size_t i = end; i-- > block;) {
                    if (isLoudFrame<Codec>(data + frameBytes * i, channels, test)) return i;
                }
            }
            end = block;
        }
        return noFrame;
    }
};

std::optional<std::uint32_t> asOffset(std::size_t frame, const SampleFormat& format) {
    if (frame == noFrame) return std::nullopt;
    return static_cast<std::uint32_t>(frame * format.blockAlign());
}

// 16-bit samples in any channel count run on the stereo search, two
// samples at a time: the loud pair it finds holds the loud sample, whose
// frame is the one sought. An odd last sample is looked at on its own.
bool loud16(std::span<const std::uint8_t> samples, std::size_t offset, std::int32_t cutLevel) {
    return isLoudSamples(Int<2>::load(samples.data() + offset), 0, cutLevel);
}

std::optional<std::uint32_t> frameOfSample(std::size_t offset, const SampleFormat& format) {
    return static_cast<std::uint32_t>(offset - offset % format.blockAlign());
}

std::optional<std::uint32_t> earliestLoud16(std::span<const std::uint8_t> samples, const SampleFormat& format,
                                            std::int32_t cutLevel, KernelPath path) {
    const std::size_t pairs = samples.size() & ~std::size_t{3};
    if (const auto pair = earliestLoudFrame(samples.first(pairs), cutLevel, path)) {
        return frameOfSample(loud16(samples, *pair, cutLevel) ? *pair : *pair + 2, format);
    }
    if (pairs != samples.size() && loud16(samples, pairs, cutLevel)) return frameOfSample(pairs, format);
    return std::nullopt;
}

std::optional<std::uint32_t> latestLoud16(std::span<const std::uint8_t> samples, const SampleFormat& format,
                                          std::int32_t cutLevel, KernelPath path) {
    const std::size_t pairs = samples.size() & ~std::size_t{3};
    if (pairs != samples.size() && loud16(samples, pairs, cutLevel)) return frameOfSample(pairs, format);
    if (const auto pair = latestLoudFrame(samples.first(pairs), cutLevel, path)) {
        return frameOfSample(loud16(samples, *pair + 2, cutLevel) ? *pair + 2 : *pair, format);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> earliestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                               std::int32_t cutLevel, KernelPath path) {
    if (runsSixteenBitKernels(format)) {
        return earliestLoud16(frames.first(wholeFrames(frames.size(), format) * format.blockAlign()), format, cutLevel,
                              path);
    }
    return asOffset(dispatchFormat<EarliestLoudKernel>(format, path, noFrame, frames.data(),
                                                       wholeFrames(frames.size(), format),
                                                       loudTestFor(format, cutLevel)),
                    format);
}

std::optional<std::uint32_t> latestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                             std::int32_t cutLevel, KernelPath path) {
    if (runsSixteenBitKernels(format)) {
        return latestLoud16(frames.first(wholeFrames(frames.size(), format) * format.blockAlign()), format, cutLevel,
                            path);
    }
    return asOffset(dispatchFormat<LatestLoudKernel>(format, path, noFrame, frames.data(),
                                                     wholeFrames(frames.size(), format),
                                                     loudTestFor(format, cutLevel)),
                    format);
}

}  // namespace tambrelo
