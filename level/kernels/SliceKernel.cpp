#include "level/kernels/SliceKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <type_traits>
#include <utility>

#include "level/kernels/SampleCodecs.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAMBRELO_METER_AVX2 1
#else
#define TAMBRELO_METER_AVX2 0
#endif

namespace tambrelo::loudness {

namespace {

constexpr std::size_t blockFrames = 256;
constexpr std::size_t laneWidth = 8;  // doubles in an AVX-512 vector: lanes come in such chunks
constexpr std::size_t maxLanes = 32;  // the most channels a format has, or eight lanes of slices
constexpr std::size_t wantedLanes = 8;
// The interpolator's input is a float; audio past this (+600 dBFS) is held
// there, where its products and sums stay finite. The sample peak, kept in
// double, still tells the truth about such audio.
constexpr double truePeakInputLimit = 1e30;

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

std::size_t roundUpToLanes(std::size_t lanes) { return (lanes + laneWidth - 1) / laneWidth * laneWidth; }

// The two biquads of every lane. Each step is written so that the value
// carried from the step before enters last: the chain through time is then
// one multiply and one subtraction a stage, and the rest of the step runs
// ahead of it. No alignment past a double's: the filters load their state
// once a run of rows, unaligned, and an over-aligned state would make an
// open slice, which a worker allocates and the caller frees, an aligned
// allocation, whose trimmed edges fragment the worker's malloc arena.
struct FilterState {
    std::array<double, maxLanes> x1{}, x2{}, y1{}, y2{}, z1{}, z2{}, energy{};
};

void filterPortable(const KWeighting& k, FilterState& s, const double* rows, std::size_t count, std::size_t lanes) {
    const Biquad& f = k.shelf;
    const double c1 = k.highPass.a1;
    const double c2 = k.highPass.a2;
    for (std::size_t l = 0; l < lanes; ++l) {
        double x1 = s.x1[l], x2 = s.x2[l], y1 = s.y1[l], y2 = s.y2[l], z1 = s.z1[l], z2 = s.z2[l], sum = s.energy[l];
        for (std::size_t i = 0; i < count; ++i) {
            const double x = rows[i * lanes + l];
            const double y = (((f.b0 * x + f.b1 * x1) + f.b2 * x2) - f.a2 * y2) - f.a1 * y1;
            const double z = (((y - y1) - y1 + y2) - c2 * z2) - c1 * z1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            z2 = z1;
            z1 = z;
            sum += z * z;
        }
        s.x1[l] = x1, s.x2[l] = x2, s.y1[l] = y1, s.y2[l] = y2, s.z1[l] = z1, s.z2[l] = z2, s.energy[l] = sum;
    }
}

float truePeakPortable(const float* taps, const float* samples, std::size_t from, std::size_t count, float peak) {
    for (std::size_t t = from; t < count; ++t) {
        for (std::size_t p = 0; p < 4; ++p) {
            float out = 0.0F;
            for (std::size_t k = 0; k < tapsPerPhase; ++k) out += taps[k * 4 + p] * samples[historyFrames + t - k];
            peak = std::max(peak, std::fabs(out));
        }
    }
    return peak;
}

#if TAMBRELO_METER_AVX2
// The portable loop's steps, four lanes to a vector (eight with AVX-512),
// the products that carry the chain fused with their sums: the chain
// through time is then one fused multiply-add a stage. The paths differ in
// the last bits only. One body for both widths, given their intrinsics: a
// template could not carry the target attributes the intrinsics need.
#define TAMBRELO_FILTER_BODY(V, WIDTH, LOAD, STORE, SET1, ADD, SUB, MUL, FMADD, FNMADD)                    \
    const Biquad& f = k.shelf;                                                                            \
    const V b0 = SET1(f.b0), b1 = SET1(f.b1), b2 = SET1(f.b2), a1 = SET1(f.a1), a2 = SET1(f.a2);          \
    const V c1 = SET1(k.highPass.a1), c2 = SET1(k.highPass.a2);                                           \
    for (std::size_t l = 0; l < lanes; l += WIDTH) {                                                      \
        V x1 = LOAD(&s.x1[l]), x2 = LOAD(&s.x2[l]), y1 = LOAD(&s.y1[l]), y2 = LOAD(&s.y2[l]);              \
        V z1 = LOAD(&s.z1[l]), z2 = LOAD(&s.z2[l]), sum = LOAD(&s.energy[l]);                              \
        for (std::size_t i = 0; i < count; ++i) {                                                         \
            const V x = LOAD(rows + i * lanes + l);                                                       \
            V y = FMADD(b2, x2, FMADD(b1, x1, MUL(b0, x)));                                               \
            y = FNMADD(a1, y1, FNMADD(a2, y2, y));                                                        \
            V z = ADD(SUB(SUB(y, y1), y1), y2);                                                           \
            z = FNMADD(c1, z1, FNMADD(c2, z2, z));                                                        \
            x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;                                            \
            sum = FMADD(z, z, sum);                                                                       \
        }                                                                                                 \
        STORE(&s.x1[l], x1), STORE(&s.x2[l], x2), STORE(&s.y1[l], y1), STORE(&s.y2[l], y2);                \
        STORE(&s.z1[l], z1), STORE(&s.z2[l], z2), STORE(&s.energy[l], sum);                                \
    }

__attribute__((target("avx2,fma"))) void filterAvx2(const KWeighting& k, FilterState& s, const double* rows,
                                                    std::size_t count, std::size_t lanes) {
    TAMBRELO_FILTER_BODY(__m256d, 4, _mm256_loadu_pd, _mm256_storeu_pd, _mm256_set1_pd, _mm256_add_pd, _mm256_sub_pd,
                         _mm256_mul_pd, _mm256_fmadd_pd, _mm256_fnmadd_pd)
}

__attribute__((target("avx512f"))) void filterAvx512(const KWeighting& k, FilterState& s, const double* rows,
                                                     std::size_t count, std::size_t lanes) {
    TAMBRELO_FILTER_BODY(__m512d, 8, _mm512_loadu_pd, _mm512_storeu_pd, _mm512_set1_pd, _mm512_add_pd, _mm512_sub_pd,
                         _mm512_mul_pd, _mm512_fmadd_pd, _mm512_fnmadd_pd)
}
#undef TAMBRELO_FILTER_BODY

// Every output of one phase a step of two vectors: independent sums, so the
// units never wait on one sum's last addition. One body for both widths,
// as for the filters; LARGER folds the two sums' magnitudes into the best
// so far, and the outputs past the last whole step go to TAIL.
#define TAMBRELO_TRUE_PEAK_BODY(V, WIDTH, ZERO, SET1, LOAD, ADD, MUL, LARGER, STORE, TAIL)                 \
    V best = ZERO();                                                                                      \
    std::size_t t = 0;                                                                                    \
    for (; t + 2 * (WIDTH) <= count; t += 2 * (WIDTH)) {                                                  \
        for (std::size_t p = 0; p < 4; ++p) {                                                             \
            V lo = ZERO(), hi = lo;                                                                       \
            for (std::size_t k = 0; k < tapsPerPhase; ++k) {                                              \
                const V tap = SET1(taps[k * 4 + p]);                                                      \
                const float* x = samples + historyFrames + t - k;                                         \
                lo = ADD(lo, MUL(tap, LOAD(x)));                                                          \
                hi = ADD(hi, MUL(tap, LOAD(x + (WIDTH))));                                                \
            }                                                                                             \
            best = LARGER(best, lo, hi);                                                                  \
        }                                                                                                 \
    }                                                                                                     \
    alignas(64) std::array<float, WIDTH> lanes{};                                                         \
    STORE(lanes.data(), best);                                                                            \
    for (const float value : lanes) peak = std::max(peak, value);                                         \
    return TAIL;

__attribute__((target("avx2"))) inline __m256 largerAvx2(__m256 best, __m256 lo, __m256 hi) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_max_ps(best, _mm256_max_ps(_mm256_and_ps(lo, magnitude), _mm256_and_ps(hi, magnitude)));
}

// The masked forms: this compiler's plain ones start from an undefined
// value it then warns about.
__attribute__((target("avx512f"))) inline __m512 largerAvx512(__m512 best, __m512 lo, __m512 hi) {
    const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
    const __m512 a = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(lo), magnitude));
    const __m512 b = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(hi), magnitude));
    return _mm512_mask_max_ps(best, 0xFFFF, best, _mm512_mask_max_ps(a, 0xFFFF, a, b));
}

// Sixteen outputs of a phase a step.
__attribute__((target("avx2"))) float truePeakAvx2(const float* taps, const float* samples, std::size_t count,
                                                   float peak) {
    TAMBRELO_TRUE_PEAK_BODY(__m256, 8, _mm256_setzero_ps, _mm256_set1_ps, _mm256_loadu_ps, _mm256_add_ps,
                            _mm256_mul_ps, largerAvx2, _mm256_store_ps,
                            truePeakPortable(taps, samples, t, count, peak))
}

// Thirty-two, where the processor has AVX-512.
__attribute__((target("avx512f"))) float truePeakAvx512(const float* taps, const float* samples, std::size_t count,
                                                       float peak) {
    TAMBRELO_TRUE_PEAK_BODY(__m512, 16, _mm512_setzero_ps, _mm512_set1_ps, _mm512_loadu_ps, _mm512_add_ps,
                            _mm512_mul_ps, largerAvx512, _mm512_store_ps,
                            truePeakAvx2(taps, samples + t, count - t, peak))
}
#undef TAMBRELO_TRUE_PEAK_BODY

bool avx512Runs() {
    static const bool runs = __builtin_cpu_supports("avx512f");
    return runs;
}

// 16-bit frames to the filters' rows (double) and the interpolator's lanes
// (float), eight frames a step. A 16-bit sample over 32768 is exact in a
// float and in a double, so these are the portable decoder's values.
__attribute__((target("avx2"))) std::size_t decodeStereo16Avx2(const std::uint8_t* source, std::size_t count,
                                                               double* rows, std::size_t stride, float* left,
                                                               float* right) {
    const __m256 scale = _mm256_set1_ps(1.0F / 32768.0F);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4));
        // a: L0 R0 L1 R1 L2 R2 L3 R3, b: the same for frames 4 to 7.
        const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(raw))), scale);
        const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(raw, 1))), scale);
        const __m128 quarters[4] = {_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1), _mm256_castps256_ps128(b),
                                    _mm256_extractf128_ps(b, 1)};
        for (std::size_t q = 0; q < 4; ++q) {
            const __m256d pair = _mm256_cvtps_pd(quarters[q]);  // frames 2q and 2q + 1
            _mm_storeu_pd(rows + (i + 2 * q) * stride, _mm256_castpd256_pd128(pair));
            _mm_storeu_pd(rows + (i + 2 * q + 1) * stride, _mm256_extractf128_pd(pair, 1));
        }
        // L0 L1 L4 L5 | L2 L3 L6 L7, put in order; the same for R.
        const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t decodeMono16Avx2(const std::uint8_t* source, std::size_t count,
                                                             double* rows, std::size_t stride, float* plane) {
    const __m256 scale = _mm256_set1_ps(1.0F / 32768.0F);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 2));
        const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(raw)), scale);
        _mm256_storeu_ps(plane + i, v);
        alignas(32) std::array<double, 8> wide{};
        _mm256_store_pd(wide.data(), _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
        _mm256_store_pd(wide.data() + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
        for (std::size_t j = 0; j < 8; ++j) rows[(i + j) * stride] = wide[j];
    }
    return i;
}
#endif

float largestMagnitudePortable(const float* samples, std::size_t count) {
    float largest = 0.0F;
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

#if TAMBRELO_METER_AVX2
__attribute__((target("avx2"))) float largestMagnitudeAvx2(const float* samples, std::size_t count) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 best = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) best = _mm256_max_ps(best, _mm256_and_ps(_mm256_loadu_ps(samples + i), magnitude));
    alignas(32) std::array<float, 8> lanes{};
    _mm256_store_ps(lanes.data(), best);
    float largest = largestMagnitudePortable(samples + i, count - i);
    for (const float value : lanes) largest = std::max(largest, value);
    return largest;
}
#endif

bool avx2Runs(KernelPath path) {
#if TAMBRELO_METER_AVX2
    static const bool fma = __builtin_cpu_supports("fma");
    return path == KernelPath::Avx2 && kernelPathRuns(path) && fma;
#else
    (void)path;
    return false;
#endif
}

float largestMagnitude(const float* samples, std::size_t count, KernelPath path) {
#if TAMBRELO_METER_AVX2
    if (avx2Runs(path)) return largestMagnitudeAvx2(samples, count);
#endif
    return largestMagnitudePortable(samples, count);
}

void filterLanes(const KWeighting& k, FilterState& s, const double* rows, std::size_t count, std::size_t lanes,
                 KernelPath path) {
#if TAMBRELO_METER_AVX2
    if (avx2Runs(path) && avx512Runs()) return filterAvx512(k, s, rows, count, lanes);
    if (avx2Runs(path)) return filterAvx2(k, s, rows, count, lanes);
#endif
    filterPortable(k, s, rows, count, lanes);
}

constexpr std::size_t planeLength = historyFrames + blockFrames;
constexpr std::size_t maxSlices = wantedLanes;  // a group of mono slices

// Where a decoder puts a run of one slice's frames: the run's first row at
// the slice's first lane, and the slice's first channel's plane at the
// run's first sample, the other channels' planes after it.
struct RunTarget {
    double* rows;
    std::size_t stride;
    float* plane;
    double* samplePeaks;  // the slice's channels': float samples have their peak found here
    unsigned channels;
    KernelPath path;
};

// The vector decoders, for 16-bit mono and stereo: the frames they did.
template <class Codec, unsigned Fixed>
std::size_t decodeFast(const std::uint8_t* source, std::size_t count, const RunTarget& to) {
#if TAMBRELO_METER_AVX2
    if constexpr (std::is_same_v<Codec, codec::Int<2>> && (Fixed == 1 || Fixed == 2)) {
        if (!avx2Runs(to.path)) return 0;
        if constexpr (Fixed == 2) {
            return decodeStereo16Avx2(source, count, to.rows, to.stride, to.plane, to.plane + planeLength);
        }
        return decodeMono16Avx2(source, count, to.rows, to.stride, to.plane);
    }
#endif
    (void)source, (void)count, (void)to;
    return 0;
}

// The only code that knows a format's bytes: count frames at source to
// rows and planes. Fixed is the channel count the compiler knows (mono,
// stereo), or 0 where the target tells it.
template <class Codec, unsigned Fixed>
void decodeFrames(const std::uint8_t* source, std::size_t count, const RunTarget& to) {
    const unsigned channels = Fixed != 0 ? Fixed : to.channels;
    const std::size_t done = decodeFast<Codec, Fixed>(source, count, to);
    const std::uint8_t* frames = source + done * channels * Codec::size;
    double* rows = to.rows + done * to.stride;
    for (unsigned c = 0; c < channels; ++c) {
        float* plane = to.plane + c * planeLength + done;
        double peak = to.samplePeaks[c];
        for (std::size_t i = 0; i < count - done; ++i) {
            const double value = decoded<Codec>(frames + (i * channels + c) * Codec::size);
            rows[i * to.stride + c] = value;
            if constexpr (Codec::isFloat) {
                plane[i] = static_cast<float>(std::clamp(value, -truePeakInputLimit, truePeakInputLimit));
                peak = std::max(peak, std::fabs(value));
            } else {
                plane[i] = static_cast<float>(value);
            }
        }
        to.samplePeaks[c] = peak;
    }
}

using Decoder = void (*)(const std::uint8_t* source, std::size_t count, const RunTarget& to);

template <class Codec>
Decoder decoderOf(unsigned channels) {
    if (channels == 1) return decodeFrames<Codec, 1>;
    if (channels == 2) return decodeFrames<Codec, 2>;
    return decodeFrames<Codec, 0>;
}

Decoder decoderFor(const SampleFormat& format) {
    if (format.isFloat()) {
        if (format.bits == 64) return decoderOf<codec::Float<double>>(format.channels);
        return decoderOf<codec::Float<float>>(format.channels);
    }
    switch (format.bits) {
        case 8: return decoderOf<codec::Uint8>(format.channels);
        case 24: return decoderOf<codec::Int<3>>(format.channels);
        case 32: return decoderOf<codec::Int<4>>(format.channels);
        default: return decoderOf<codec::Int<2>>(format.channels);
    }
}

// A block's decoded rows for the filters (frame after frame, a lane for
// each slice's channel, the lanes past the last kept at zero) and the same
// samples lane after lane for the interpolator, each after the
// historyFrames before it. Needed only while rows run: it lives on the
// stack of the thread that runs them, sized for the most lanes, of which a
// run touches only the part its lanes use.
struct Scratch {
    alignas(64) std::array<double, blockFrames * maxLanes> rows;
    alignas(64) std::array<float, maxLanes * planeLength> planar;
};

// One group on its way through, in any format: only its decoder knows the
// bytes. What carries from block to block (the filters, the peaks, the
// last samples of each lane) is held here; the rows of a block are in the
// scratch of the run under way.
class GroupRun {
public:
    GroupRun(const SampleFormat& format, const SliceSetup& setup, const SliceGroup& group, SliceResult* results)
        : setup_(setup), group_(group), results_(results), decoder_(decoderFor(format)), isFloat_(format.isFloat()),
          channels_(format.channels), frameBytes_(format.blockAlign()), lanes_(group.slices * format.channels),
          stride_(roundUpToLanes(lanes_)) {
        std::copy_n(setup.peakFloor, channels_, peakFloor_.begin());
        setup_.peakFloor = peakFloor_.data();
        for (std::size_t l = 0; l < lanes_; ++l) truePeaks_[l] = static_cast<float>(peakFloor_[l % channels_]);
        for (std::size_t k = 0; k < group.slices; ++k) {
            results[k].segmentEnergy.clear();
            results[k].segmentFrames.clear();
        }
    }

    void run() {
        runRows(0, setup_.preRollFrames + (group_.slices == 1 ? group_.lastFrames : setup_.sliceFrames));
        for (std::size_t k = 0; k < group_.slices; ++k) collect(k, results_[k]);
    }

    // Rows [from, to), counted from the start of the pre-roll, in blocks.
    // Any cut gives the same figures: each lane's chain runs row after row,
    // and each lane's last samples go on to the next run.
    void runRows(std::size_t from, std::size_t to) {
        Scratch scratch;
        std::fill_n(scratch.rows.begin(), blockFrames * stride_, 0.0);
        for (std::size_t l = 0; l < lanes_; ++l) {
            std::copy_n(history_[l].data(), historyFrames, scratch.planar.data() + l * planeLength);
        }
        for (std::size_t n0 = from; n0 < to; n0 += blockFrames) {
            const std::size_t rows = std::min(blockFrames, to - n0);
            decodeBlock(scratch, n0, rows);
            filterBlock(scratch, n0, rows);
            peakBlock(scratch, n0, rows);
            for (std::size_t l = 0; l < lanes_; ++l) {
                float* lane = scratch.planar.data() + l * planeLength;
                std::memmove(lane, lane + rows, historyFrames * sizeof(float));
            }
        }
        for (std::size_t l = 0; l < lanes_; ++l) {
            std::copy_n(scratch.planar.data() + l * planeLength, historyFrames, history_[l].data());
        }
    }

    // A slice whose frames come piece after piece: the next count of them.
    void feed(const std::uint8_t* frames, std::size_t count) {
        group_.frames = frames;
        frameBase_ = fed_;
        runRows(setup_.preRollFrames + fed_, setup_.preRollFrames + fed_ + count);
        fed_ += count;
    }
    std::size_t fed() const { return fed_; }

    // Slice k's peaks so far into result.
    void collect(std::size_t k, SliceResult& result) const {
        result.peaks.resize(channels_);
        for (unsigned c = 0; c < channels_; ++c) {
            const std::size_t l = k * channels_ + c;
            result.peaks[c] = std::max({static_cast<double>(truePeaks_[l]), samplePeaks_[l], peakFloor_[c]});
        }
    }

private:
    std::size_t sliceLength(std::size_t k) const {
        return k + 1 == group_.slices ? group_.lastFrames : setup_.sliceFrames;
    }

    // Where slice k's rows from n on come from, for at most left rows: a
    // run of frames, or of zeros (null) before the audio or past the slice.
    std::pair<const std::uint8_t*, std::size_t> sourceRun(std::size_t k, std::size_t n, std::size_t left) const {
        const auto sliceStart = static_cast<std::ptrdiff_t>(k * setup_.sliceFrames);
        const std::ptrdiff_t r = sliceStart + static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(setup_.preRollFrames);
        const auto end = sliceStart + static_cast<std::ptrdiff_t>(sliceLength(k));
        const auto upTo = [&](std::ptrdiff_t limit) { return std::min(left, static_cast<std::size_t>(limit - r)); };
        if (r >= end) return {nullptr, left};
        if (r >= 0) return {group_.frames + (static_cast<std::size_t>(r) - frameBase_) * frameBytes_, upTo(end)};
        const auto kept = static_cast<std::ptrdiff_t>(group_.preRollFrames);
        if (r < -kept) return {nullptr, upTo(-kept)};
        return {group_.preRoll + static_cast<std::size_t>(kept + r) * frameBytes_, upTo(0)};
    }

    void decodeBlock(Scratch& scratch, std::size_t n0, std::size_t rows) {
        for (std::size_t k = 0; k < group_.slices; ++k) {
            for (std::size_t i = 0; i < rows;) {
                const auto [source, run] = sourceRun(k, n0 + i, rows - i);
                const RunTarget to{scratch.rows.data() + i * stride_ + k * channels_, stride_,
                                   scratch.planar.data() + k * channels_ * planeLength + historyFrames + i,
                                   samplePeaks_.data() + k * channels_, channels_, setup_.path};
                if (source != nullptr) {
                    decoder_(source, run, to);
                } else {
                    silence(run, to);
                }
                i += run;
            }
        }
    }

    // Rows of zeros: before the audio's start, or past a short last slice.
    void silence(std::size_t count, const RunTarget& to) const {
        for (unsigned c = 0; c < channels_; ++c) {
            std::fill_n(to.plane + c * planeLength, count, 0.0F);
            for (std::size_t i = 0; i < count; ++i) to.rows[i * stride_ + c] = 0.0;
        }
    }

    // The filters run from one segment end (or the start of the measured
    // frames, where the pre-roll's energy is dropped) to the next.
    void filterBlock(const Scratch& scratch, std::size_t n0, std::size_t rows) {
        const std::size_t pre = setup_.preRollFrames;
        for (std::size_t n = n0; n < n0 + rows;) {
            const std::size_t boundary = n < pre ? pre : pre + nextBoundary(n - pre);
            const std::size_t stop = std::min(n0 + rows, boundary);
            const double* first = scratch.rows.data() + (n - n0) * stride_;
            filterLanes(*setup_.weighting, state_, first, stop - n, stride_, setup_.path);
            n = stop;
            if (stop != boundary) continue;
            if (stop == pre) {
                state_.energy.fill(0.0);
            } else {
                flushAt(stop - pre);
            }
        }
    }

    // The first segment end after frame t of a slice.
    std::size_t nextBoundary(std::size_t t) const {
        const std::size_t* ends = setup_.segmentEnds;
        const std::size_t* next = std::upper_bound(ends, ends + setup_.segmentCount, t);
        return next == ends + setup_.segmentCount ? setup_.sliceFrames : *next;
    }

    // Hands out the energy of every slice whose segment ends at frame t: a
    // segment the audio so far ends inside has no value yet.
    void flushAt(std::size_t t) {
        for (std::size_t k = 0; k < group_.slices; ++k) {
            if (t > sliceLength(k)) continue;
            double sum = 0.0;
            double* energy = state_.energy.data() + k * channels_;
            for (unsigned c = 0; c < channels_; ++c) sum += setup_.weights[c] * energy[c];
            std::fill_n(energy, channels_, 0.0);
            results_[k].segmentEnergy.push_back(sum);
            results_[k].segmentFrames.push_back(t - flushed_[k]);
            flushed_[k] = t;
        }
    }

    // A lane whose samples cannot reach the peak it knows already is passed
    // by: quiet passages cost one look a sample.
    void peakBlock(const Scratch& scratch, std::size_t n0, std::size_t rows) {
        const TruePeakFilter& filter = *setup_.truePeak;
        const std::size_t pre = setup_.preRollFrames;
        for (std::size_t l = 0; l < lanes_; ++l) {
            const std::size_t from = std::max(n0, pre);
            const std::size_t to = std::min(n0 + rows, pre + sliceLength(l / channels_));
            if (to <= from) continue;
            const float* lane = scratch.planar.data() + l * planeLength + (from - n0);
            const float history = largestMagnitude(lane, historyFrames, setup_.path);
            const float measured = largestMagnitude(lane + historyFrames, to - from, setup_.path);
            if (!isFloat_) samplePeaks_[l] = std::max(samplePeaks_[l], static_cast<double>(measured));
            const double loudest = std::max(history, measured);
            if (filter.factor == 1 || loudest * filter.gainBound * (1.0 + 1e-5) <= static_cast<double>(truePeaks_[l])) continue;
            truePeaks_[l] = interpolatedPeak(filter, lane, to - from, truePeaks_[l], setup_.path);
        }
    }

    SliceSetup setup_;
    SliceGroup group_;
    SliceResult* results_;
    Decoder decoder_;
    bool isFloat_;
    unsigned channels_;
    std::size_t frameBytes_;
    std::size_t lanes_;
    std::size_t stride_;
    std::size_t frameBase_ = 0;  // the slice frame that group_.frames holds first
    std::size_t fed_ = 0;
    std::array<double, maxLanes> peakFloor_{};  // per channel
    std::array<double, maxLanes> samplePeaks_{};
    std::array<float, maxLanes> truePeaks_{};
    std::array<std::size_t, maxSlices> flushed_{};  // per slice: the frames whose energy is handed out
    std::array<std::array<float, historyFrames>, maxLanes> history_{};
    FilterState state_;
};

// One slice as its frames come, its pre-roll run when it opens.
class StreamRun final : public SliceStream {
public:
    StreamRun(const SampleFormat& format, const SliceSetup& setup, const std::uint8_t* preRoll,
              std::size_t preRollFrames)
        : run_(format, setup, SliceGroup{preRoll, preRollFrames, nullptr, 1, setup.sliceFrames}, &result_) {
        // Room for every segment the slice has, made once: the feeds then
        // allocate nothing.
        result_.segmentEnergy.reserve(setup.segmentCount);
        result_.segmentFrames.reserve(setup.segmentCount);
        run_.runRows(0, setup.preRollFrames);
    }
    void feed(const std::uint8_t* frames, std::size_t count) override { run_.feed(frames, count); }
    std::size_t fed() const override { return run_.fed(); }
    SliceResult result() const override {
        SliceResult result = result_;
        run_.collect(0, result);
        return result;
    }

private:
    SliceResult result_;  // before run_, which writes to it from its start
    GroupRun run_;
};

}  // namespace

float interpolatedPeak(const TruePeakFilter& filter, const float* samples, std::size_t count, float peak,
                       KernelPath path) {
#if TAMBRELO_METER_AVX2
    if (avx2Runs(path) && avx512Runs()) return truePeakAvx512(filter.taps.data(), samples, count, peak);
    if (avx2Runs(path)) return truePeakAvx2(filter.taps.data(), samples, count, peak);
#endif
    return truePeakPortable(filter.taps.data(), samples, 0, count, peak);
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
            const auto tap = static_cast<float>(prototype[p + k * filter.factor] / sum);
            filter.taps[k * filter.factor + p] = tap;
            absolute += std::fabs(static_cast<double>(tap));
        }
        filter.gainBound = std::max(filter.gainBound, absolute);
    }
    return filter;
}

std::size_t slicesPerGroup(unsigned channels) { return std::max<std::size_t>(1, wantedLanes / std::max(1U, channels)); }

std::unique_ptr<SliceStream> openSlice(const SampleFormat& format, const SliceSetup& setup, const std::uint8_t* preRoll,
                                       std::size_t preRollFrames) {
    return std::make_unique<StreamRun>(format, setup, preRoll, preRollFrames);
}

void runGroup(const SampleFormat& format, const SliceSetup& setup, const SliceGroup& group, SliceResult* results) {
    GroupRun(format, setup, group, results).run();
}

}  // namespace tambrelo::loudness
