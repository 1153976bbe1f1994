#pragma once

#include <cstdint>

namespace tambrelo {

// A plain value: the sample layout of the audio, read from the format chunk
// and handed to the passes and the header writer.
enum class SampleEncoding : std::uint8_t { Pcm, Float };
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
    constexpr bool isStereo16Pcm() const { return encoding == SampleEncoding::Pcm && bits == 16 && channels == 2; }
    bool operator==(const SampleFormat&) const = default;
};

}  // namespace tambrelo
