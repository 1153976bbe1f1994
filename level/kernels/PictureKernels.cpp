#include "level/kernels/PictureKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "level/kernels/Dispatch.h"
#include "level/kernels/HighestKey.h"
#include "level/kernels/Level16Kernels.h"
#include "level/kernels/SampleCodecs.h"
#include "level/kernels/SampleKernels.h"

namespace tambrelo {
namespace {

// The value a lane keeps of a sample: the sample itself for integer PCM,
// whose extremes give its level (16 bits where it fits, so a vector holds
// twice the samples), the magnitude's bits for float, whose top bit is
// clear, so signed lanes compare it, NaN and infinity as 0.
template <class Codec>
struct PeakLane {
    using Type = std::conditional_t<Codec::isFloat, std::conditional_t<Codec::size == 4, std::int32_t, std::int64_t>,
                                    std::conditional_t<Codec::size <= 2, std::int16_t, std::int32_t>>;
    static constexpr bool extremes = !Codec::isFloat;

    [[gnu::always_inline]] static Type value(const std::uint8_t* bytes) {
        if constexpr (Codec::isFloat) {
            const auto magnitude = Codec::bitsOf(bytes) & Codec::magnitudeMask;
            return static_cast<Type>(magnitude < Codec::exponentMask ? magnitude : 0);
        } else {
            return static_cast<Type>(Codec::load(bytes));
        }
    }
};

// Lanes lanes over the samples from data, lane j seeing samples j, j +
// Lanes, ...: each lane's key into laneKeys. Returns the samples looked
// at, a multiple of Lanes; the caller finishes the rest.
template <class Codec, std::size_t Lanes>
[[gnu::always_inline]] inline std::size_t laneKeysOf(const std::uint8_t* data, std::size_t samples,
                                                     std::uint64_t* laneKeys) {
    using Lane = PeakLane<Codec>;
    using Type = typename Lane::Type;
    Type high[Lanes] = {};
    Type low[Lanes] = {};
    std::size_t i = 0;
    for (; i + Lanes <= samples; i += Lanes) {
        Type values[Lanes];
        if constexpr (codec::hasGroupsOfFour<Codec>()) {
            for (std::size_t group = 0; group < Lanes / 4; ++group) {
                std::int32_t four[4];
                Codec::loadFour(data + Codec::size * (i + 4 * group), four);
                for (std::size_t k = 0; k < 4; ++k) values[4 * group + k] = four[k];
            }
        } else {
            for (std::size_t j = 0; j < Lanes; ++j) values[j] = Lane::value(data + Codec::size * (i + j));
        }
        for (std::size_t j = 0; j < Lanes; ++j) {
            high[j] = values[j] > high[j] ? values[j] : high[j];
            if constexpr (Lane::extremes) low[j] = values[j] < low[j] ? values[j] : low[j];
        }
    }
    for (std::size_t j = 0; j < Lanes; ++j) {
        // Both extremes start at 0, so the negation of the lowest is >= 0.
        const auto fromHigh = static_cast<std::uint64_t>(high[j]);
        const auto fromLow = static_cast<std::uint64_t>(-static_cast<std::int64_t>(low[j]));
        laneKeys[j] = std::max(fromHigh, fromLow);
    }
    return i;
}

// 24-bit samples where a byte shuffle is one instruction: eight to a
// vector, each in the top three bytes of its lane (HighestKey.h), Vectors
// vectors a step, so lane j of vector v sees samples 8 v + j, 8 v + j + 8
// Vectors, ... The first step's samples are left to the caller, as the
// shuffle reads four bytes before its first sample; returns the samples
// looked at from there, a multiple of 8 Vectors.
template <std::size_t Vectors>
[[gnu::always_inline]] inline std::size_t laneKeys24(const std::uint8_t* data, std::size_t samples,
                                                     std::uint64_t* laneKeys) {
    constexpr std::size_t step = 8 * Vectors;
    Lanes8 high[Vectors] = {};
    Lanes8 low[Vectors] = {};
    std::size_t i = step;
    for (; 3 * (i + step) + 4 <= 3 * samples; i += step) {
        for (std::size_t v = 0; v < Vectors; ++v) {
            Lanes8 values;
            topAlignedEight(data + 3 * (i + 8 * v), values);
            high[v] = values > high[v] ? values : high[v];
            low[v] = values < low[v] ? values : low[v];
        }
    }
    for (std::size_t v = 0; v < Vectors; ++v) {
        // A lane shifted down is its sample, as both extremes start at 0.
        const Lanes8 fromHigh = high[v] >> 8;
        const Lanes8 fromLow = -(low[v] >> 8);
        for (std::size_t j = 0; j < 8; ++j) {
            laneKeys[8 * v + j] = static_cast<std::uint64_t>(std::max(fromHigh[j], fromLow[j]));
        }
    }
    return i - step;
}

// Each lane's key folded into its channel's (a lane keeps one channel, as
// its count is a multiple of theirs), then the samples from done on one by one.
template <class Codec>
[[gnu::always_inline]] inline void foldLanes(const std::uint8_t* data, std::size_t samples, std::size_t count,
                                             const std::uint64_t* laneKeys, std::size_t used, std::size_t from,
                                             std::size_t to, std::uint64_t* keys) {
    for (std::size_t j = 0; j < used; ++j) keys[j % count] = std::max(keys[j % count], laneKeys[j]);
    for (std::size_t i = 0; i < samples; ++i) {
        if (i >= from && i < to) i = to;
        if (i >= samples) break;
        const std::uint64_t key = Codec::key(data + Codec::size * i);
        keys[i % count] = std::max(keys[i % count], key);
    }
}

template <class Codec, class Channels>
struct ChannelKeysKernel {
    [[gnu::always_inline]] static std::size_t run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                  std::uint64_t* keys, bool shuffles) {
        const std::size_t count = channels.count();
        const std::size_t samples = frames * count;
        // Two vectors of lanes a step; where the channels do not divide
        // them, three times as many, which 3 and 6 channels divide.
        constexpr std::size_t lanes = 64 / sizeof(typename PeakLane<Codec>::Type);
        std::uint64_t laneKeys[3 * lanes];
        std::size_t done = 0;
        std::size_t used = 0;
        if constexpr (std::is_same_v<Codec, codec::Int<3>>) {
            // [lanes, lanes + looked) by the shuffle, the rest one by one.
            if (shuffles && lanes % count == 0) {
                const std::size_t looked = laneKeys24<lanes / 8>(data, samples, laneKeys);
                foldLanes<Codec>(data, samples, count, laneKeys, lanes, lanes, lanes + looked, keys);
                return 0;
            }
            if (shuffles && (3 * lanes) % count == 0) {
                const std::size_t looked = laneKeys24<3 * lanes / 8>(data, samples, laneKeys);
                foldLanes<Codec>(data, samples, count, laneKeys, 3 * lanes, 3 * lanes, 3 * lanes + looked, keys);
                return 0;
            }
        }
        if (lanes % count == 0) {
            done = laneKeysOf<Codec, lanes>(data, samples, laneKeys);
            used = lanes;
        } else if ((3 * lanes) % count == 0) {
            done = laneKeysOf<Codec, 3 * lanes>(data, samples, laneKeys);
            used = 3 * lanes;
        }
        // A lane keeps one channel, as its count is a multiple of theirs.
        for (std::size_t j = 0; j < used; ++j) keys[j % count] = std::max(keys[j % count], laneKeys[j]);
        for (std::size_t i = done; i < samples; ++i) {
            const std::uint64_t key = Codec::key(data + Codec::size * i);
            keys[i % count] = std::max(keys[i % count], key);
        }
        return 0;
    }
};

// Two frames of an integer format: every channel at +level (at most the
// container's highest value), then at -level.
template <class Codec, class Channels>
struct LevelFramesKernel {
    [[gnu::always_inline]] static std::size_t run(Channels channels, std::uint8_t* frames, std::int64_t level) {
        if constexpr (!Codec::isFloat) {
            const std::size_t count = channels.count();
            for (std::size_t c = 0; c < count; ++c) {
                Codec::store(frames + Codec::size * c, static_cast<std::int32_t>(std::min(level, Codec::highest)));
                Codec::store(frames + Codec::size * (count + c), static_cast<std::int32_t>(-level));
            }
        }
        return 0;
    }
};

}  // namespace

std::uint64_t highestUnclampedKey(const SampleFormat& format, const ClampCounter& clamps) {
    if (format.isFloat() || format.channels == 0) return UINT64_MAX;
    std::vector<std::uint8_t> frames(2 * std::size_t{format.blockAlign()});
    std::vector<std::uint64_t> counts(format.channels);
    const auto clampsAt = [&](std::int64_t level) {
        dispatchFormat<LevelFramesKernel>(format, KernelPath::Portable, std::size_t{0}, frames.data(), level);
        std::fill(counts.begin(), counts.end(), 0);
        clamps.count(frames, counts);
        return std::any_of(counts.begin(), counts.end(), [](std::uint64_t n) { return n != 0; });
    };
    // The samples a gain leaves unclamped form one run around 0, so the
    // levels that pass in both signs do too: halve the distance to the first
    // that fails.
    std::int64_t passing = 0;
    std::int64_t failing = static_cast<std::int64_t>(format.fullScale()) + 1;
    if (!clampsAt(failing - 1)) return static_cast<std::uint64_t>(failing - 1);
    while (failing - passing > 1) {
        const std::int64_t middle = passing + (failing - passing) / 2;
        (clampsAt(middle) ? failing : passing) = middle;
    }
    return static_cast<std::uint64_t>(passing);
}

void raiseChannelKeys(std::span<const std::uint8_t> frames, const SampleFormat& format, std::span<std::uint64_t> keys,
                      KernelPath path) {
    if (keys.size() < format.channels || format.channels == 0) return;
    dispatchFormat<ChannelKeysKernel>(format, path, std::size_t{0}, frames.data(), wholeFrames(frames.size(), format),
                                      keys.data(), byteShuffleRuns(path));
}

double fullScaleLevel(const SampleFormat& format, std::uint64_t key) {
    return key == 0 ? 0.0 : levelOfKey(format, key) / format.fullScale();
}

FormatLevels levelsOfHighestKey(const SampleFormat& format, std::uint64_t key) {
    // With no clip allowed the meter's selected key is the highest one;
    // the 16-bit meter walks its levels down from the peak.
    if (runsSixteenBitKernels(format)) return levelsOf16(levelsFromPeak(static_cast<std::uint32_t>(key)));
    return levelsOfKeys(format, key, key);
}

}  // namespace tambrelo
