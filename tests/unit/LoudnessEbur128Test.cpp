/*
 * Checks the loudness meter against libebur128 on generated audio in several sample formats. The
 * test encodes one signal to bytes for the meter, and gives libebur128 the same signal rounded as
 * the format stores it, so that quantisation does not count as a difference between the two. The
 * figures are then compared within a tolerance for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "level/kernels/LoudnessMeter.h"
#include "unit/LoudnessSignals.h"

#if TAMBRELO_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace tambrelo {
namespace {

using test::loudnessFormat;

#if TAMBRELO_HAVE_EBUR128

struct Ebur128Figures {
    double integrated = 0.0;
    double range = 0.0;
    // Minus infinity, so that the first value read replaces it; it stays if no whole window was
    // ever filled.
    double momentaryMax = -HUGE_VAL;
    double shortTermMax = -HUGE_VAL;
    double truePeakDb = 0.0;
};

// The decoded values a format holds, as the meter sees them.
std::vector<double> storedValues(const std::vector<double>& values, const SampleFormat& format) {
    // A 64-bit float holds each double exactly, so nothing is rounded.
    if (format.isFloat() && format.bits == 64) return values;
    std::vector<double> stored;
    stored.reserve(values.size());
    const double scale = format.fullScale();
    for (const double value : values) {
        if (format.isFloat()) {
            stored.push_back(static_cast<double>(static_cast<float>(value)));
        } else {
            // Rounds and clamps as test::encoded does, and must stay in step with it. With a scale
            // of 32768, 1.0 becomes 32768, is clamped to 32767 and comes back as about 0.99997.
            stored.push_back(std::clamp(std::round(value * scale), -scale, scale - 1.0) / scale);
        }
    }
    return stored;
}

// libebur128 fed a tenth of a second at a time, its momentary and
// short-term values read after each once their windows are whole, as the
// meter takes them every 100 ms.
Ebur128Figures ebur128Measure(const std::vector<double>& values, const SampleFormat& format) {
    // Each figure read below needs its mode asked for here.
    ebur128_state* state = ebur128_init(format.channels, format.rate,
                                        EBUR128_MODE_I | EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_LRA |
                                            EBUR128_MODE_TRUE_PEAK);
    if (format.channels == 6) {
        // The fourth channel is left out and the surrounds weigh 1.41, the weights the meter gives
        // six channels without a mask.
        const int map[] = {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                           EBUR128_RIGHT_SURROUND};
        for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(state, c, map[c]);
    }
    Ebur128Figures figures;
    // Whole for the rates tested: 4410 frames at 44.1 kHz.
    const std::size_t step = format.rate / 10;
    const std::size_t frames = values.size() / format.channels;
    // steps counts the tenths fed including the current one; a tail shorter than a tenth would be
    // dropped, but 60 s makes exactly 600.
    for (std::size_t at = 0, steps = 1; at + step <= frames; at += step, ++steps) {
        ebur128_add_frames_double(state, values.data() + at * format.channels, step);
        double value = 0.0;
        // Four tenths fill the 400 ms window, thirty the 3 s one; earlier readings would cover a
        // window still partly empty.
        if (steps >= 4 && ebur128_loudness_momentary(state, &value) == EBUR128_SUCCESS) {
            figures.momentaryMax = std::max(figures.momentaryMax, value);
        }
        if (steps >= 30 && ebur128_loudness_shortterm(state, &value) == EBUR128_SUCCESS) {
            figures.shortTermMax = std::max(figures.shortTermMax, value);
        }
    }
    ebur128_loudness_global(state, &figures.integrated);
    ebur128_loudness_range(state, &figures.range);
    double peak = 0.0;
    // libebur128 gives a linear peak per channel; the largest is turned into decibels, so 1.0
    // gives 0 and 0.5 about -6.02.
    for (unsigned c = 0; c < format.channels; ++c) {
        double channelPeak = 0.0;
        ebur128_true_peak(state, c, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    figures.truePeakDb = 20.0 * std::log10(peak);
    // Comes after the last query, as it frees the state; the figures are plain copies.
    ebur128_destroy(&state);
    return figures;
}

TEST(LoudnessEbur128, MusicLikeSignalsAgree) {
    struct Case {
        SampleEncoding encoding;
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
    };
    // Each encoding once; 44.1, 48 and 96 kHz; mono, stereo and 5.1; and
    // 16-bit in every layout, as mono and stereo have decoders of their own.
    const std::vector<Case> cases{
        {SampleEncoding::Pcm, 8, 1, 44100},   {SampleEncoding::Pcm, 16, 2, 48000},
        {SampleEncoding::Pcm, 24, 6, 96000},  {SampleEncoding::Pcm, 32, 2, 44100},
        {SampleEncoding::Float, 32, 6, 48000}, {SampleEncoding::Float, 64, 1, 96000},
        {SampleEncoding::Pcm, 16, 6, 44100},  {SampleEncoding::Pcm, 16, 1, 48000},
    };
    // Fixed seeds, a new one for each case, make every run measure the same signals.
    std::uint64_t seed = 1;
    for (const Case& c : cases) {
        const SampleFormat format = loudnessFormat(c.encoding, c.bits, c.channels, c.rate);
        SCOPED_TRACE(testing::Message() << (format.isFloat() ? "float " : "pcm ") << c.bits << ", " << c.channels
                                        << " ch, " << c.rate << " Hz");
        const std::vector<double> values = test::musicLike(c.channels, c.rate, 60.0, seed++);
        const test::Bytes bytes = test::encoded(values, format);
        LoudnessMeter meter(format, 4);
        meter.add(bytes.data(), bytes.size());
        const LoudnessFigures ours = meter.figures();
        const Ebur128Figures theirs = ebur128Measure(storedValues(values, format), format);
        // Stops the test before an absent figure is dereferenced below.
        ASSERT_TRUE(ours.integratedLufs && ours.rangeLu && ours.momentaryMaxLufs && ours.shortTermMaxLufs);
        EXPECT_NEAR(*ours.integratedLufs, theirs.integrated, 0.02);
        EXPECT_NEAR(*ours.momentaryMaxLufs, theirs.momentaryMax, 0.02);
        EXPECT_NEAR(*ours.shortTermMaxLufs, theirs.shortTermMax, 0.02);
        EXPECT_NEAR(ours.truePeakDbtp, theirs.truePeakDb, 0.1);
        // libebur128 takes its range values once a second, Tech 3342 ten a second.
        EXPECT_NEAR(*ours.rangeLu, theirs.range, 1.0);
        std::cout << "  " << c.bits << "-bit " << c.channels << " ch " << c.rate << " Hz: I " << *ours.integratedLufs
                  << " vs " << theirs.integrated << ", M " << *ours.momentaryMaxLufs << " vs " << theirs.momentaryMax
                  << ", S " << *ours.shortTermMaxLufs << " vs " << theirs.shortTermMax << ", TP " << ours.truePeakDbtp
                  << " vs " << theirs.truePeakDb << ", LRA " << *ours.rangeLu << " vs " << theirs.range << "\n";
    }
}

#else

// Keeps the test's name in the results, shown as skipped, when built without the library.
TEST(LoudnessEbur128, MusicLikeSignalsAgree) { GTEST_SKIP() << "libebur128 not found"; }

#endif

}  // namespace
}  // namespace tambrelo
