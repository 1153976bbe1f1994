#include "level/kernels/SampleKernels.h"

// The channel exchange: the left/right pairs of a frame, by the channel mask.

#include <array>
#include <cstddef>
#include <cstring>

#include "level/kernels/Dispatch.h"
#include "level/kernels/HighestKey.h"
#include "level/kernels/Stereo16Kernels.h"

namespace tambrelo {
namespace {

using codec::FixedChannels;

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
    // Channels are stored in the order of their mask bits. Without a mask
    // they are read in the order of the default mask the output's header
    // will name, so that every pair it names is exchanged and a second swap
    // gives the input back; a count with no default mask takes the first
    // positions of that order, and its output names none.
    std::uint32_t mask = format.channelMask;
    if (mask == 0) mask = defaultChannelMask(format.channels);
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
    [[gnu::always_inline]] static KernelCount run(Channels channels, std::uint8_t* data, std::size_t frames,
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

}  // namespace

bool hasChannelPairs(const SampleFormat& format) { return channelPairsOf(format).count != 0; }

void swapChannelPairs(std::span<std::uint8_t> frames, const SampleFormat& format, KernelPath path) {
    if (runsSixteenBitKernels(format) && format.channels == 2) {
        return swapFrames(frames.first(frames.size() & ~std::size_t{3}), path);
    }
    const ChannelPairs pairs = channelPairsOf(format);
    if (pairs.count == 0) return;
    dispatchFormat<SwapKernel>(format, path, KernelCount{0}, frames.data(), wholeFrames(frames.size(), format), &pairs);
}

}  // namespace tambrelo
