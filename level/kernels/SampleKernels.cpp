#include "level/kernels/SampleKernels.h"

#include "level/kernels/HighestKey.h"
#include "level/kernels/Dispatch.h"
#include "level/kernels/Stereo16Kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace tambrelo {
namespace {

using codec::FixedChannels;
using codec::Int;

// Every kernel returns the samples it looked at or the frame it found, so
// that one dispatch serves them all.
using Count = std::size_t;

std::size_t wholeFrames(std::size_t bytes, const SampleFormat& format) {
    const std::size_t block = format.blockAlign();
    return block == 0 ? 0 : bytes / block;
}

// ---- Gain ----

// For integer data a gain of 2^bits or more clips every non-zero sample as
// any larger one does, so such a gain, an infinite one included, is taken
// as 2^bits: 0 times it then stays 0 rather than becoming NaN. A NaN gain
// makes every product NaN, which counts as 0, as a gain of 0 gives.
double usableFloatGain(float gain, const SampleFormat& format) {
    if (gain != gain) return 0.0;
    if (format.isFloat()) return static_cast<double>(gain);
    const double limit = std::ldexp(1.0, format.bits);
    return std::clamp(static_cast<double>(gain), -limit, limit);
}

// The integer Float step on a value: the product in double, clamped, then
// truncated. Clamping before the truncation gives what clamping after it
// gives, as the bounds are integers, and keeps the conversion in 32 bits.
template <class Codec>
[[gnu::always_inline]] inline std::int32_t scaledValue(std::int32_t value, double gain) {
    double product = static_cast<double>(value) * gain;
    product = product < static_cast<double>(Codec::highest) ? product : static_cast<double>(Codec::highest);
    product = product > static_cast<double>(Codec::lowest) ? product : static_cast<double>(Codec::lowest);
    return static_cast<std::int32_t>(product);
}

template <class Codec>
[[gnu::always_inline]] inline void scaleSample(std::uint8_t* sample, double gain) {
    if constexpr (Codec::isFloat) {
        using Real = typename Codec::Real;
        const double product = static_cast<double>(Codec::load(sample)) * gain;
        // A NaN or infinite input becomes 0, and so does 0 times an
        // infinite gain: silence stays silence.
        const bool keep = Codec::finite(Codec::bitsOf(sample)) && product == product;
        Codec::store(sample, keep ? static_cast<Real>(product) : Real{0});
    } else {
        Codec::store(sample, scaledValue<Codec>(Codec::load(sample), gain));
    }
}

// Float samples times a gain that is itself a float. Their product is
// exact in double, so rounding it to float, the double step, gives the
// float product itself, which runs in twice the lanes.
template <class Codec>
[[gnu::always_inline]] inline void scaleFloats(std::uint8_t* data, std::size_t samples, float gain) {
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint8_t* sample = data + Codec::size * i;
        const float product = Codec::load(sample) * gain;
        const bool keep = Codec::finite(Codec::bitsOf(sample)) && product == product;
        Codec::store(sample, keep ? product : 0.0F);
    }
}

// Calls step on every value of samples, four at a time where the codec
// packs them, and stores what it returns.
template <class Codec, class Step>
[[gnu::always_inline]] inline void mapValues(std::uint8_t* data, std::size_t samples, Step step) {
    std::size_t i = 0;
    if constexpr (codec::hasGroupsOfFour<Codec>()) {
        for (; i + 4 <= samples; i += 4) {
            std::int32_t values[4];
            Codec::loadFour(data + Codec::size * i, values);
            for (std::int32_t& value : values) value = step(value);
            Codec::storeFour(data + Codec::size * i, values);
        }
    }
    for (; i < samples; ++i) Codec::store(data + Codec::size * i, step(Codec::load(data + Codec::size * i)));
}

// Calls step once for each of the 256 values of 8-bit samples, then maps
// the samples through that table: the same results, a lookup each.
template <class Step>
[[gnu::always_inline]] inline void mapByTable(std::uint8_t* data, std::size_t samples, Step step) {
    std::array<std::uint8_t, 256> table;
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        const auto sample = static_cast<std::uint8_t>(byte);
        codec::Uint8::store(&table[byte], step(codec::Uint8::load(&sample)));
    }
    for (std::size_t i = 0; i < samples; ++i) data[i] = table[data[i]];
}

// The Float step on 24-bit samples in 32-bit integer lanes, which are much
// faster than conversions to double and back. The gain is exactly
// mantissa x 2^-shift, with a 24-bit mantissa, so |sample| x gain truncated
// is level x mantissa >> shift; the mantissa is split into three 8-bit
// pieces so that each product fits 32 bits, and each partial sum drops
// only bits that the final shift drops anyway.
struct PackedStep {
    bool usable = false;  // false: a gain of 256 or more, left to the double path
    bool negative = false;
    std::uint32_t high = 0;    // mantissa >> 16
    std::uint32_t middle = 0;  // (mantissa >> 8) & 255
    std::uint32_t low = 0;     // mantissa & 255
    std::uint32_t shift = 0;   // of the sum, after the 16 of the pieces
};

PackedStep packedStepFor(double gain) {
    PackedStep step;
    step.negative = gain < 0.0;
    const double magnitude = std::fabs(gain);
    if (magnitude >= 256.0) return step;
    step.usable = true;
    if (magnitude == 0.0) return step;
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction x 2^exponent
    const auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent - 16;  // at least 0, as magnitude < 2^8
    // Below 2^-24 every product of a 24-bit level stays below 1.
    if (shift > 31) return step;
    step.high = mantissa >> 16;
    step.middle = (mantissa >> 8) & 0xFFU;
    step.low = mantissa & 0xFFU;
    step.shift = static_cast<std::uint32_t>(shift);
    return step;
}

[[gnu::always_inline]] inline std::int32_t packedStepValue(std::int32_t value, const PackedStep& step) {
    const auto level = static_cast<std::uint32_t>(value < 0 ? -value : value);  // at most 2^23
    const std::uint32_t low = level * step.low;
    const std::uint32_t middle = level * step.middle + (low >> 8);
    const std::uint32_t sum = level * step.high + (middle >> 8);
    const std::uint32_t magnitude = sum >> step.shift;
    const bool negative = (value < 0) != step.negative;
    const std::uint32_t limit = negative ? 8388608U : 8388607U;
    const std::uint32_t kept = magnitude < limit ? magnitude : limit;
    return negative ? -static_cast<std::int32_t>(kept) : static_cast<std::int32_t>(kept);
}

// ---- 24-bit samples eight to a vector ----

// The lane kernels below need a byte shuffle of one instruction, or only
// pay with wider lanes: they run where byteShuffleRuns says it is one.

__extension__ typedef std::uint8_t GainBytes __attribute__((vector_size(32)));
__extension__ typedef std::int32_t GainLanes __attribute__((vector_size(32)));
__extension__ typedef std::uint32_t GainWords __attribute__((vector_size(32)));
__extension__ typedef std::uint64_t GainQuads __attribute__((vector_size(32)));
__extension__ typedef std::int32_t GainHalf __attribute__((vector_size(16)));

// Eight 24-bit samples as two 16-byte halves, from the samples' start
// and from 12 bytes on: each half holds four whole samples in its first 12
// bytes, so the byte shuffles stay within the halves, as AVX2's do. Vectors
// pass by reference: by value they would take another ABI on the portable
// path.
[[gnu::always_inline]] inline void loadHalves(const std::uint8_t* samples, GainBytes& bytes) {
    GainHalf first, second;
    std::memcpy(&first, samples, sizeof first);
    std::memcpy(&second, samples + 12, sizeof second);
    const GainLanes both = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
    std::memcpy(&bytes, &both, sizeof bytes);
}

// Each sample to the top three bytes of a 32-bit lane, which a shift
// brings down with its sign.
[[gnu::always_inline]] inline void valuesOfHalves(const GainBytes& bytes, GainLanes& lanes) {
    const GainBytes top = __builtin_shufflevector(bytes, bytes, 0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 16,
                                                  16, 17, 18, 19, 19, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27);
    std::memcpy(&lanes, &top, sizeof lanes);
    lanes >>= 8;
}

// The low three bytes of each lane back into the first 12 bytes of each
// half, the last four bytes of each as they were loaded, and the halves
// stored where they came from, the second over the end of the first: every
// byte written holds its result or the value it had.
[[gnu::always_inline]] inline void storeHalves(std::uint8_t* samples, const GainLanes& lanes,
                                               const GainBytes& loaded) {
    GainBytes bytes;
    std::memcpy(&bytes, &lanes, sizeof bytes);
    const GainBytes packed = __builtin_shufflevector(bytes, loaded, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 44, 45,
                                                     46, 47, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 60, 61,
                                                     62, 63);
    GainLanes words;
    std::memcpy(&words, &packed, sizeof words);
    const GainHalf first = __builtin_shufflevector(words, words, 0, 1, 2, 3);
    const GainHalf second = __builtin_shufflevector(words, words, 4, 5, 6, 7);
    std::memcpy(samples, &first, sizeof first);
    std::memcpy(samples + 12, &second, sizeof second);
}

// Calls laneStep on 24-bit samples eight at a time where shuffles run,
// step on the rest. Every load stays inside the samples, so the last few
// go the scalar way. The next eight are loaded before these are stored:
// the store of a half's last four bytes then never stalls the load of the
// same bytes that follows it.
template <class Step, class LaneStep>
[[gnu::always_inline]] inline void mapValues24(std::uint8_t* data, std::size_t samples, bool shuffles, Step step,
                                               LaneStep laneStep) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (shuffles && 3 * samples >= 28) {
            GainBytes next;
            loadHalves(data, next);
            for (; 3 * i + 28 <= 3 * samples; i += 8) {
                const GainBytes loaded = next;
                GainLanes values;
                valuesOfHalves(loaded, values);
                laneStep(values);
                if (3 * i + 52 <= 3 * samples) loadHalves(data + 3 * i + 24, next);
                storeHalves(data + 3 * i, values, loaded);
            }
        }
    }
    mapValues<Int<3>>(data + 3 * i, samples - i, step);
}

__extension__ typedef double GainReals __attribute__((vector_size(32)));

// The Float step on 32-bit samples eight at a time: scaledValue's product
// in double, clamped, then truncated, written out in lanes, as the
// compiler turns the scalar clamp into masks moved between lane widths.
[[gnu::always_inline]] inline void scaledHalf(const GainHalf& values, double gain, GainHalf& scaled) {
    GainReals product = __builtin_convertvector(values, GainReals) * gain;
    product = product < 2147483647.0 ? product : 2147483647.0;
    product = product > -2147483648.0 ? product : -2147483648.0;
    scaled = __builtin_convertvector(product, GainHalf);
}

// On plain x86-64 (lanes false) the compiler's own vectorization of the
// scalar step is a little faster, having only half-width lanes.
template <class Step>
[[gnu::always_inline]] inline void mapValues32(std::uint8_t* data, std::size_t samples, double gain, bool lanes,
                                               Step step) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; lanes && i + 8 <= samples; i += 8) {
            GainHalf first, second;
            std::memcpy(&first, data + 4 * i, sizeof first);
            std::memcpy(&second, data + 4 * i + 16, sizeof second);
            scaledHalf(first, gain, first);
            scaledHalf(second, gain, second);
            std::memcpy(data + 4 * i, &first, sizeof first);
            std::memcpy(data + 4 * i + 16, &second, sizeof second);
        }
    }
    mapValues<Int<4>>(data + 4 * i, samples - i, step);
}

// 8-bit samples sixteen at a time in 16-bit lanes, which widening and
// narrowing reach without a byte shuffle, so on every path. A level is at
// most 128, so each step's products of 8-bit pieces fit the lanes.
__extension__ typedef std::int16_t GainShorts __attribute__((vector_size(32)));
__extension__ typedef std::uint16_t GainUShorts __attribute__((vector_size(32)));
__extension__ typedef std::uint8_t GainBytesHalf __attribute__((vector_size(16)));

template <class Step, class LaneStep>
[[gnu::always_inline]] inline void mapValues8(std::uint8_t* data, std::size_t samples, Step step,
                                              LaneStep laneStep) {
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        GainBytesHalf bytes;
        std::memcpy(&bytes, data + i, sizeof bytes);
        GainShorts values = __builtin_convertvector(bytes, GainShorts) - 128;
        laneStep(values);
        bytes = __builtin_convertvector(values + 128, GainBytesHalf);
        std::memcpy(data + i, &bytes, sizeof bytes);
    }
    mapValues<codec::Uint8>(data + i, samples - i, step);
}

// The lane type of a vector.
template <class Vector>
using LaneOf = std::remove_cvref_t<decltype(std::declval<Vector&>()[0])>;

// The same value in every lane: a scalar that is not a constant meets
// lanes narrower than int only as a vector.
template <class Vector>
[[gnu::always_inline]] inline void fillLanes(Vector& lanes, std::int64_t value) {
    using Lane = LaneOf<Vector>;
    lanes = Vector{};
    for (std::size_t lane = 0; lane < sizeof(Vector) / sizeof(Lane); ++lane) lanes[lane] = static_cast<Lane>(value);
}

// packedStepValue in signed lanes (Lanes) and unsigned ones of the same
// width (Words), the same operations a vector at a time, for 24-bit levels
// in 32-bit lanes and 8-bit ones in 16-bit lanes: every partial sum stays
// below the lanes' sign bit (level <= 2^23 or 2^7, high < 2^8), so signed
// lanes compare it, and a shift of the lanes' width or more leaves every
// product below 1, so 0. The sign goes back on as (magnitude ^ negative) -
// negative, negative lanes being all ones: the sign bit shifted across the
// lane (a comparison with 0 compiled three times slower on the portable
// path's 16-bit lanes). The pieces are spread to lanes once per call.
template <class Lanes, class Words>
struct PackedLanes {
    Words high, middle, low;
    Lanes flip;     // all ones for a negative gain
    Lanes highest;  // the format's highest value
    int shift = 0;
};

template <class Lanes, class Words>
void packedLanesFor(const PackedStep& step, std::int32_t highest, PackedLanes<Lanes, Words>& lanes) {
    const bool nothing = step.shift >= 8 * sizeof(LaneOf<Words>);
    fillLanes(lanes.high, nothing ? 0U : step.high);
    fillLanes(lanes.middle, nothing ? 0U : step.middle);
    fillLanes(lanes.low, nothing ? 0U : step.low);
    fillLanes(lanes.flip, step.negative ? -1 : 0);
    fillLanes(lanes.highest, highest);
    lanes.shift = nothing ? 0 : static_cast<int>(step.shift);
}

template <class Lanes, class Words>
[[gnu::always_inline]] inline void packedStepLanes(Lanes& values, const PackedLanes<Lanes, Words>& step) {
    const Lanes negative = (values >> (8 * sizeof(LaneOf<Lanes>) - 1)) ^ step.flip;
    const auto level = reinterpret_cast<Words>(values < 0 ? -values : values);
    const Words lowProduct = level * step.low;
    const Words middleSum = level * step.middle + (lowProduct >> 8);
    const Words sum = level * step.high + (middleSum >> 8);
    const auto magnitude = reinterpret_cast<Lanes>(sum >> step.shift);
    const Lanes limit = step.highest + (negative & 1);
    values = ((magnitude < limit ? magnitude : limit) ^ negative) - negative;
}

struct FloatGainArgs {
    double gain = 0.0;
    PackedStep packed;
    bool shuffles = false;  // byteShuffleRuns
};

template <class Codec, class Channels>
struct FloatGainKernel {
    [[gnu::always_inline]] static Count run(Channels channels, std::uint8_t* data, std::size_t frames,
                                            FloatGainArgs args) {
        const std::size_t samples = frames * channels.count();
        const double gain = args.gain;
        if constexpr (Codec::isFloat && Codec::size == 4) {
            scaleFloats<Codec>(data, samples, static_cast<float>(gain));
        } else if constexpr (Codec::isFloat) {
            for (std::size_t i = 0; i < samples; ++i) scaleSample<Codec>(data + Codec::size * i, gain);
        } else if constexpr (std::is_same_v<Codec, codec::Uint8>) {
            const PackedStep step = args.packed;
            if (step.usable) {
                PackedLanes<GainShorts, GainUShorts> lanes;
                packedLanesFor(step, 127, lanes);
                mapValues8(
                    data, samples, [gain](std::int32_t value) { return scaledValue<Codec>(value, gain); },
                    [&lanes](GainShorts& values) { packedStepLanes(values, lanes); });
            } else {
                mapByTable(data, samples, [gain](std::int32_t value) { return scaledValue<Codec>(value, gain); });
            }
        } else if constexpr (codec::hasGroupsOfFour<Codec>()) {
            const PackedStep step = args.packed;
            if (step.usable) {
                PackedLanes<GainLanes, GainWords> lanes;
                packedLanesFor(step, 8388607, lanes);
                mapValues24(
                    data, samples, args.shuffles, [step](std::int32_t value) { return packedStepValue(value, step); },
                    [&lanes](GainLanes& values) { packedStepLanes(values, lanes); });
            } else {
                mapValues<Codec>(data, samples, [gain](std::int32_t value) { return scaledValue<Codec>(value, gain); });
            }
        } else if constexpr (std::is_same_v<Codec, Int<4>>) {
            mapValues32(data, samples, gain, args.shuffles,
                        [gain](std::int32_t value) { return scaledValue<Codec>(value, gain); });
        } else {
            mapValues<Codec>(data, samples, [gain](std::int32_t value) { return scaledValue<Codec>(value, gain); });
        }
        return samples;
    }
};

__extension__ typedef __int128 Int128;

template <class Codec, class Wide>
[[gnu::always_inline]] inline std::int32_t fixedStepValue(std::int32_t value, std::uint64_t gain) {
    Wide scaled = (static_cast<Wide>(value) * static_cast<Wide>(gain)) >> 12;
    scaled = scaled < static_cast<Wide>(Codec::highest) ? scaled : static_cast<Wide>(Codec::highest);
    scaled = scaled > static_cast<Wide>(Codec::lowest) ? scaled : static_cast<Wide>(Codec::lowest);
    return static_cast<std::int32_t>(scaled);
}

// The fixed step in signed lanes (Lanes) and unsigned ones of the same
// width (Words), for 24-bit levels in 32-bit lanes and 8-bit ones in 16-bit
// lanes. Shifting toward minus infinity is, on the magnitude m,
// (m x gain + bias) >> 12 with a bias of 4095 for negative samples. With
// gain = high x 2^12 + middle x 2^6 + low that is
// m x high + ((m x middle + ((m x low + bias) >> 6)) >> 6), each product of
// the last two below 2^30 (2^14 for 8-bit levels). For 24-bit levels the
// first fits the lanes, below 2^24, exactly for m below clipFrom; from
// there on it alone clips. For 8-bit ones and a gain of at most 2^19 it is
// at most 2^14, so no level needs that bound.
template <class Lanes>
constexpr bool needsClipBound = sizeof(LaneOf<Lanes>) == 4;

template <class Lanes, class Words>
struct FixedLanes {
    Words high, middle, low;
    Lanes clipFrom;  // where needsClipBound
    Lanes highest;   // the format's highest value
};

// From 2^35 on every non-zero 24-bit sample saturates, as it does at 2^35;
// from 2^19 on every non-zero 8-bit one, as it does at 2^19.
constexpr std::uint64_t fixedGainLimit24 = std::uint64_t{1} << 35;
constexpr std::uint64_t fixedGainLimit8 = std::uint64_t{1} << 19;

// For a gain at its format's limit or below.
template <class Lanes, class Words>
void fixedLanesFor(std::uint64_t gain, std::int32_t highest, FixedLanes<Lanes, Words>& lanes) {
    const auto high = static_cast<std::uint32_t>(gain >> 12);
    fillLanes(lanes.high, high);
    fillLanes(lanes.middle, static_cast<std::int64_t>((gain >> 6) & 63U));
    fillLanes(lanes.low, static_cast<std::int64_t>(gain & 63U));
    fillLanes(lanes.highest, highest);
    if constexpr (needsClipBound<Lanes>) {
        // The least m with m x high >= 2^24.
        const std::uint32_t span = std::uint32_t{1} << 24;
        fillLanes(lanes.clipFrom, high == 0 ? span : (span + high - 1) / high);
    }
}

template <class Lanes, class Words>
[[gnu::always_inline]] inline void fixedStepLanes(Lanes& values, const FixedLanes<Lanes, Words>& step) {
    const Lanes negative = values >> (8 * sizeof(LaneOf<Lanes>) - 1);
    const Lanes magnitude = values < 0 ? -values : values;
    const auto level = reinterpret_cast<Words>(magnitude);
    const auto bias = reinterpret_cast<Words>(negative & 4095);
    const Words below = (level * step.middle + ((level * step.low + bias) >> 6)) >> 6;
    const auto scaled = reinterpret_cast<Lanes>(level * step.high + below);
    const Lanes limit = step.highest + (negative & 1);
    Lanes kept = scaled < limit ? scaled : limit;
    if constexpr (needsClipBound<Lanes>) kept = magnitude >= step.clipFrom ? limit : kept;
    values = (kept ^ negative) - negative;
}

struct FixedGainArgs {
    std::uint64_t gain = 0;
    bool shuffles = false;  // byteShuffleRuns
};

template <class Codec, class Channels>
struct FixedGainKernel {
    [[gnu::always_inline]] static Count run(Channels channels, std::uint8_t* data, std::size_t frames,
                                            FixedGainArgs args) {
        const std::size_t samples = frames * channels.count();
        const std::uint64_t gain = args.gain;
        if constexpr (Codec::isFloat) {
            const double ratio = static_cast<double>(gain) / 4096.0;
            if constexpr (Codec::size == 4) {
                // A gain below 2^24 makes a ratio that a float holds exactly.
                if (gain < (std::uint64_t{1} << 24)) {
                    scaleFloats<Codec>(data, samples, static_cast<float>(ratio));
                    return samples;
                }
            }
            for (std::size_t i = 0; i < samples; ++i) scaleSample<Codec>(data + Codec::size * i, ratio);
        } else if constexpr (std::is_same_v<Codec, codec::Uint8>) {
            const std::uint64_t used = std::min(gain, fixedGainLimit8);
            FixedLanes<GainShorts, GainUShorts> lanes;
            fixedLanesFor(used, 127, lanes);
            mapValues8(
                data, samples, [used](std::int32_t value) { return fixedStepValue<Codec, std::int64_t>(value, used); },
                [&lanes](GainShorts& values) { fixedStepLanes(values, lanes); });
        } else if constexpr (std::is_same_v<Codec, Int<3>>) {
            const std::uint64_t used = std::min(gain, fixedGainLimit24);
            FixedLanes<GainLanes, GainWords> lanes;
            fixedLanesFor(used, 8388607, lanes);
            mapValues24(
                data, samples, args.shuffles,
                [used](std::int32_t value) { return fixedStepValue<Codec, std::int64_t>(value, used); },
                [&lanes](GainLanes& values) { fixedStepLanes(values, lanes); });
        } else if (gain < (std::uint64_t{1} << (64 - 8 * Codec::size))) {
            // |sample| <= 2^(bits-1): the product fits 64 bits.
            mapValues<Codec>(data, samples,
                             [gain](std::int32_t value) { return fixedStepValue<Codec, std::int64_t>(value, gain); });
        } else {
            mapValues<Codec>(data, samples,
                             [gain](std::int32_t value) { return fixedStepValue<Codec, Int128>(value, gain); });
        }
        return samples;
    }
};

// ---- Channel pairs ----

// The left/right speaker pairs, as mask bits: front, back, front-of-centre,
// side, top front, top back.
constexpr std::array<std::array<std::uint32_t, 2>, 6> speakerPairs = {
    {{0x1, 0x2}, {0x10, 0x20}, {0x40, 0x80}, {0x200, 0x400}, {0x1000, 0x4000}, {0x8000, 0x20000}}};

struct ChannelPairs {
    std::array<std::array<unsigned, 2>, speakerPairs.size()> pairs{};
    std::size_t count = 0;
};

ChannelPairs channelPairsOf(const SampleFormat& format) {
    ChannelPairs result;
    if (format.channels < 2) return result;
    if (format.channels == 2) {
        result.pairs[0] = {0, 1};
        result.count = 1;
        return result;
    }
    // Channels are stored in the order of their mask bits; without a mask
    // the first positions of that order are taken.
    std::uint32_t mask = format.channelMask;
    if (mask == 0) mask = format.channels >= 32 ? 0xFFFFFFFFU : (1U << format.channels) - 1U;
    for (const auto& pair : speakerPairs) {
        if ((mask & pair[0]) == 0 || (mask & pair[1]) == 0) continue;
        const auto left = static_cast<unsigned>(std::popcount(mask & (pair[0] - 1)));
        const auto right = static_cast<unsigned>(std::popcount(mask & (pair[1] - 1)));
        if (left < format.channels && right < format.channels) result.pairs[result.count++] = {left, right};
    }
    return result;
}

template <std::size_t Size>
[[gnu::always_inline]] inline void swapBytes(std::uint8_t* a, std::uint8_t* b) {
    std::array<std::uint8_t, Size> held;
    std::memcpy(held.data(), a, Size);
    std::memcpy(a, b, Size);
    std::memcpy(b, held.data(), Size);
}

// Exchanges two neighbouring samples of Size bytes. Where both fit one
// word, that is a rotation of the word by one sample: two loads and two
// stores at most, where the exchange of bytes takes one each per byte.
template <std::size_t Size>
[[gnu::always_inline]] inline void swapNeighbours(std::uint8_t* first) {
    if constexpr (Size == 3) {
        // Six bytes as a word of four and one of two, each loaded whole.
        const std::uint64_t word = codec::loadLe<std::uint32_t>(first) |
                                   (std::uint64_t{codec::loadLe<std::uint16_t>(first + 4)} << 32);
        const std::uint64_t rotated = (word >> 24) | ((word & 0xFFFFFFU) << 24);
        codec::storeLe(first, static_cast<std::uint32_t>(rotated));
        codec::storeLe(first + 4, static_cast<std::uint16_t>(rotated >> 32));
    } else if constexpr (Size == 1 || Size == 2 || Size == 4) {
        using Word = std::conditional_t<Size == 1, std::uint16_t,
                                        std::conditional_t<Size == 2, std::uint32_t, std::uint64_t>>;
        constexpr unsigned shift = 8 * Size;
        const auto word = codec::loadLe<Word>(first);
        codec::storeLe(first, static_cast<Word>((word >> shift) | (word << shift)));
    } else {
        swapBytes<Size>(first, first + Size);
    }
}

template <std::size_t Size, std::size_t Count>
[[gnu::always_inline]] inline std::size_t swapNeighbourPairs(std::uint8_t* data, std::size_t frames,
                                                             std::size_t frameBytes, const ChannelPairs& pairs) {
    std::array<std::size_t, Count> offsets;
    for (std::size_t p = 0; p < Count; ++p) offsets[p] = Size * pairs.pairs[p][0];
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::uint8_t* start = data + frameBytes * frame;
        for (std::size_t p = 0; p < Count; ++p) swapNeighbours<Size>(start + offsets[p]);
    }
    return frames;
}

template <class Codec, class Channels>
struct SwapKernel {
    [[gnu::always_inline]] static Count run(Channels channels, std::uint8_t* data, std::size_t frames,
                                            const ChannelPairs* pairs) {
        const std::size_t frameBytes = Codec::size * channels.count();
        if constexpr (std::is_same_v<Channels, FixedChannels<2>> && codec::hasGroupsOfFour<Codec>()) {
            // Two frames at a time, as four packed samples.
            std::size_t frame = 0;
            for (; frame + 2 <= frames; frame += 2) {
                std::int32_t values[4];
                Codec::loadFour(data + frameBytes * frame, values);
                const std::int32_t swapped[4] = {values[1], values[0], values[3], values[2]};
                Codec::storeFour(data + frameBytes * frame, swapped);
            }
            if (frame < frames) swapBytes<Codec::size>(data + frameBytes * frame, data + frameBytes * frame + Codec::size);
        } else if constexpr (std::is_same_v<Channels, FixedChannels<2>>) {
            for (std::size_t frame = 0; frame < frames; ++frame) {
                swapBytes<Codec::size>(data + frameBytes * frame, data + frameBytes * frame + Codec::size);
            }
        } else {
            // Every pair of the usual layouts (5.1, 7.1) is two neighbours:
            // those run with the count of pairs known to the compiler.
            bool neighbours = true;
            for (std::size_t p = 0; p < pairs->count; ++p) neighbours &= pairs->pairs[p][1] == pairs->pairs[p][0] + 1;
            if (neighbours && pairs->count == 2) return swapNeighbourPairs<Codec::size, 2>(data, frames, frameBytes, *pairs);
            if (neighbours && pairs->count == 3) return swapNeighbourPairs<Codec::size, 3>(data, frames, frameBytes, *pairs);
            for (std::size_t frame = 0; frame < frames; ++frame) {
                std::uint8_t* start = data + frameBytes * frame;
                for (std::size_t p = 0; p < pairs->count; ++p) {
                    swapBytes<Codec::size>(start + Codec::size * pairs->pairs[p][0],
                                           start + Codec::size * pairs->pairs[p][1]);
                }
            }
        }
        return frames;
    }
};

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
    [[gnu::always_inline]] static Count run(Channels channels, const std::uint8_t* data, std::size_t frames,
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
    [[gnu::always_inline]] static Count run(Channels channels, const std::uint8_t* data, std::size_t frames,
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

// ---- Levels ----

constexpr unsigned digitBits = 16;

template <class Codec>
double levelOfKey(std::uint64_t key) {
    if constexpr (Codec::isFloat) {
        return Codec::levelOfKey(key);
    } else {
        return static_cast<double>(key);
    }
}

// Samples looked at together by the heap select.
constexpr std::size_t selectBlock = 256;

// What one walk over the part gives: the highest key, and the rank-th
// largest non-zero key (0 the largest) by a bounded min-heap of the rank +
// 1 largest keys met so far, when a heap is asked for.
struct HeapSelect {
    std::uint64_t* heap = nullptr;  // rank + 1 entries of room, or null for the highest key alone
    std::size_t rank = 0;
    bool shuffles = false;  // byteShuffleRuns
};

struct HeapResult {
    std::uint64_t highest = 0;
    std::uint64_t selected = 0;  // 0: at most rank non-zero keys
};

template <class Codec, class Channels>
struct HeapSelectKernel {
    [[gnu::always_inline]] static HeapResult run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                 HeapSelect select) {
        const std::size_t samples = frames * channels.count();
        HeapResult result;
        if (select.heap == nullptr) {
            result.highest = highestKeyOf<Codec>(data, samples, select.shuffles);
            result.selected = result.highest;
            return result;
        }
        const std::size_t keep = select.rank + 1;
        std::uint64_t* heap = select.heap;
        std::size_t held = 0;
        // Once the heap is full, a block whose highest key does not beat its
        // least changes nothing: one look, which vectorizes, skips it. In
        // music nearly every block goes that way.
        for (std::size_t block = 0; block < samples; block += selectBlock) {
            const std::size_t end = std::min(block + selectBlock, samples);
            const std::uint64_t blockHighest = highestKeyOf<Codec>(data + Codec::size * block, end - block,
                                                                             select.shuffles);
            result.highest = blockHighest > result.highest ? blockHighest : result.highest;
            if (held == keep && blockHighest <= heap[0]) continue;
            for (std::size_t i = block; i < end; ++i) {
                const std::uint64_t key = Codec::key(data + Codec::size * i);
                if (key == 0) continue;
                if (held < keep) {
                    heap[held++] = key;
                    std::push_heap(heap, heap + held, std::greater<>());
                } else if (key > heap[0]) {
                    std::pop_heap(heap, heap + held, std::greater<>());
                    heap[held - 1] = key;
                    std::push_heap(heap, heap + held, std::greater<>());
                }
            }
        }
        result.selected = held < keep ? 0 : heap[0];
        return result;
    }
};

// One round of the digit select: counts, for the keys whose digits above
// low + 16 equal prefix (all keys when that is beyond the key), the digit
// at low; also the highest and the non-zero keys.
struct DigitRound {
    std::uint32_t* counts = nullptr;  // 2^16 counters, cleared by the caller
    unsigned low = 0;
    std::uint64_t prefix = 0;
};

struct DigitResult {
    std::uint64_t highest = 0;
    std::size_t nonZero = 0;
};

template <class Codec, class Channels>
struct DigitCountKernel {
    [[gnu::always_inline]] static DigitResult run(Channels channels, const std::uint8_t* data, std::size_t frames,
                                                  DigitRound round) {
        const std::size_t samples = frames * channels.count();
        const unsigned high = round.low + digitBits;
        DigitResult result;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint64_t key = Codec::key(data + Codec::size * i);
            result.highest = key > result.highest ? key : result.highest;
            result.nonZero += key != 0 ? 1U : 0U;
            if (high < 64 && (key >> high) != round.prefix) continue;
            ++round.counts[static_cast<std::size_t>((key >> round.low) & 0xFFFFU)];
        }
        return result;
    }
};

template <class Codec, class Channels>
struct KeyBitsKernel {
    [[gnu::always_inline]] static Count run(Channels, const std::uint8_t*, std::size_t) {
        return Codec::keyBits;
    }
};

template <class Codec, class Channels>
struct LevelOfKeyKernel {
    [[gnu::always_inline]] static double run(Channels, std::uint64_t key) { return levelOfKey<Codec>(key); }
};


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

void applyFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, float gain, KernelPath path,
                    bool swap) {
    const std::span<std::uint8_t> whole = frames.first(wholeFrames(frames.size(), format) * format.blockAlign());
    if (runsSixteenBitKernels(format)) {
        if (format.channels == 2) return floatGainFrames(whole, gain, swap, path);
        // Samples are treated one by one, so pairs of any channel count run
        // on the stereo kernel; an odd last sample on its own.
        const std::size_t pairs = whole.size() & ~std::size_t{3};
        floatGainFrames(whole.first(pairs), gain, false, path);
        if (pairs != whole.size()) scaleSample<Int<2>>(whole.data() + pairs, usableFloatGain(gain, format));
    } else {
        const double used = usableFloatGain(gain, format);
        const bool packs = format.encoding == SampleEncoding::Pcm && (format.bits == 24 || format.bits == 8);
        const FloatGainArgs args{used, packs ? packedStepFor(used) : PackedStep{}, byteShuffleRuns(path)};
        dispatchFormat<FloatGainKernel>(format, path, Count{0}, whole.data(), wholeFrames(whole.size(), format), args);
    }
    if (swap) swapChannelPairs(whole, format, path);
}

void applyFixedGain(std::span<std::uint8_t> frames, const SampleFormat& format, std::uint64_t gain, KernelPath path,
                    bool swap) {
    const std::span<std::uint8_t> whole = frames.first(wholeFrames(frames.size(), format) * format.blockAlign());
    if (runsSixteenBitKernels(format)) {
        // From 2^27 on every non-zero 16-bit sample saturates.
        const auto narrow = static_cast<std::uint32_t>(std::min<std::uint64_t>(gain, std::uint64_t{1} << 27));
        if (format.channels == 2) return fixedGainFrames(whole, narrow, swap, path);
        const std::size_t pairs = whole.size() & ~std::size_t{3};
        fixedGainFrames(whole.first(pairs), narrow, false, path);
        if (pairs != whole.size()) {
            Int<2>::store(whole.data() + pairs,
                          fixedStepValue<Int<2>, std::int64_t>(Int<2>::load(whole.data() + pairs), narrow));
        }
    } else {
        dispatchFormat<FixedGainKernel>(format, path, Count{0}, whole.data(), wholeFrames(whole.size(), format),
                                        FixedGainArgs{gain, byteShuffleRuns(path)});
    }
    if (swap) swapChannelPairs(whole, format, path);
}

bool hasChannelPairs(const SampleFormat& format) { return channelPairsOf(format).count != 0; }

void swapChannelPairs(std::span<std::uint8_t> frames, const SampleFormat& format, KernelPath path) {
    if (runsSixteenBitKernels(format) && format.channels == 2) {
        return swapFrames(frames.first(frames.size() & ~std::size_t{3}), path);
    }
    const ChannelPairs pairs = channelPairsOf(format);
    if (pairs.count == 0) return;
    dispatchFormat<SwapKernel>(format, path, Count{0}, frames.data(), wholeFrames(frames.size(), format), &pairs);
}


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

SampleLevelMeter::SampleLevelMeter()
    : heap_(std::make_unique<std::array<std::uint64_t, heapLimit>>()),
      digitCounts_(std::make_unique<std::array<std::uint32_t, 65536>>()) {}

SampleLevelMeter::~SampleLevelMeter() = default;

FormatLevels SampleLevelMeter::measure(std::span<const std::uint8_t> part, const SampleFormat& format,
                                       std::uint32_t maxClips, KernelPath path) {
    if (runsSixteenBitKernels(format)) {
        if (!sixteen_) sixteen_ = std::make_unique<Level16Meter>();
        const PartLevels levels = sixteen_->measure(part, maxClips, path);
        const auto peak = static_cast<double>(levels.partPeak);
        return {peak, peak, static_cast<double>(levels.partReference)};
    }
    const std::uint8_t* data = part.data();
    const std::size_t frames = wholeFrames(part.size(), format);
    std::uint64_t highest = 0;
    std::uint64_t selected = 0;
    if (maxClips < heapLimit) {
        const HeapSelect select{maxClips == 0 ? nullptr : heap_->data(), maxClips, byteShuffleRuns(path)};
        const HeapResult found = dispatchFormat<HeapSelectKernel>(format, path, HeapResult{}, data, frames, select);
        highest = found.highest;
        selected = found.selected;
    } else {
        // By digits of 16 bits from the top: each round counts the digit of
        // the keys that share the digits chosen so far and picks the digit
        // in which the rank falls, so a key of 32 bits takes two walks over
        // the part and one of 64 bits four.
        const std::size_t keyBits = dispatchFormat<KeyBitsKernel>(format, path, Count{0}, data, frames);
        std::size_t rank = maxClips;
        std::uint64_t prefix = 0;
        bool firstRound = true;
        for (auto low = static_cast<int>(((keyBits - 1) / digitBits) * digitBits); low >= 0;
             low -= static_cast<int>(digitBits)) {
            digitCounts_->fill(0);
            const DigitRound round{digitCounts_->data(), static_cast<unsigned>(low), prefix};
            const DigitResult counted = dispatchFormat<DigitCountKernel>(format, path, DigitResult{}, data, frames, round);
            if (firstRound) {
                firstRound = false;
                highest = counted.highest;
                if (counted.nonZero <= rank) break;
            }
            std::size_t accumulated = 0;
            std::size_t digit = digitCounts_->size();
            while (digit-- > 0) {
                accumulated += (*digitCounts_)[digit];
                if (accumulated > rank) {
                    rank -= accumulated - (*digitCounts_)[digit];
                    break;
                }
            }
            prefix = (prefix << digitBits) | digit;
            if (low == 0) selected = prefix;
        }
    }
    const double fullScale = format.fullScale();
    auto levelOf = [&](std::uint64_t key) {
        return dispatchFormat<LevelOfKeyKernel>(format, KernelPath::Portable, 0.0, key);
    };
    FormatLevels levels;
    levels.peak = highest == 0 ? fullScale : levelOf(highest);
    levels.peak16 = levels.peak * format.toLevel16Factor();
    if (format.isFloat()) {
        levels.reference = selected == 0 ? 1.0 / 32768.0 : std::min(levelOf(selected), fullScale);
    } else {
        levels.reference = selected == 0 ? 1.0 : std::min(levelOf(selected) + 1.0, fullScale);
    }
    return levels;
}

}  // namespace tambrelo
