#pragma once

// The per-slice work of the loudness meter: decode, K-weight and sum the
// energy of each 100 ms segment, and find the true peak of each channel.
// Included by the meter's source only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "level/kernels/KWeighting.h"
#include "wav/SampleFormat.h"

namespace tambrelo::loudness {

// Input samples a true-peak output needs besides the newest: the
// interpolator has this many taps per phase, less one.
inline constexpr std::size_t tapsPerPhase = 12;
inline constexpr std::size_t historyFrames = tapsPerPhase - 1;

// The interpolator of the true peak: a Kaiser-windowed sinc low-pass at the
// input's Nyquist frequency, 4 phases x 12 taps, each phase scaled to unit
// gain at DC (factor 1, no taps, from 176.4 kHz). taps[k * factor + p] weighs the input k samples back in phase p.
struct TruePeakFilter {
    unsigned factor = 1;
    std::vector<double> taps;
    double gainBound = 1.0;  // max over phases of the sum of |taps|: |output| <= gainBound x max |input|
};
TruePeakFilter truePeakFilterFor(std::uint32_t rate);

// The larger of peak and the largest |output| of a 4-phase filter over
// rows [historyFrames, rows) of one channel of interleaved samples; fused:
// on the AVX2 and FMA path where the processor has it.
double interpolatedPeak(const TruePeakFilter& filter, const double* buffer, std::size_t rows, unsigned channels,
                        unsigned channel, double peak, bool fused);

struct SliceSetup {
    const KWeighting* weighting = nullptr;
    const TruePeakFilter* truePeak = nullptr;
    const double* weights = nullptr;
    const double* peakFloor = nullptr;  // per channel: peaks known already, which blocks below need not reach
    const std::size_t* segmentEnds = nullptr;  // slice-relative ends of its ten 100 ms segments
};

// Filter state (six values a channel) and the last historyFrames decoded
// frames, as a slice leaves them.
struct SliceState {
    std::vector<double> filter;
    std::vector<double> history;
};

struct SliceJob {
    const std::uint8_t* preRoll = nullptr;  // frames run from rest and not measured
    std::size_t preRollFrames = 0;
    const std::uint8_t* frames = nullptr;
    std::size_t frameCount = 0;
};

struct SliceResult {
    std::vector<double> segmentEnergy;  // channel-weighted sum of squares of each whole segment
    std::vector<std::size_t> segmentFrames;
    std::vector<double> peaks;  // per channel, linear
    SliceState state;
};

// Runs one slice from state (zeros: from rest) and fills result.
void runSlice(const SampleFormat& format, const SliceSetup& setup, const SliceJob& job, const SliceState& state,
              SliceResult& result);

}  // namespace tambrelo::loudness
