#pragma once

// The highest key of a run of samples, in every format and by its fastest
// means: one scan that the analysis's peak and selection and the report's
// figures share, so both take the same path and find the same key. Its
// functions are always inlined, so each kernel path compiles its own copy.
// Included by the kernel sources of level/ only.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "level/kernels/KernelPath.h"
#include "level/kernels/SampleCodecs.h"

namespace tambrelo {

// Sixteen bytes of 24-bit samples, and the same bytes shuffled so that
// the first four samples sit in the top three bytes of 32-bit lanes, over
// a copy of their low byte. A lane then orders as its sample does (the
// byte below only breaks ties), so the extremes of the lanes shifted down
// by 8 are the samples' extremes: one shuffle per four samples replaces
// their unpacking.
__extension__ typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
__extension__ typedef std::int32_t Lanes4 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes4 topAlignedFour(const std::uint8_t* bytes) {
    Bytes16 loaded;
    std::memcpy(&loaded, bytes, sizeof loaded);
    // Each lane's bytes in the order of this machine's words.
    Bytes16 shuffled;
    if constexpr (std::endian::native == std::endian::little) {
        shuffled = __builtin_shufflevector(loaded, loaded, 0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11);
    } else {
        shuffled = __builtin_shufflevector(loaded, loaded, 2, 1, 0, 0, 5, 4, 3, 3, 8, 7, 6, 6, 11, 10, 9, 9);
    }
    Lanes4 lanes;
    std::memcpy(&lanes, &shuffled, sizeof lanes);
    return lanes;
}

// The same for eight samples from 32 bytes that start four bytes before
// them: each 16-byte half then holds four whole samples, so the shuffle
// stays within the halves, as AVX2's does.
__extension__ typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));
__extension__ typedef std::int32_t Lanes8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void topAlignedEight(const std::uint8_t* bytes, Lanes8& lanes) {
    Bytes32 loaded;
    std::memcpy(&loaded, bytes - 4, sizeof loaded);
    Bytes32 shuffled;
    if constexpr (std::endian::native == std::endian::little) {
        shuffled = __builtin_shufflevector(loaded, loaded, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12, 13, 13, 14, 15,
                                           16, 16, 17, 18, 19, 19, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27);
    } else {
        shuffled = __builtin_shufflevector(loaded, loaded, 6, 5, 4, 4, 9, 8, 7, 7, 12, 11, 10, 10, 15, 14, 13, 13,
                                           18, 17, 16, 16, 21, 20, 19, 19, 24, 23, 22, 22, 27, 26, 25, 25);
    }
    std::memcpy(&lanes, &shuffled, sizeof lanes);
}

// The highest level of 24-bit samples from their largest and smallest
// values, sixteen samples a step in two pairs of extremes; the samples
// left over are returned for the caller to finish (all of them below six
// samples). Every load stays inside the samples, so any run of them may be
// scanned: the first reads 16 bytes from the start, the others 32 bytes
// from four bytes before their first sample to four past their last, and
// a step is taken only while that end is within the samples.
[[gnu::always_inline]] inline std::uint32_t highest24(const std::uint8_t* data, std::size_t samples,
                                                      std::size_t& done) {
    done = 0;
    if (3 * samples < 16) return 0;
    const Lanes4 first = topAlignedFour(data);
    Lanes8 high{}, low{}, highB{}, lowB{};
    std::size_t i = 4;
    for (; 3 * i + 52 <= 3 * samples; i += 16) {
        Lanes8 a, b;
        topAlignedEight(data + 3 * i, a);
        topAlignedEight(data + 3 * i + 24, b);
        high = a > high ? a : high;
        low = a < low ? a : low;
        highB = b > highB ? b : highB;
        lowB = b < lowB ? b : lowB;
    }
    for (; 3 * i + 28 <= 3 * samples; i += 8) {
        Lanes8 a;
        topAlignedEight(data + 3 * i, a);
        high = a > high ? a : high;
        low = a < low ? a : low;
    }
    high = highB > high ? highB : high;
    low = lowB < low ? lowB : low;
    // The first four in the low lanes, over lanes of 0, which change no
    // extreme as both start at 0.
    const Lanes8 firstLanes = __builtin_shufflevector(first, Lanes4{}, 0, 1, 2, 3, 4, 4, 4, 4);
    high = firstLanes > high ? firstLanes : high;
    low = firstLanes < low ? firstLanes : low;
    // A lane shifted down is its sample; the least is at least -2^23, so
    // its negation fits. The lanes' levels then halve down to one in the
    // vector unit: a block's scan ends in a few steps, not a walk of lanes.
    const Lanes8 fromHigh = high >> 8;
    const Lanes8 fromLow = -(low >> 8);
    const Lanes8 levels = fromHigh > fromLow ? fromHigh : fromLow;
    const Lanes4 lowHalf = __builtin_shufflevector(levels, levels, 0, 1, 2, 3);
    const Lanes4 highHalf = __builtin_shufflevector(levels, levels, 4, 5, 6, 7);
    Lanes4 four = lowHalf > highHalf ? lowHalf : highHalf;
    const Lanes4 pairs = __builtin_shufflevector(four, four, 2, 3, 0, 1);
    four = four > pairs ? four : pairs;
    const std::int32_t highest = std::max(four[0], four[1]);
    done = i;
    return static_cast<std::uint32_t>(highest);
}

// Whether a byte shuffle is one instruction on the path that runs (the
// 24-bit scan's, and the 24-bit gains'): AVX2 has one, and so has a
// portable build for SSSE3 or ARM; plain x86-64 spells it out byte by
// byte, slower than unpacking.
inline bool byteShuffleRuns(KernelPath path) {
#if defined(__SSSE3__) || defined(__ARM_NEON) || defined(__aarch64__)
    (void)path;
    return true;
#else
    return path == KernelPath::Avx2 && kernelPathRuns(KernelPath::Avx2);
#endif
}

// The highest of start and the levels of the whole groups of four from
// sample i on, for a codec that packs them; i ends past the last group.
// Levels stay below 2^31, so the comparisons stay in 32-bit lanes.
template <class Codec>
[[gnu::always_inline]] inline std::int32_t highestOfFours(const std::uint8_t* data, std::size_t samples,
                                                          std::size_t& i, std::int32_t start) {
    std::int32_t highest = start;
    for (; i + 4 <= samples; i += 4) {
        std::int32_t values[4];
        Codec::loadFour(data + Codec::size * i, values);
        for (const std::int32_t value : values) {
            const std::int32_t level = value < 0 ? -value : value;
            highest = level > highest ? level : highest;
        }
    }
    return highest;
}

// The highest key of samples, four at a time where the codec packs them,
// or eight to a shuffle where shuffles (byteShuffleRuns of the path, taken
// once per call of a kernel) says that is faster. Any run of samples may be
// scanned, a block or a part of one: no load reaches past its ends.
template <class Codec>
[[gnu::always_inline]] inline std::uint64_t highestKeyOf(const std::uint8_t* data, std::size_t samples,
                                                        bool shuffles) {
    std::uint64_t highest = 0;
    std::size_t i = 0;
    if constexpr (std::is_same_v<Codec, codec::Int<3>>) {
        if (shuffles) highest = highest24(data, samples, i);
    }
    if constexpr (codec::hasGroupsOfFour<Codec>()) {
        const auto fromShuffle = static_cast<std::int32_t>(highest);
        highest = static_cast<std::uint64_t>(highestOfFours<Codec>(data, samples, i, fromShuffle));
    }
    if constexpr (Codec::isFloat && Codec::size == 4) {
        // A float magnitude has its top bit clear, so signed 32-bit lanes
        // compare it, and they have the vector comparison that unsigned
        // ones lack.
        std::int32_t floatHighest = 0;
        for (; i < samples; ++i) {
            auto magnitude = static_cast<std::int32_t>(Codec::bitsOf(data + Codec::size * i) & Codec::magnitudeMask);
            magnitude = magnitude < static_cast<std::int32_t>(Codec::exponentMask) ? magnitude : 0;
            floatHighest = magnitude > floatHighest ? magnitude : floatHighest;
        }
        return static_cast<std::uint64_t>(floatHighest);
    }
    // Keys of up to 32 bits are compared in 32-bit lanes, which have a
    // vector maximum where 64-bit ones do not.
    using Key = std::conditional_t<(Codec::keyBits <= 32), std::uint32_t, std::uint64_t>;
    Key narrowHighest = static_cast<Key>(highest);
    for (; i < samples; ++i) {
        const auto key = static_cast<Key>(Codec::key(data + Codec::size * i));
        narrowHighest = key > narrowHighest ? key : narrowHighest;
    }
    return narrowHighest;
}

}  // namespace tambrelo
