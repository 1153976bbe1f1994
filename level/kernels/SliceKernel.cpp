#include "level/kernels/SliceKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "level/kernels/SampleCodecs.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace tambrelo::loudness {

namespace {

constexpr std::size_t blockFrames = 256;

double besselI0(double x) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Full scale is 1.0; non-finite float samples have no level and count as 0.
template <class Codec>
inline double decoded(const std::uint8_t* bytes) {
    if constexpr (Codec::isFloat) {
        const auto bits = Codec::bitsOf(bytes);
        return Codec::finite(bits) ? static_cast<double>(std::bit_cast<typename Codec::Real>(bits)) : 0.0;
    } else {
        constexpr double scale = -1.0 / static_cast<double>(Codec::lowest);
        return static_cast<double>(Codec::load(bytes)) * scale;
    }
}

template <class Channels>
struct LanesOf {
    static constexpr unsigned value = 32;  // the most channels a format has
};
template <unsigned N>
struct LanesOf<codec::FixedChannels<N>> {
    static constexpr unsigned value = N;
};

// The two biquads of every channel, side by side so that a frame's channels
// fill the vector lanes: the chain runs in time, the lanes across channels.
template <unsigned Lanes>
struct FilterLanes {
    std::array<double, Lanes> x1{}, x2{}, y1{}, y2{}, z1{}, z2{}, energy{};

    void load(const std::vector<double>& state, unsigned channels) {
        if (state.empty()) return;
        for (unsigned c = 0; c < channels; ++c) {
            x1[c] = state[6 * c];
            x2[c] = state[6 * c + 1];
            y1[c] = state[6 * c + 2];
            y2[c] = state[6 * c + 3];
            z1[c] = state[6 * c + 4];
            z2[c] = state[6 * c + 5];
        }
    }
    void store(std::vector<double>& state, unsigned channels) const {
        state.resize(6 * std::size_t{channels});
        for (unsigned c = 0; c < channels; ++c) {
            state[6 * c] = x1[c];
            state[6 * c + 1] = x2[c];
            state[6 * c + 2] = y1[c];
            state[6 * c + 3] = y2[c];
            state[6 * c + 4] = z1[c];
            state[6 * c + 5] = z2[c];
        }
    }
    void run(const KWeighting& k, const double* rows, std::size_t frames, unsigned channels) {
        const Biquad s = k.shelf;
        const double c1 = k.highPass.a1;
        const double c2 = k.highPass.a2;
        // The chain runs on local copies: stores to the members could alias
        // the rows for all the compiler knows, so it kept them in memory and
        // every step of the chain waited on a store and a load (measured:
        // 60% of the filter's time on two spills).
        std::array<double, Lanes> px1 = x1, px2 = x2, py1 = y1, py2 = y2, pz1 = z1, pz2 = z2, sum = energy;
        for (std::size_t i = 0; i < frames; ++i) {
            const double* x = rows + i * channels;
            for (unsigned c = 0; c < channels; ++c) {
                const double y = s.b0 * x[c] + s.b1 * px1[c] + s.b2 * px2[c] - s.a1 * py1[c] - s.a2 * py2[c];
                const double z = (y - 2.0 * py1[c] + py2[c]) - c1 * pz1[c] - c2 * pz2[c];
                px2[c] = px1[c];
                px1[c] = x[c];
                py2[c] = py1[c];
                py1[c] = y;
                pz2[c] = pz1[c];
                pz1[c] = z;
                sum[c] += z * z;
            }
        }
        x1 = px1;
        x2 = px2;
        y1 = py1;
        y2 = py2;
        z1 = pz1;
        z2 = pz2;
        energy = sum;
    }
};

// The largest |output| of the interpolator over rows [from, rows) of one
// channel; each output needs the input and historyFrames before it. The
// four phases of one output sit side by side in the vector lanes.
double truePeakPortable(const double* taps, const double* buffer, std::size_t from, std::size_t rows,
                        unsigned channels, unsigned channel, double peak) {
    for (std::size_t t = from; t < rows; ++t) {
        std::array<double, 4> out{};
        for (std::size_t k = 0; k < tapsPerPhase; ++k) {
            const double x = buffer[(t - k) * channels + channel];
            for (std::size_t p = 0; p < 4; ++p) out[p] += taps[k * 4 + p] * x;
        }
        for (const double value : out) peak = std::max(peak, std::fabs(value));
    }
    return peak;
}

// The interpolator is most of the meter's work. Where the processor has
// AVX2 and FMA, the four phases take one fused multiply-add a tap, and four
// outputs run at once: each is a chain of twelve multiply-adds, and four
// independent chains keep the units busy where one would wait on the last.
// The two paths differ only in the rounding of the last bit of a peak.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2,fma"))) double truePeakFused(const double* taps, const double* buffer, std::size_t rows,
                                                          unsigned channels, unsigned channel, double peak) {
    __m256d tap[tapsPerPhase];
    for (std::size_t k = 0; k < tapsPerPhase; ++k) tap[k] = _mm256_loadu_pd(taps + 4 * k);
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d best = _mm256_setzero_pd();
    const std::size_t stride = channels;
    std::size_t t = historyFrames;
    for (; t + 4 <= rows; t += 4) {
        __m256d o0 = _mm256_setzero_pd(), o1 = o0, o2 = o0, o3 = o0;
        for (std::size_t k = 0; k < tapsPerPhase; ++k) {
            const double* x = buffer + (t - k) * stride + channel;
            o0 = _mm256_fmadd_pd(tap[k], _mm256_set1_pd(x[0]), o0);
            o1 = _mm256_fmadd_pd(tap[k], _mm256_set1_pd(x[stride]), o1);
            o2 = _mm256_fmadd_pd(tap[k], _mm256_set1_pd(x[2 * stride]), o2);
            o3 = _mm256_fmadd_pd(tap[k], _mm256_set1_pd(x[3 * stride]), o3);
        }
        best = _mm256_max_pd(best, _mm256_max_pd(_mm256_max_pd(_mm256_andnot_pd(sign, o0), _mm256_andnot_pd(sign, o1)),
                                                 _mm256_max_pd(_mm256_andnot_pd(sign, o2), _mm256_andnot_pd(sign, o3))));
    }
    std::array<double, 4> lanes{};
    _mm256_storeu_pd(lanes.data(), best);
    for (const double value : lanes) peak = std::max(peak, value);
    return truePeakPortable(taps, buffer, t, rows, channels, channel, peak);
}
bool fusedPathRuns() {
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return runs;
}
#endif

double truePeakOf(const TruePeakFilter& filter, const double* buffer, std::size_t rows, unsigned channels,
                  unsigned channel, double peak) {
    return interpolatedPeak(filter, buffer, rows, channels, channel, peak, true);
}

double channelPeak(const TruePeakFilter& filter, const double* buffer, std::size_t rows, unsigned channels,
                   unsigned channel, double peak) {
    // A block whose inputs cannot reach the peak known so far is passed by:
    // quiet passages cost one look per sample.
    double loudest = 0.0;
    for (std::size_t t = filter.factor == 1 ? historyFrames : 0; t < rows; ++t) {
        loudest = std::max(loudest, std::fabs(buffer[t * channels + channel]));
    }
    if (filter.factor == 1) return std::max(peak, loudest);
    if (loudest * filter.gainBound * (1.0 + 1e-12) <= peak) return peak;
    return truePeakOf(filter, buffer, rows, channels, channel, peak);
}

template <class Codec, class Channels>
struct SliceRun {
    static constexpr unsigned lanes = LanesOf<Channels>::value;
    unsigned channels;
    const SliceSetup& setup;
    FilterLanes<lanes> lanesState{};
    std::vector<double> buffer;  // historyFrames rows of the past, then a block

    SliceRun(Channels ch, const SliceSetup& s, const SliceState& state)
        : channels(ch.count()), setup(s), buffer((historyFrames + blockFrames) * ch.count(), 0.0) {
        lanesState.load(state.filter, channels);
        if (!state.history.empty()) std::copy(state.history.begin(), state.history.end(), buffer.begin());
    }

    void decode(const std::uint8_t* bytes, std::size_t frames) {
        double* rows = buffer.data() + historyFrames * channels;
        const std::size_t samples = frames * channels;
        for (std::size_t i = 0; i < samples; ++i) rows[i] = decoded<Codec>(bytes + i * Codec::size);
    }
    void keepHistory(std::size_t frames) {
        std::memmove(buffer.data(), buffer.data() + frames * channels, historyFrames * channels * sizeof(double));
    }
    void preRoll(const std::uint8_t* bytes, std::size_t frames) {
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(blockFrames, frames - done);
            decode(bytes + done * channels * Codec::size, n);
            lanesState.run(*setup.weighting, buffer.data() + historyFrames * channels, n, channels);
            keepHistory(n);
            done += n;
        }
        lanesState.energy.fill(0.0);
    }
    void endSegment(std::size_t frames, SliceResult& result) {
        double sum = 0.0;
        for (unsigned c = 0; c < channels; ++c) sum += setup.weights[c] * lanesState.energy[c];
        lanesState.energy.fill(0.0);
        result.segmentEnergy.push_back(sum);
        result.segmentFrames.push_back(frames);
    }
    void measure(const std::uint8_t* bytes, std::size_t frames, SliceResult& result);
};

template <class Codec, class Channels>
void SliceRun<Codec, Channels>::measure(const std::uint8_t* bytes, std::size_t frames, SliceResult& result) {
    result.peaks.assign(setup.peakFloor, setup.peakFloor + channels);
    std::size_t segment = 0;
    std::size_t segmentStart = 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(blockFrames, frames - done);
        decode(bytes + done * channels * Codec::size, n);
        const double* rows = buffer.data() + historyFrames * channels;
        // The filters run up to each segment end inside the block.
        for (std::size_t at = 0; at < n;) {
            const std::size_t end = std::min(n, setup.segmentEnds[segment] - done);
            lanesState.run(*setup.weighting, rows + at * channels, end - at, channels);
            at = end;
            if (done + at == setup.segmentEnds[segment]) {
                endSegment(setup.segmentEnds[segment] - segmentStart, result);
                segmentStart = setup.segmentEnds[segment];
                ++segment;
            }
        }
        for (unsigned c = 0; c < channels; ++c) {
            result.peaks[c] = channelPeak(*setup.truePeak, buffer.data(), historyFrames + n, channels, c, result.peaks[c]);
        }
        keepHistory(n);
        done += n;
    }
}

template <class Codec, class Channels>
void runWith(Channels ch, const SliceSetup& setup, const SliceJob& job, const SliceState& state, SliceResult& result) {
    SliceRun<Codec, Channels> run(ch, setup, state);
    run.preRoll(job.preRoll, job.preRollFrames);
    run.measure(job.frames, job.frameCount, result);
    run.lanesState.store(result.state.filter, run.channels);
    result.state.history.assign(run.buffer.begin(), run.buffer.begin() + static_cast<std::ptrdiff_t>(historyFrames * run.channels));
}

template <class Codec>
void runCodec(const SampleFormat& format, const SliceSetup& setup, const SliceJob& job, const SliceState& state,
              SliceResult& result) {
    switch (format.channels) {
        case 1: return runWith<Codec>(codec::FixedChannels<1>{}, setup, job, state, result);
        case 2: return runWith<Codec>(codec::FixedChannels<2>{}, setup, job, state, result);
        default: return runWith<Codec>(codec::ManyChannels{format.channels}, setup, job, state, result);
    }
}

}  // namespace

double interpolatedPeak(const TruePeakFilter& filter, const double* buffer, std::size_t rows, unsigned channels,
                        unsigned channel, double peak, bool fused) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (fused && fusedPathRuns()) return truePeakFused(filter.taps.data(), buffer, rows, channels, channel, peak);
#endif
    (void)fused;
    return truePeakPortable(filter.taps.data(), buffer, historyFrames, rows, channels, channel, peak);
}

TruePeakFilter truePeakFilterFor(std::uint32_t rate) {
    TruePeakFilter filter;
    // Four times below 176.4 kHz, where the standard asks only two from
    // 88.2 kHz: at 96 kHz, content near the top of the band peaks between
    // the points a 2x interpolator gives, and 4x comes 0.03 dB closer to
    // the truth on noise-rich material. From 176.4 kHz the samples suffice.
    filter.factor = rate < 176400 ? 4U : 1U;
    if (filter.factor == 1) return filter;
    const std::size_t length = filter.factor * tapsPerPhase;
    const double centre = static_cast<double>(length - 1) / 2.0;
    constexpr double beta = 5.0;
    std::vector<double> prototype(length);
    for (std::size_t m = 0; m < length; ++m) {
        const double t = (static_cast<double>(m) - centre) / filter.factor;
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = (static_cast<double>(m) - centre) / (centre + 0.5);
        prototype[m] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
    }
    filter.taps.resize(length);
    filter.gainBound = 0.0;
    for (unsigned p = 0; p < filter.factor; ++p) {
        double sum = 0.0;
        for (std::size_t k = 0; k < tapsPerPhase; ++k) sum += prototype[p + k * filter.factor];
        double absolute = 0.0;
        for (std::size_t k = 0; k < tapsPerPhase; ++k) {
            filter.taps[k * filter.factor + p] = prototype[p + k * filter.factor] / sum;
            absolute += std::fabs(filter.taps[k * filter.factor + p]);
        }
        filter.gainBound = std::max(filter.gainBound, absolute);
    }
    return filter;
}

void runSlice(const SampleFormat& format, const SliceSetup& setup, const SliceJob& job, const SliceState& state,
              SliceResult& result) {
    if (format.isFloat()) {
        if (format.bits == 64) return runCodec<codec::Float<double>>(format, setup, job, state, result);
        return runCodec<codec::Float<float>>(format, setup, job, state, result);
    }
    switch (format.bits) {
        case 8: return runCodec<codec::Uint8>(format, setup, job, state, result);
        case 24: return runCodec<codec::Int<3>>(format, setup, job, state, result);
        case 32: return runCodec<codec::Int<4>>(format, setup, job, state, result);
        default: return runCodec<codec::Int<2>>(format, setup, job, state, result);
    }
}

}  // namespace tambrelo::loudness
