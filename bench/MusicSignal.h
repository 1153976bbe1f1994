#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tambrelo::bench {

// A deterministic music-like 48 kHz stereo signal for timing runs: three
// tones that change note every half second under a swelling envelope, plus
// broadband noise, peaking near -3 dBFS; the first and the last two seconds
// are near-silence (|sample| < 50), as a recording with quiet ends has.
// Real material matters here: the histogram's speed depends on how the
// levels spread, and the trimming on where the quiet frames are.
class MusicSignal {
public:
    static constexpr std::uint32_t sampleRate = 48000;
    static constexpr std::uint64_t quietFrames = 2 * sampleRate;
    // -3 dBFS is 23197; the tones and the noise together stay just under it.
    static constexpr double toneAmplitude = 21400.0;
    static constexpr std::int32_t noiseAmplitude = 1700;
    static constexpr std::int32_t quietAmplitude = 49;

    explicit MusicSignal(std::uint64_t totalFrames) : totalFrames_(totalFrames) {
        for (std::size_t i = 0; i < sine_.size(); ++i) {
            sine_[i] = std::sin(2.0 * 3.14159265358979323846 * static_cast<double>(i) / static_cast<double>(sine_.size()));
        }
        pickNotes();
    }

    // Fills whole frames (4 bytes each) with the next frames of the signal.
    void fill(std::span<std::uint8_t> bytes) {
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            std::int32_t left = 0;
            std::int32_t right = 0;
            nextFrame(left, right);
            store(bytes.data() + offset, left);
            store(bytes.data() + offset + 2, right);
        }
    }

    std::uint64_t totalFrames() const { return totalFrames_; }

private:
    static constexpr std::uint32_t noteFrames = sampleRate / 2;
    static constexpr int tableBits = 12;

    static void store(std::uint8_t* bytes, std::int32_t value) {
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        bytes[0] = static_cast<std::uint8_t>(bits & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(bits >> 8);
    }

    std::uint64_t random() {
        // xorshift64*: fast, and the same stream on every machine.
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }

    std::int32_t uniform(std::int32_t amplitude) {
        const auto span = static_cast<std::uint64_t>(2 * amplitude + 1);
        return static_cast<std::int32_t>((random() >> 11) % span) - amplitude;
    }

    double sine(std::uint32_t phase) const { return sine_[phase >> (32 - tableBits)]; }

    void pickNotes() {
        // A pentatonic scale over three octaves from 110 Hz.
        static constexpr std::array<int, 5> scale{0, 2, 4, 7, 9};
        for (std::size_t tone = 0; tone < step_.size(); ++tone) {
            const auto degree = static_cast<int>(random() % 15);
            const int semitones = 12 * (degree / 5) + scale[static_cast<std::size_t>(degree % 5)] + 12 * static_cast<int>(tone);
            const double frequency = 110.0 * std::pow(2.0, semitones / 12.0);
            step_[tone] = static_cast<std::uint32_t>(frequency / sampleRate * 4294967296.0);
        }
    }

    void nextFrame(std::int32_t& left, std::int32_t& right) {
        const std::uint64_t frame = frame_++;
        if (frame < quietFrames || frame + quietFrames >= totalFrames_) {
            left = uniform(quietAmplitude);
            right = uniform(quietAmplitude);
            return;
        }
        if (++noteClock_ == noteFrames) {
            noteClock_ = 0;
            pickNotes();
        }
        for (std::size_t tone = 0; tone < phase_.size(); ++tone) phase_[tone] += step_[tone];
        swell_ += 40000;  // a swell of about 2.4 s
        // The envelope runs from 0.4 to 1.0, so the level spreads over the
        // whole range rather than sitting at one loudness.
        const double envelope = 0.7 + 0.3 * sine(swell_);
        const double leftTones = 0.5 * sine(phase_[0]) + 0.3 * sine(phase_[1]) + 0.2 * sine(phase_[2]);
        const double rightTones =
            0.3 * sine(phase_[0] + 0x40000000U) + 0.5 * sine(phase_[1]) + 0.2 * sine(phase_[2] + 0x20000000U);
        left = static_cast<std::int32_t>(toneAmplitude * envelope * leftTones) + uniform(noiseAmplitude);
        right = static_cast<std::int32_t>(toneAmplitude * envelope * rightTones) + uniform(noiseAmplitude);
    }

    std::uint64_t totalFrames_;
    std::uint64_t frame_ = 0;
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    std::array<double, std::size_t{1} << tableBits> sine_{};
    std::array<std::uint32_t, 3> phase_{};
    std::array<std::uint32_t, 3> step_{};
    std::uint32_t swell_ = 0;
    std::uint32_t noteClock_ = 0;
};

}  // namespace tambrelo::bench
