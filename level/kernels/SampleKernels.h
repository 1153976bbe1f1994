#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "level/kernels/KernelPath.h"
#include "level/kernels/Level16Kernels.h"
#include "level/kernels/Stereo16Kernels.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// Kernels over a part of whole frames in any supported sample format
// (blockAlign bytes each, the channels' samples in order; a trailing
// partial frame is left alone), changed in place. 16-bit PCM runs on the
// 16-bit kernels (the gain and swap of stereo in one walk); every other
// format on one template per encoding; each entry chooses at the one
// dispatch point, so a pass calls them whatever the format. Levels given and returned in
// "16-bit units" are a sample's level scaled to 16 bits, exactly: an
// integer sample's value x 2^(16-bits) (8-bit: (value - 128) x 256), a
// float one's value x 32768; a NaN or infinite sample has no level.

// Every sample times gain. Integer data: the product in double, truncated
// toward zero and clamped to the container's range. Float data: the
// product in double rounded to the file's float type, not clamped. A NaN
// or infinite input sample becomes 0. With swap set the channel pairs are
// then exchanged, as swapChannelPairs does.
// A tally counts the clamped samples in the same walk on 16-bit PCM: per
// channel for stereo; for any other channel count clamped[0] takes the
// first and clamped[1] the second sample of each pair of the span (a mono
// caller adds them up). Every other format leaves it alone.
void applyFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, float gain,
                    KernelPath path = fastestKernelPath(), bool swap = false, const ClampTally* tally = nullptr);

// Float data only (nothing else is changed): every sample times a gain in
// double, the product rounded to the file's float type, a NaN or infinite
// sample becoming 0; for a gain below the float range, which a reference
// past it needs. Swapped as above.
void applyWideFloatGain(std::span<std::uint8_t> frames, const SampleFormat& format, double gain,
                        KernelPath path = fastestKernelPath(), bool swap = false);

// Every sample times gain / 4096. Integer data: the exact product (128 bits
// where 64 could overflow), shifted right by 12 bits (toward minus
// infinity) and clamped to the container's range. Float data: the product
// in double rounded to the file's float type, not clamped; a NaN or
// infinite input sample becomes 0. Swapped as above.
void applyFixedGain(std::span<std::uint8_t> frames, const SampleFormat& format, std::uint64_t gain,
                    KernelPath path = fastestKernelPath(), bool swap = false, const ClampTally* tally = nullptr);

// Whether swapChannelPairs changes anything: false for mono.
bool hasChannelPairs(const SampleFormat& format);

// Exchanges the channels of every left/right pair: the two of a stereo
// file; in more channels every pair the channel mask names (front, back,
// side, front-of-centre, top front, top back); for a mask of 0 the
// default mask of that count (defaultChannelMask), else the first positions
// of the WAV order. Mono is left as it is.
void swapChannelPairs(std::span<std::uint8_t> frames, const SampleFormat& format,
                      KernelPath path = fastestKernelPath());

// The byte offset of the earliest (latest) loud frame of the bytes as they
// are, if there is one: a frame with a sample whose level in 16-bit units
// exceeds cutLevel. A NaN or infinite sample is never loud; a negative
// cutLevel makes every other sample loud. For the output's level, call it
// on the part after the gain is applied.
std::optional<std::uint32_t> earliestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                               std::int32_t cutLevel, KernelPath path = fastestKernelPath());
std::optional<std::uint32_t> latestLoudFrame(std::span<const std::uint8_t> frames, const SampleFormat& format,
                                             std::int32_t cutLevel, KernelPath path = fastestKernelPath());

// The levels of one part. A sample's level is its absolute value in the
// format's own units (an integer for PCM, 8-bit counted from 128), exactly.
struct FormatLevels {
    double peak = 0.0;       // highest level; full scale when no sample is non-zero
    double peak16 = 0.0;     // the same in 16-bit units: 32768 when no sample is non-zero
    double reference = 0.0;  // the clip-limited reference, below
    bool operator==(const FormatLevels&) const = default;
};

// The levels of a part from its highest key and its selected key (the
// (maxClips+1)-th largest non-zero one, 0 for none), in the codecs' keys of
// HighestKey.h; and the level of one such key.
FormatLevels levelsOfKeys(const SampleFormat& format, std::uint64_t highest, std::uint64_t selected);
double levelOfKey(const SampleFormat& format, std::uint64_t key);

// The step a reference adds to the level it is taken from, in the format's
// own units: one 16-bit unit for integer PCM of 16 bits or fewer (1/256 of
// an 8-bit step), one step of the container for wider PCM, 1/32768 for
// float (which adds none; it is the reference of silence).
double referenceStep(const SampleFormat& format);

// A level in the format's own units in 16-bit units, saturated at the
// largest finite double (a float level beyond 2^1009), so no figure is
// infinite.
double level16Of(double level, const SampleFormat& format);

// The levels of a 16-bit part as the 16-bit meter gives them.
FormatLevels levelsOf16(const PartLevels& levels);

// The peak and the clip-limited reference of a part: the level of its
// (maxClips+1)-th loudest sample plus referenceStep, at most full scale
// (float: that level itself, which may pass full scale); a part with at
// most maxClips non-zero samples has the reference of referenceStep. Exact
// for every format: selects in the part itself, with a bounded heap when
// maxClips is small, else with a coarse histogram of the top 16 bits of the
// level refined by further walks over the part; 16-bit PCM on the 16-bit
// meter, over every whole sample of the part. The meter owns the tables
// that takes (288 KiB, touched only by the formats that use them, and the
// 16-bit meter's once a 16-bit part comes);
// the analysis pass owns the meter.
class SampleLevelMeter {
public:
    SampleLevelMeter();
    ~SampleLevelMeter();
    SampleLevelMeter(const SampleLevelMeter&) = delete;
    SampleLevelMeter& operator=(const SampleLevelMeter&) = delete;

    FormatLevels measure(std::span<const std::uint8_t> part, const SampleFormat& format, std::uint32_t maxClips,
                         KernelPath path = fastestKernelPath());

    // Below this many clips allowed the heap selects.
    static constexpr std::size_t heapLimit = 4096;

private:
    std::unique_ptr<std::array<std::uint64_t, heapLimit>> heap_;
    std::unique_ptr<std::array<std::uint32_t, 65536>> digitCounts_;
    std::unique_ptr<Level16Meter> sixteen_;
};

}  // namespace tambrelo
