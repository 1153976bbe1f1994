#pragma once

// Test signals for the loudness meter, as full-scale values (frame after
// frame, channel after channel) and as the bytes of a sample format.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "support/SampleBytes.h"
#include "wav/SampleFormat.h"

namespace tambrelo::test {

inline SampleFormat loudnessFormat(SampleEncoding encoding, std::uint16_t bits, std::uint16_t channels,
                                   std::uint32_t rate, std::uint32_t mask = 0) {
    SampleFormat format;
    format.encoding = encoding;
    format.bits = bits;
    format.validBits = bits;
    format.channels = channels;
    format.rate = rate;
    format.channelMask = mask;
    format.formatTag = encoding == SampleEncoding::Float ? 3 : 1;
    return format;
}

// Sections of a sine in every channel: each at its own level (dBFS peak).
struct ToneSection {
    double dbfs;
    double seconds;
};
inline std::vector<double> toneSections(const std::vector<ToneSection>& sections, unsigned channels,
                                        std::uint32_t rate, double frequency = 1000.0) {
    std::vector<double> values;
    std::uint64_t frame = 0;
    for (const ToneSection& section : sections) {
        const double amplitude = std::pow(10.0, section.dbfs / 20.0);
        const auto frames = static_cast<std::uint64_t>(std::llround(section.seconds * rate));
        for (std::uint64_t i = 0; i < frames; ++i, ++frame) {
            const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate);
            for (unsigned c = 0; c < channels; ++c) values.push_back(value);
        }
    }
    return values;
}

// Music-like: three tones per channel that change note every half second,
// a swelling envelope, noise, and a level that steps every 2.5 s, so that
// the momentary, short-term and range figures all have something to find.
inline std::vector<double> musicLike(unsigned channels, std::uint32_t rate, double seconds, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    auto random = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0;
    };
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    const std::uint64_t noteFrames = rate / 2;
    const std::uint64_t sectionFrames = rate * 5 / 2;
    std::vector<double> frequency(3 * channels);
    std::vector<double> phase(3 * channels, 0.0);
    std::vector<double> values;
    values.reserve(frames * channels);
    double gain = 0.3;
    for (std::uint64_t n = 0; n < frames; ++n) {
        if (n % noteFrames == 0) {
            for (auto& f : frequency) f = 110.0 * std::pow(2.0, std::floor(random() * 48.0) / 12.0);
        }
        if (n % sectionFrames == 0) gain = std::pow(10.0, (-4.0 - 14.0 * random()) / 20.0);
        const double envelope = 0.7 + 0.3 * std::sin(2.0 * std::numbers::pi * 0.4 * static_cast<double>(n) / rate);
        for (unsigned c = 0; c < channels; ++c) {
            double value = 0.0;
            for (unsigned t = 0; t < 3; ++t) {
                double& p = phase[3 * c + t];
                p += 2.0 * std::numbers::pi * frequency[3 * c + t] / rate;
                value += (0.5 - 0.15 * t) * std::sin(p);
            }
            values.push_back(gain * (envelope * value + 0.1 * (random() - 0.5)));
        }
    }
    return values;
}

// The values as the format stores them: integers rounded (and clamped) to
// the container's scale, floats as they are.
inline Bytes encoded(const std::vector<double>& values, const SampleFormat& format) {
    if (format.isFloat()) return floatSamples(values, format.bits);
    const double scale = format.fullScale();
    std::vector<std::int64_t> ints;
    ints.reserve(values.size());
    for (const double value : values) {
        const auto rounded = static_cast<std::int64_t>(std::llround(value * scale));
        ints.push_back(std::clamp<std::int64_t>(rounded, -static_cast<std::int64_t>(scale), static_cast<std::int64_t>(scale) - 1));
    }
    return intSamples(ints, format.bits);
}

}  // namespace tambrelo::test
