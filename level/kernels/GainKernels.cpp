#include "level/kernels/SampleKernels.h"

// The gain entries: the Float and Integer steps for every encoding, in
// lanes where a format packs them, and 16-bit PCM on the frame kernels.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "level/kernels/Dispatch.h"
#include "level/kernels/HighestKey.h"
#include "level/kernels/Stereo16Kernels.h"

namespace tambrelo {
namespace {

using codec::Int;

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
    bool wide = false;      // float data: a gain a float cannot hold, applied in double
};

template <class Codec, class Channels>
struct FloatGainKernel {
    [[gnu::always_inline]] static KernelCount run(Channels channels, std::uint8_t* data, std::size_t frames,
                                            FloatGainArgs args) {
        const std::size_t samples = frames * channels.count();
        const double gain = args.gain;
        if constexpr (Codec::isFloat && Codec::size == 4) {
            if (args.wide) {
                for (std::size_t i = 0; i < samples; ++i) scaleSample<Codec>(data + Codec::size * i, gain);
            } else {
                scaleFloats<Codec>(data, samples, static_cast<float>(gain));
            }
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
    [[gnu::always_inline]] static KernelCount run(Channels channels, std::uint8_t* data, std::size_t frames,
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

// The odd last 16-bit sample of a span the stereo kernel worked in pairs:
// counted as the first of a pair.
void tallyLastSample(const std::uint8_t* sample, const ClampTally* tally) {
    if (tally == nullptr) return;
    const std::int32_t value = Int<2>::load(sample);
    tally->clamped[0] += (value < tally->lowest || value > tally->highest) ? 1U : 0U;
}

}  // namespace

void applyFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, float gain, KernelPath path,
                    bool swap, const ClampTally* tally) {
    const std::span<std::uint8_t> whole = frames.first(wholeFrames(frames.size(), format) * format.blockAlign());
    if (!runsSixteenBitKernels(format)) {
        const double used = usableFloatGain(gain, format);
        const bool packs = format.encoding == SampleEncoding::Pcm && (format.bits == 24 || format.bits == 8);
        const FloatGainArgs args{used, packs ? packedStepFor(used) : PackedStep{}, byteShuffleRuns(path)};
        dispatchFormat<FloatGainKernel>(format, path, KernelCount{0}, whole.data(), wholeFrames(whole.size(), format),
                                        args);
        if (swap) swapChannelPairs(whole, format, path);
        return;
    }
    if (format.channels == 2) return floatGainFrames(whole, gain, swap, path, tally);
    // Samples are treated one by one, so pairs of any channel count run on
    // the stereo kernel; an odd last sample on its own.
    const std::size_t pairs = whole.size() & ~std::size_t{3};
    floatGainFrames(whole.first(pairs), gain, false, path, tally);
    if (pairs != whole.size()) {
        tallyLastSample(whole.data() + pairs, tally);
        scaleSample<Int<2>>(whole.data() + pairs, usableFloatGain(gain, format));
    }
    if (swap) swapChannelPairs(whole, format, path);
}

void applyWideFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, double gain, KernelPath path,
                        bool swap) {
    if (!format.isFloat()) return;
    const std::span<std::uint8_t> whole = frames.first(wholeFrames(frames.size(), format) * format.blockAlign());
    const FloatGainArgs args{gain, PackedStep{}, byteShuffleRuns(path), true};
    dispatchFormat<FloatGainKernel>(format, path, KernelCount{0}, whole.data(), wholeFrames(whole.size(), format), args);
    if (swap) swapChannelPairs(whole, format, path);
}

void applyFixedGain(std::span<std::uint8_t> frames, const SampleFormat& format, std::uint64_t gain, KernelPath path,
                    bool swap, const ClampTally* tally) {
    const std::span<std::uint8_t> whole = frames.first(wholeFrames(frames.size(), format) * format.blockAlign());
    if (!runsSixteenBitKernels(format)) {
        dispatchFormat<FixedGainKernel>(format, path, KernelCount{0}, whole.data(), wholeFrames(whole.size(), format),
                                        FixedGainArgs{gain, byteShuffleRuns(path)});
        if (swap) swapChannelPairs(whole, format, path);
        return;
    }
    // From 2^27 on every non-zero 16-bit sample saturates.
    const auto narrow = static_cast<std::uint32_t>(std::min<std::uint64_t>(gain, std::uint64_t{1} << 27));
    if (format.channels == 2) return fixedGainFrames(whole, narrow, swap, path, tally);
    const std::size_t pairs = whole.size() & ~std::size_t{3};
    fixedGainFrames(whole.first(pairs), narrow, false, path, tally);
    if (pairs != whole.size()) {
        tallyLastSample(whole.data() + pairs, tally);
        Int<2>::store(whole.data() + pairs, fixedStepValue<Int<2>, std::int64_t>(Int<2>::load(whole.data() + pairs), narrow));
    }
    if (swap) swapChannelPairs(whole, format, path);
}

}  // namespace tambrelo
