#pragma once

#include <cstdint>

namespace tambrelo {

// How the samples of the audio are stored: a plain value that wav/ reads
// from the header and hands to the passes and their kernels.
enum class SampleEncoding : std::uint8_t { Pcm, Float };

// Full scale in 16-bit units, the units of every option and figure: the
// level of -32768.
inline constexpr std::uint32_t fullScale16 = 32768;

struct SampleFormat {
    SampleEncoding encoding = SampleEncoding::Pcm;
    std::uint16_t bits = 16;          // container bits: 8, 16, 24, 32 (Pcm) or 32, 64 (Float)
    std::uint16_t channels = 2;       // 1..32
    std::uint32_t rate = 44100;
    std::uint16_t validBits = 16;     // <= bits; only meaningful from an extensible header
    std::uint32_t channelMask = 0;    // 0: none given
    std::uint16_t formatTag = 1;      // 1, 3 or 0xFFFE as read
    constexpr std::uint32_t bytesPerSample() const { return bits / 8U; }
    constexpr std::uint32_t blockAlign() const { return bytesPerSample() * channels; }
    // 16-bit integer PCM in any channel count: its samples are the 16-bit
    // units themselves, which the integer gain rule and its 32678 target
    // rest on.
    constexpr bool isPcm16() const { return encoding == SampleEncoding::Pcm && bits == 16; }
    constexpr bool isStereo16Pcm() const { return isPcm16() && channels == 2; }
    bool operator==(const SampleFormat&) const = default;

    constexpr bool isFloat() const { return encoding == SampleEncoding::Float; }
    // Full scale in the format's own units: 2^(bits-1) for integer PCM
    // (128 for 8-bit), 1.0 for float.
    constexpr double fullScale() const {
        return isFloat() ? 1.0 : static_cast<double>(std::uint64_t{1} << (bits - 1U));
    }
    // The factor that turns a level in the format's own units into the
    // 16-bit units every option and figure uses: 2^(16-bits) for integer
    // PCM, 32768 for float. A power of two, so the product is exact.
    constexpr double toLevel16Factor() const {
        if (isFloat()) return 32768.0;
        return bits >= 16 ? 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 16U))
                          : static_cast<double>(std::uint64_t{1} << (16U - bits));
    }
};

// The speaker positions of a header that names none, as the output's
// extensible form declares them and the channels are read: 1: 0x4,
// 2: 0x3, 4: 0x33, 6: 0x3F, 8: 0x63F; 0 (none) for other counts.
constexpr std::uint32_t defaultChannelMask(std::uint16_t channels) {
    switch (channels) {
        case 1: return 0x4;
        case 2: return 0x3;
        case 4: return 0x33;
        case 6: return 0x3F;
        case 8: return 0x63F;
        default: return 0;
    }
}

}  // namespace tambrelo
