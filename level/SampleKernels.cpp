#include "level/SampleKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

namespace tambrelo {
namespace {

// ---- Sample codecs: one per encoding, the only code that knows its bytes ----
//
// Each gives load/store of one sample and its key: the level as an
// unsigned integer that orders like the level (the magnitude for integer
// PCM, the bits of the absolute value for float, 0 for NaN and infinity).

template <class Word>
constexpr Word byteSwapped(Word word) {
    Word swapped = 0;
    for (std::size_t i = 0; i < sizeof word; ++i) swapped = static_cast<Word>((swapped << 8) | ((word >> (8 * i)) & 0xFFU));
    return swapped;
}

template <class Word>
inline Word loadLe(const std::uint8_t* bytes) {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = byteSwapped(word);
    return word;
}

template <class Word>
inline void storeLe(std::uint8_t* bytes, Word word) {
    if constexpr (std::endian::native == std::endian::big) word = byteSwapped(word);
    std::memcpy(bytes, &word, sizeof word);
}

// Signed integer PCM of 16, 24 or 32 bits.
template <unsigned Bytes>
struct IntCodec {
    static constexpr bool isFloat = false;
    static constexpr std::size_t size = Bytes;
    static constexpr unsigned keyBits = 8 * Bytes;
    static constexpr std::int64_t lowest = -(std::int64_t{1} << (8 * Bytes - 1));
    static constexpr std::int64_t highest = (std::int64_t{1} << (8 * Bytes - 1)) - 1;

    static std::int32_t load(const std::uint8_t* bytes) {
        if constexpr (Bytes == 2) return static_cast<std::int16_t>(loadLe<std::uint16_t>(bytes));
        if constexpr (Bytes == 4) return static_cast<std::int32_t>(loadLe<std::uint32_t>(bytes));
        if constexpr (Bytes == 3) {
            // Three byte loads, then the sign bit moved to the top and back.
            const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) |
                                       (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                       (static_cast<std::uint32_t>(bytes[2]) << 16);
            return static_cast<std::int32_t>(word << 8) >> 8;
        }
    }
    static void store(std::uint8_t* bytes, std::int32_t value) {
        if constexpr (Bytes == 2) storeLe(bytes, static_cast<std::uint16_t>(value));
        if constexpr (Bytes == 4) storeLe(bytes, static_cast<std::uint32_t>(value));
        if constexpr (Bytes == 3) {
            const auto word = static_cast<std::uint32_t>(value);
            bytes[0] = static_cast<std::uint8_t>(word);
            bytes[1] = static_cast<std::uint8_t>(word >> 8);
            bytes[2] = static_cast<std::uint8_t>(word >> 16);
        }
    }
    static std::uint64_t key(const std::uint8_t* bytes) {
        const std::int64_t value = load(bytes);
        return static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
};

// Unsigned 8-bit PCM: silence is 128.
struct Uint8Codec {
    static constexpr bool isFloat = false;
    static constexpr std::size_t size = 1;
    static constexpr unsigned keyBits = 8;
    static constexpr std::int64_t lowest = -128;
    static constexpr std::int64_t highest = 127;

    static std::int32_t load(const std::uint8_t* bytes) { return static_cast<std::int32_t>(bytes[0]) - 128; }
    static void store(std::uint8_t* bytes, std::int32_t value) { bytes[0] = static_cast<std::uint8_t>(value + 128); }
    static std::uint64_t key(const std::uint8_t* bytes) {
        const std::int32_t value = load(bytes);
        return static_cast<std::uint64_t>(value < 0 ? -value : value);
    }
};

// IEEE float of 32 or 64 bits.
template <class Real>
struct FloatCodec {
    using Bits = std::conditional_t<sizeof(Real) == 4, std::uint32_t, std::uint64_t>;
    static constexpr bool isFloat = true;
    static constexpr std::size_t size = sizeof(Real);
    static constexpr unsigned keyBits = 8 * sizeof(Real);
    static constexpr Bits magnitudeMask = std::numeric_limits<Bits>::max() >> 1;
    static constexpr Bits exponentMask = static_cast<Bits>(sizeof(Real) == 4 ? 0x7F800000ULL : 0x7FF0000000000000ULL);

    static Bits bitsOf(const std::uint8_t* bytes) { return loadLe<Bits>(bytes); }
    static Real load(const std::uint8_t* bytes) { return std::bit_cast<Real>(bitsOf(bytes)); }
    static void store(std::uint8_t* bytes, Real value) { storeLe(bytes, std::bit_cast<Bits>(value)); }
    static bool finite(Bits bits) { return (bits & exponentMask) != exponentMask; }
    static std::uint64_t key(const std::uint8_t* bytes) {
        const Bits magnitude = bitsOf(bytes) & magnitudeMask;
        return finite(magnitude) ? magnitude : 0;
    }
    static double levelOfKey(std::uint64_t key) { return static_cast<double>(std::bit_cast<Real>(static_cast<Bits>(key))); }
};

// ---- Channel classes: the frame's sample count, known to the compiler where it can be ----

template <unsigned N>
struct FixedChannels {
    constexpr unsigned count() const { return N; }
};
struct ManyChannels {
    unsigned channels;
    unsigned count() const { return channels; }
};

// The one dispatch point: calls body with the codec and the channel class
// of the format. Unsupported formats reach no kernel.
template <class Body>
void dispatchFormat(const SampleFormat& format, Body&& body) {
    auto withChannels = [&](auto codec) {
        switch (format.channels) {
            case 1: return body(codec, FixedChannels<1>{});
            case 2: return body(codec, FixedChannels<2>{});
            default: return body(codec, ManyChannels{format.channels});
        }
    };
    if (format.encoding == SampleEncoding::Float) {
        if (format.bits == 32) return withChannels(FloatCodec<float>{});
        if (format.bits == 64) return withChannels(FloatCodec<double>{});
        return;
    }
    switch (format.bits) {
        case 8: return withChannels(Uint8Codec{});
        case 16: return withChannels(IntCodec<2>{});
        case 24: return withChannels(IntCodec<3>{});
        case 32: return withChannels(IntCodec<4>{});
        default: return;
    }
}

std::size_t wholeFrames(std::size_t bytes, const SampleFormat& format) {
    const std::size_t block = format.blockAlign();
    return block == 0 ? 0 : bytes / block;
}

// ---- Gain ----

// For integer data a gain of 2^bits or more clips every non-zero sample as
// any larger one does, so such a gain, an infinite one included, is taken
// as 2^bits: 0 times it then stays 0 rather than becoming NaN. A NaN gain
// makes every product NaN, which counts as 0, as a gain of 0 gives.
template <class Codec>
double usableFloatGain(float gain) {
    if (gain != gain) return 0.0;
    if constexpr (Codec::isFloat) {
        return static_cast<double>(gain);
    } else {
        const double limit = std::ldexp(1.0, static_cast<int>(8 * Codec::size));
        return std::clamp(static_cast<double>(gain), -limit, limit);
    }
}

template <class Codec, class Channels>
void floatGainBody(std::uint8_t* data, std::size_t frames, Channels channels, double gain) {
    const std::size_t samples = frames * channels.count();
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint8_t* sample = data + Codec::size * i;
        if constexpr (Codec::isFloat) {
            using Real = decltype(Codec::load(sample));
            const auto bits = Codec::bitsOf(sample);
            const double product = static_cast<double>(Codec::load(sample)) * gain;
            // 0 times an infinite gain is NaN: silence stays silence.
            const bool keep = Codec::finite(bits) && product == product;
            Codec::store(sample, keep ? static_cast<Real>(product) : Real{0});
        } else {
            // Clamping before the truncation gives what clamping after it
            // gives, as the bounds are integers, and keeps the conversion
            // within 32 bits.
            double product = static_cast<double>(Codec::load(sample)) * gain;
            product = product < static_cast<double>(Codec::highest) ? product : static_cast<double>(Codec::highest);
            product = product > static_cast<double>(Codec::lowest) ? product : static_cast<double>(Codec::lowest);
            Codec::store(sample, static_cast<std::int32_t>(product));
        }
    }
}

__extension__ typedef __int128 Int128;

template <class Codec, class Wide>
inline std::int32_t fixedStepOf(std::int32_t value, std::uint64_t gain) {
    Wide scaled = (static_cast<Wide>(value) * static_cast<Wide>(gain)) >> 12;
    scaled = scaled < static_cast<Wide>(Codec::highest) ? scaled : static_cast<Wide>(Codec::highest);
    scaled = scaled > static_cast<Wide>(Codec::lowest) ? scaled : static_cast<Wide>(Codec::lowest);
    return static_cast<std::int32_t>(scaled);
}

template <class Codec, class Wide, class Channels>
void fixedGainIntBody(std::uint8_t* data, std::size_t frames, Channels channels, std::uint64_t gain) {
    const std::size_t samples = frames * channels.count();
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint8_t* sample = data + Codec::size * i;
        Codec::store(sample, fixedStepOf<Codec, Wide>(Codec::load(sample), gain));
    }
}

// ---- Channel pairs ----

// The left/right speaker pairs, as mask bits: front, back, front-of-centre,
// side, top front, top back.
constexpr std::array<std::array<std::uint32_t, 2>, 6> speakerPairs = {{
    {0x1, 0x2}, {0x10, 0x20}, {0x40, 0x80}, {0x200, 0x400}, {0x1000, 0x4000}, {0x8000, 0x20000}}};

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
inline void swapBytes(std::uint8_t* a, std::uint8_t* b) {
    std::array<std::uint8_t, Size> held;
    std::memcpy(held.data(), a, Size);
    std::memcpy(a, b, Size);
    std::memcpy(b, held.data(), Size);
}

template <class Codec, class Channels>
void swapBody(std::uint8_t* data, std::size_t frames, Channels channels, const ChannelPairs& pairs) {
    const std::size_t frameBytes = Codec::size * channels.count();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::uint8_t* start = data + frameBytes * frame;
        for (std::size_t p = 0; p < pairs.count; ++p) {
            swapBytes<Codec::size>(start + Codec::size * pairs.pairs[p][0], start + Codec::size * pairs.pairs[p][1]);
        }
    }
}

// ---- Loud frames ----

// The loud test as one comparison of the key: an integer sample is loud
// when its magnitude exceeds keyAbove; a float one when it is finite and
// its absolute value exceeds levelAbove.
struct LoudTest {
    std::int64_t keyAbove = 0;
    double levelAbove = 0.0;
};

template <class Codec>
LoudTest loudTestFor(std::int32_t cutLevel, unsigned bits) {
    LoudTest test;
    if constexpr (Codec::isFloat) {
        test.levelAbove = static_cast<double>(cutLevel) / 32768.0;
    } else if (cutLevel < 0) {
        test.keyAbove = -1;
    } else if (bits >= 16) {
        test.keyAbove = static_cast<std::int64_t>(cutLevel) << (bits - 16);
    } else {
        // level x 2^(16-bits) > cutLevel exactly when level > cutLevel >> (16-bits).
        test.keyAbove = static_cast<std::int64_t>(cutLevel) >> (16 - bits);
    }
    return test;
}

template <class Codec>
inline bool isLoudSample(const std::uint8_t* sample, const LoudTest& test) {
    if constexpr (Codec::isFloat) {
        const auto bits = Codec::bitsOf(sample) & Codec::magnitudeMask;
        return Codec::finite(bits) && static_cast<double>(std::bit_cast<decltype(Codec::load(sample))>(bits)) >
                                          test.levelAbove;
    } else {
        return static_cast<std::int64_t>(Codec::key(sample)) > test.keyAbove;
    }
}

template <class Codec, class Channels>
inline bool isLoudFrame(const std::uint8_t* frame, Channels channels, const LoudTest& test) {
    bool loud = false;
    for (unsigned c = 0; c < channels.count(); ++c) loud |= isLoudSample<Codec>(frame + Codec::size * c, test);
    return loud;
}

// Frames are tested in blocks whose OR vectorizes; the search for the one
// loud frame runs only in the block that has one.
constexpr std::size_t scanBlock = 64;
constexpr std::size_t noFrame = static_cast<std::size_t>(-1);

template <class Codec, class Channels>
bool anyLoud(const std::uint8_t* data, std::size_t frames, Channels channels, const LoudTest& test) {
    const std::size_t frameBytes = Codec::size * channels.count();
    bool loud = false;
    for (std::size_t i = 0; i < frames; ++i) loud |= isLoudFrame<Codec>(data + frameBytes * i, channels, test);
    return loud;
}

template <class Codec, class Channels>
std::size_t earliestLoudBody(const std::uint8_t* data, std::size_t frames, Channels channels, const LoudTest& test) {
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

template <class Codec, class Channels>
std::size_t latestLoudBody(const std::uint8_t* data, std::size_t frames, Channels channels, const LoudTest& test) {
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

std::optional<std::uint32_t> asOffset(std::size_t frame, const SampleFormat& format) {
    if (frame == noFrame) return std::nullopt;
    return static_cast<std::uint32_t>(frame * format.blockAlign());
}

// ---- Levels ----

// A bounded heap holds the largest keys up to this many; beyond it the
// histogram select takes over. Both tables stay well within a mebibyte.
constexpr std::size_t heapLimit = 4096;
constexpr unsigned digitBits = 16;
std::array<std::uint64_t, heapLimit> heapTable;
std::array<std::uint32_t, std::size_t{1} << digitBits> digitCounts;

template <class Codec>
double levelOfKey(std::uint64_t key) {
    if constexpr (Codec::isFloat) {
        return Codec::levelOfKey(key);
    } else {
        return static_cast<double>(key);
    }
}

template <class Codec>
std::uint64_t highestKey(const std::uint8_t* data, std::size_t samples) {
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint64_t key = Codec::key(data + Codec::size * i);
        highest = key > highest ? key : highest;
    }
    return highest;
}

// The rank-th largest key (0 the largest), if more than rank keys are
// non-zero; 0 otherwise.
template <class Codec>
std::uint64_t keyOfRankByHeap(const std::uint8_t* data, std::size_t samples, std::size_t rank) {
    // A min-heap of the rank + 1 largest keys met so far.
    const std::size_t keep = rank + 1;
    std::size_t held = 0;
    const auto heap = heapTable.begin();
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint64_t key = Codec::key(data + Codec::size * i);
        if (key == 0) continue;
        if (held < keep) {
            heap[static_cast<std::ptrdiff_t>(held++)] = key;
            std::push_heap(heap, heap + static_cast<std::ptrdiff_t>(held), std::greater<>());
        } else if (key > heap[0]) {
            std::pop_heap(heap, heap + static_cast<std::ptrdiff_t>(held), std::greater<>());
            heap[static_cast<std::ptrdiff_t>(held - 1)] = key;
            std::push_heap(heap, heap + static_cast<std::ptrdiff_t>(held), std::greater<>());
        }
    }
    return held < keep ? 0 : heap[0];
}

// The same by digits of 16 bits from the top: each round counts the digit
// of the keys that share the digits chosen so far and picks the digit in
// which the rank falls, so a key of 32 bits takes two walks over the part
// and one of 64 bits four.
template <class Codec>
std::uint64_t keyOfRankByDigits(const std::uint8_t* data, std::size_t samples, std::size_t rank) {
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < samples; ++i) nonZero += Codec::key(data + Codec::size * i) != 0 ? 1U : 0U;
    if (nonZero <= rank) return 0;
    constexpr unsigned topShift = ((Codec::keyBits - 1) / digitBits) * digitBits;
    std::uint64_t prefix = 0;
    for (int shift = static_cast<int>(topShift); shift >= 0; shift -= static_cast<int>(digitBits)) {
        const auto low = static_cast<unsigned>(shift);
        const unsigned high = low + digitBits;
        digitCounts.fill(0);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint64_t key = Codec::key(data + Codec::size * i);
            if (high < 64 && (key >> high) != prefix) continue;
            ++digitCounts[static_cast<std::size_t>((key >> low) & 0xFFFFU)];
        }
        std::size_t accumulated = 0;
        std::size_t digit = digitCounts.size();
        while (digit-- > 0) {
            accumulated += digitCounts[digit];
            if (accumulated > rank) {
                rank -= accumulated - digitCounts[digit];
                break;
            }
        }
        prefix = (prefix << digitBits) | digit;
    }
    return prefix;
}

template <class Codec, class Channels>
FormatLevels measureBody(const std::uint8_t* data, std::size_t frames, Channels channels, std::uint32_t maxClips,
                         const SampleFormat& format) {
    const std::size_t samples = frames * channels.count();
    const std::uint64_t top = highestKey<Codec>(data, samples);
    std::uint64_t selected = top;
    if (maxClips > 0 && top > 0) {
        selected = maxClips < heapLimit ? keyOfRankByHeap<Codec>(data, samples, maxClips)
                                        : keyOfRankByDigits<Codec>(data, samples, maxClips);
    }
    const double fullScale = format.fullScale();
    FormatLevels levels;
    levels.peak = top == 0 ? fullScale : levelOfKey<Codec>(top);
    levels.peak16 = levels.peak * format.toLevel16Factor();
    if constexpr (Codec::isFloat) {
        levels.reference = selected == 0 ? 1.0 / 32768.0 : std::min(levelOfKey<Codec>(selected), fullScale);
    } else {
        levels.reference = selected == 0 ? 1.0 : std::min(levelOfKey<Codec>(selected) + 1.0, fullScale);
    }
    return levels;
}

}  // namespace

void applyFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, float gain, KernelPath path) {
    if (format.encoding == SampleEncoding::Pcm && format.bits == 16) {
        // Samples are treated one by one, so pairs of any channel count run
        // on the stereo kernel; an odd last sample on its own.
        const std::size_t bytes = wholeFrames(frames.size(), format) * format.blockAlign();
        floatGainFrames(frames.first(bytes & ~std::size_t{3}), gain, false, path);
        if ((bytes & 3) != 0) {
            floatGainBody<IntCodec<2>>(frames.data() + (bytes & ~std::size_t{3}), 1, FixedChannels<1>{},
                                       usableFloatGain<IntCodec<2>>(gain));
        }
        return;
    }
    const std::size_t count = wholeFrames(frames.size(), format);
    dispatchFormat(format, [&](auto codec, auto channels) {
        using Codec = decltype(codec);
        floatGainBody<Codec>(frames.data(), count, channels, usableFloatGain<Codec>(gain));
    });
}

void applyFixedGain(std::span<std::uint8_t> frames, const SampleFormat& format, std::uint64_t gain, KernelPath path) {
    if (format.encoding == SampleEncoding::Pcm && format.bits == 16) {
        // From 2^27 on every non-zero 16-bit sample saturates.
        const auto narrow = static_cast<std::uint32_t>(std::min<std::uint64_t>(gain, std::uint64_t{1} << 27));
        const std::size_t bytes = wholeFrames(frames.size(), format) * format.blockAlign();
        fixedGainFrames(frames.first(bytes & ~std::size_t{3}), narrow, false, path);
        if ((bytes & 3) != 0) {
            fixedGainIntBody<IntCodec<2>, std::int64_t>(frames.data() + (bytes & ~std::size_t{3}), 1,
                                                        FixedChannels<1>{}, narrow);
        }
        return;
    }
    const std::size_t count = wholeFrames(frames.size(), format);
    dispatchFormat(format, [&](auto codec, auto channels) {
        using Codec = decltype(codec);
        if constexpr (Codec::isFloat) {
            floatGainBody<Codec>(frames.data(), count, channels, static_cast<double>(gain) / 4096.0);
        } else {
            // |sample| <= 2^(bits-1): the product fits 64 bits while the
            // gain stays below 2^(64-bits).
            const bool fits = gain < (std::uint64_t{1} << (64 - 8 * Codec::size));
            if (fits) {
                fixedGainIntBody<Codec, std::int64_t>(frames.data(), count, channels, gain);
            } else {
                fixedGainIntBody<Codec, Int128>(frames.data(), count, channels, gain);
            }
        }
    });
}

bool hasChannelPairs(const SampleFormat& format) { return channelPairsOf(format).count != 0; }

void swapChannelPairs(std::span<std::uint8_t> frames, const SampleFormat& format, KernelPath path) {
    if (format.isStereo16Pcm()) return swapFrames(frames.first(frames.size() & ~std::size_t{3}), path);
    const ChannelPairs pairs = channelPairsOf(format);
    if (pairs.count == 0) return;
    const std::size_t count = wholeFrames(frames.size(), format);
    dispatchFormat(format, [&](auto codec, auto channels) {
        swapBody<decltype(codec)>(frames.data(), count, channels, pairs);
    });
}

std::optional<std::uint32_t> earliestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                               std::int32_t cutLevel, KernelPath path) {
    if (format.isStereo16Pcm()) return earliestLoudFrame(frames.first(frames.size() & ~std::size_t{3}), cutLevel, path);
    const std::size_t count = wholeFrames(frames.size(), format);
    std::size_t found = noFrame;
    dispatchFormat(format, [&](auto codec, auto channels) {
        using Codec = decltype(codec);
        found = earliestLoudBody<Codec>(frames.data(), count, channels, loudTestFor<Codec>(cutLevel, format.bits));
    });
    return asOffset(found, format);
}

std::optional<std::uint32_t> latestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                             std::int32_t cutLevel, KernelPath path) {
    if (format.isStereo16Pcm()) return latestLoudFrame(frames.first(frames.size() & ~std::size_t{3}), cutLevel, path);
    const std::size_t count = wholeFrames(frames.size(), format);
    std::size_t found = noFrame;
    dispatchFormat(format, [&](auto codec, auto channels) {
        using Codec = decltype(codec);
        found = latestLoudBody<Codec>(frames.data(), count, channels, loudTestFor<Codec>(cutLevel, format.bits));
    });
    return asOffset(found, format);
}

FormatLevels measureFormatLevels(std::span<const std::uint8_t> part, const SampleFormat& format,
                                 std::uint32_t maxClips) {
    const std::size_t count = wholeFrames(part.size(), format);
    FormatLevels levels;
    dispatchFormat(format, [&](auto codec, auto channels) {
        levels = measureBody<decltype(codec)>(part.data(), count, channels, maxClips, format);
    });
    return levels;
}

}  // namespace tambrelo
