#pragma once

// The per-slice work of the loudness meter: decode, K-weight and sum the
// energy of each 100 ms segment, and find the true peak of each channel.
// Included by the meter's source and its tests only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "level/kernels/KWeighting.h"
#include "level/kernels/KernelPath.h"
#include "wav/SampleFormat.h"

namespace tambrelo::loudness {

// Input samples a true-peak output needs besides the newest: the
// interpolator has this many taps per phase, less one.
inline constexpr std::size_t tapsPerPhase = 12;
inline constexpr std::size_t historyFrames = tapsPerPhase - 1;

// The interpolator of the true peak: a Kaiser-windowed sinc low-pass at the
// input's Nyquist frequency, 4 phases x 12 taps, each phase scaled to unit
// gain at DC (factor 1, no taps, from 176.4 kHz). taps[k * factor + p]
// weighs the input k samples back in phase p. It runs in single precision:
// its figure is read to a hundredth of a dB, and float doubles the lanes.
struct TruePeakFilter {
    unsigned factor = 1;
    std::vector<float> taps;
    double gainBound = 1.0;  // max over phases of the sum of |taps|: |output| <= gainBound x max |input|
};
TruePeakFilter truePeakFilterFor(std::uint32_t rate);

// The larger of peak and the largest |output| of the 4-phase interpolator
// at samples[historyFrames .. historyFrames + count) of one channel's
// samples side by side, each output from its sample and the historyFrames
// before it.
float interpolatedPeak(const TruePeakFilter& filter, const float* samples, std::size_t count, float peak,
                       KernelPath path);

struct SliceSetup {
    const KWeighting* weighting = nullptr;
    const TruePeakFilter* truePeak = nullptr;
    const double* weights = nullptr;
    const double* peakFloor = nullptr;  // per channel: peaks known already, which blocks below need not reach
    const std::size_t* segmentEnds = nullptr;  // slice-relative ends of a whole slice's 100 ms segments
    std::size_t segmentCount = 0;
    std::size_t sliceFrames = 0;
    std::size_t preRollFrames = 0;  // each slice's filters start from rest so many frames early
    KernelPath path = KernelPath::Portable;
};

// Consecutive slices measured at once, their channels side by side in the
// vector lanes: the filters are a chain in time, and slices that each
// start from rest give the chains that fill the lanes and keep the units
// busy. Every slice but the last has setup.sliceFrames frames.
struct SliceGroup {
    const std::uint8_t* preRoll = nullptr;  // the frames before the first slice
    std::size_t preRollFrames = 0;          // setup.preRollFrames, or fewer at the start of the audio
    const std::uint8_t* frames = nullptr;   // the first slice's frames; the others follow them
    std::size_t slices = 0;
    std::size_t lastFrames = 0;
};

struct SliceResult {
    std::vector<double> segmentEnergy;  // channel-weighted sum of squares of each segment, the last maybe short
    std::vector<std::size_t> segmentFrames;
    std::vector<double> peaks;  // per channel, linear
};

// How many slices a group holds at most for a channel count: enough to
// fill eight lanes.
std::size_t slicesPerGroup(unsigned channels);

// Measures a group; results gets one entry per slice.
void runGroup(const SampleFormat& format, const SliceSetup& setup, const SliceGroup& group, SliceResult* results);

// One slice measured as its frames come, piece after piece, to the same
// figures as in one piece; it keeps its filters and the last samples, not
// the frames. Its own copies of the setup's per-run values are kept.
class SliceStream {
public:
    virtual ~SliceStream() = default;
    virtual void feed(const std::uint8_t* frames, std::size_t count) = 0;  // the slice's next frames
    virtual std::size_t fed() const = 0;
    virtual SliceResult result() const = 0;  // the whole segments so far, the peaks so far
};
std::unique_ptr<SliceStream> openSlice(const SampleFormat& format, const SliceSetup& setup, const std::uint8_t* preRoll,
                                       std::size_t preRollFrames);

}  // namespace tambrelo::loudness
