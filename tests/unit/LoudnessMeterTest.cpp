#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>

#include "level/kernels/KWeighting.h"
#include "level/kernels/LoudnessMeter.h"
#include "level/kernels/SliceKernel.h"
#include "unit/LoudnessSignals.h"

namespace tambrelo {
namespace {

using test::loudnessFormat;

// lend: each part lent, in turn from the caller's buffer and from the
// meter's spare place, as the analysis pass reads them; a place is
// overwritten as soon as the next part is lent, as the pass's next read
// overwrites it then: the meter must be done with it by that time.
LoudnessFigures measure(const SampleFormat& format, const test::Bytes& bytes, unsigned threads,
                        std::size_t partFrames = 0, std::uint32_t sliceTenths = 0, bool lend = false) {
    LoudnessMeter meter(format, threads, false, sliceTenths);
    const std::size_t part = partFrames == 0 ? bytes.size() : partFrames * format.blockAlign();
    test::Bytes buffer(part);
    std::span<std::uint8_t> previous;
    for (std::size_t at = 0; at < bytes.size(); at += part) {
        const std::size_t length = std::min(part, bytes.size() - at);
        if (!lend) {
            meter.add(bytes.data() + at, length);
            continue;
        }
        std::span<std::uint8_t> place = buffer;
        if (previous.data() == buffer.data()) place = meter.spare(part);
        if (place.empty()) place = buffer;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, place.begin());
        meter.lend(place.data(), length);
        if (previous.data() != place.data()) std::fill(previous.begin(), previous.end(), std::uint8_t{0x55});
        previous = place.first(length);
    }
    if (lend) {
        meter.takeBack();
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0x55});
    }
    return meter.figures();
}

const SampleFormat stereo48 = loudnessFormat(SampleEncoding::Float, 64, 2, 48000);

TEST(KWeighting, DerivedStagesMatchTheTableAt48k) {
    const KWeighting k = kWeightingFor(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-10);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-10);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-10);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-10);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-10);
    EXPECT_EQ(k.highPass.b0, 1.0);
    EXPECT_EQ(k.highPass.b1, -2.0);
    EXPECT_EQ(k.highPass.b2, 1.0);
    EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-10);
    EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-10);
}

// The compliance signals of EBU Tech 3341 and 3342, 1 kHz sines at 48 kHz.
struct ComplianceCase {
    const char* name;
    std::vector<test::ToneSection> sections;
    unsigned channels;
    std::uint32_t mask;
    std::optional<double> integrated;  // also the momentary and short-term maxima where steady
    bool steady;
    std::optional<double> range;
};

TEST(LoudnessMeter, EbuComplianceCases) {
    const std::vector<ComplianceCase> cases{
        {"3341-1", {{-23, 20}}, 2, 0, -23.0, true, {}},
        {"3341-2", {{-33, 20}}, 2, 0, -33.0, true, {}},
        {"3341-3", {{-36, 10}, {-23, 60}, {-36, 10}}, 2, 0, -23.0, false, {}},
        {"3341-4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, 2, 0, -23.0, false, {}},
        {"3341-5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, 2, 0, -23.0, false, {}},
        {"3342-1", {{-20, 20}, {-30, 20}}, 2, 0, {}, false, 10.0},
        {"3342-2", {{-20, 20}, {-15, 20}}, 2, 0, {}, false, 5.0},
        {"3342-3", {{-40, 20}, {-20, 20}}, 2, 0, {}, false, 20.0},
        {"3342-4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 2, 0, {}, false, 15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleFormat format = loudnessFormat(SampleEncoding::Float, 64, static_cast<std::uint16_t>(c.channels), 48000, c.mask);
        const LoudnessFigures figures = measure(format, test::encoded(test::toneSections(c.sections, c.channels, 48000), format), 4);
        if (c.integrated) {
            ASSERT_TRUE(figures.integratedLufs);
            // The standard's tolerance: blocks across a level step and the
            // 1.41 surround weight move the sections' cases by up to 0.03.
            EXPECT_NEAR(*figures.integratedLufs, *c.integrated, c.steady ? 0.01 : 0.1);
        }
        if (c.steady) {
            EXPECT_NEAR(*figures.momentaryMaxLufs, *c.integrated, 0.01);
            EXPECT_NEAR(*figures.shortTermMaxLufs, *c.integrated, 0.01);
        }
        if (c.range) {
            ASSERT_TRUE(figures.rangeLu);
            EXPECT_NEAR(*figures.rangeLu, *c.range, 0.1);
        }
    }
}

// 3341-6: five channels whose weights make -23 LUFS only with the
// surrounds at 1.41: L, R -28, C -24, Ls, Rs -30 dBFS, 20 s.
TEST(LoudnessMeter, FiveChannelsWeighTheSurrounds) {
    const SampleFormat format = loudnessFormat(SampleEncoding::Float, 64, 5, 48000, 0x607);  // L R C SL SR
    const std::vector<double> levels{-28, -28, -24, -30, -30};
    const std::vector<double> tone = test::toneSections({{0, 20}}, 1, 48000);
    std::vector<double> values;
    for (const double sample : tone) {
        for (const double level : levels) values.push_back(sample * std::pow(10.0, level / 20.0));
    }
    const LoudnessFigures figures = measure(format, test::encoded(values, format), 3);
    ASSERT_TRUE(figures.integratedLufs);
    EXPECT_NEAR(*figures.integratedLufs, -23.0, 0.1);
    EXPECT_GT(*figures.integratedLufs, -23.0 - 0.05);  // all at 1.0 it would be -23.39
}

TEST(LoudnessMeter, ChannelWeightsByMaskOrDefault) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t mask;
        std::vector<double> weights;
    };
    const std::vector<Case> cases{
        {1, 0, {1.0}},
        {2, 0, {1.0, 1.0}},
        {4, 0, {1.0, 1.0, 1.41, 1.41}},
        {6, 0, {1.0, 1.0, 1.0, 0.0, 1.41, 1.41}},
        {8, 0, {1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 1.41, 1.41}},
        {3, 0, {1.0, 1.0, 1.0}},                    // no default mask: all 1.0, no LFE assumed
        {5, 0, {1.0, 1.0, 1.0, 1.0, 1.0}},
        {4, 0x10C, {1.0, 0.0, 1.41, 1.0}},          // C, LFE, back centre, then a channel past the mask
        {3, 0x3000, {1.0, 1.0, 1.0}},               // tops
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask);
        EXPECT_EQ(loudnessWeights(loudnessFormat(SampleEncoding::Pcm, 16, c.channels, 48000, c.mask)), c.weights);
    }
}

TEST(LoudnessMeter, TruePeakOfQuarterRateSine) {
    for (const double degrees : {0.0, 45.0, 60.0, 67.5}) {
        SCOPED_TRACE(degrees);
        const SampleFormat format = loudnessFormat(SampleEncoding::Float, 32, 1, 48000);
        std::vector<double> values;
        for (int n = 0; n < 48000; ++n) values.push_back(0.5 * std::sin(std::numbers::pi / 2 * n + degrees * std::numbers::pi / 180));
        const LoudnessFigures figures = measure(format, test::encoded(values, format), 2);
        EXPECT_LE(figures.truePeakDbtp, -6.02 + 0.2);
        EXPECT_GE(figures.truePeakDbtp, -6.02 - 0.4);
        EXPECT_EQ(figures.channels.at(0).truePeakDbtp, figures.truePeakDbtp);
    }
}

// The AVX2 interpolator, sixteen outputs at a time with a scalar tail,
// finds the peak the portable loop finds, on every output count.
TEST(LoudnessMeter, TruePeakPathsAgree) {
    const loudness::TruePeakFilter filter = loudness::truePeakFilterFor(48000);
    std::mt19937_64 random(11);
    std::normal_distribution<float> sample(0.0F, 0.3F);
    for (const std::size_t count : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{267}}) {
        std::vector<float> samples(loudness::historyFrames + count);
        for (float& value : samples) value = sample(random);
        const float portable = loudness::interpolatedPeak(filter, samples.data(), count, 0.0F, KernelPath::Portable);
        const float fast = loudness::interpolatedPeak(filter, samples.data(), count, 0.0F, KernelPath::Avx2);
        EXPECT_NEAR(fast, portable, 1e-6F) << count << " outputs";
        EXPECT_GT(portable, 0.0F);
        // The peak of the last output alone is no larger than the whole's.
        EXPECT_LE(loudness::interpolatedPeak(filter, samples.data() + count - 1, 1, 0.0F, KernelPath::Portable),
                  portable);
    }
}

// Each slice starts from rest 100 ms early; one slice as long as the whole
// signal has no pre-roll and is the exact figure. The pre-roll's error, and
// any dependence on the threads or on how the caller cuts its parts, must
// stay invisible.
TEST(LoudnessMeter, SlicesAndPartsDoNotMoveTheFigures) {
    for (const std::uint32_t rate : {44100U, 96000U, 11025U}) {
        SCOPED_TRACE(rate);
        const SampleFormat format = loudnessFormat(SampleEncoding::Pcm, 24, 2, rate);
        const test::Bytes bytes = test::encoded(test::musicLike(2, rate, 25.0, 7), format);
        const LoudnessFigures exact = measure(format, bytes, 1, 0, 260);
        ASSERT_TRUE(exact.integratedLufs && exact.rangeLu);
        const auto expectNear = [](const LoudnessFigures& a, const LoudnessFigures& b, double tolerance) {
            EXPECT_NEAR(*a.integratedLufs, *b.integratedLufs, tolerance);
            EXPECT_NEAR(*a.rangeLu, *b.rangeLu, tolerance);
            EXPECT_NEAR(*a.momentaryMaxLufs, *b.momentaryMaxLufs, tolerance);
            EXPECT_NEAR(*a.shortTermMaxLufs, *b.shortTermMaxLufs, tolerance);
            EXPECT_NEAR(*a.relativeGateLufs, *b.relativeGateLufs, tolerance);
            EXPECT_NEAR(a.truePeakDbtp, b.truePeakDbtp, tolerance);
        };
        const LoudnessFigures sliced = measure(format, bytes, 5);
        expectNear(exact, sliced, 1e-6);
        // Threads, part sizes and the slice a part leaves unfinished change
        // nothing, to the bit.
        for (const std::size_t part : {1U, 4799U, 65536U, 400000U}) {
            SCOPED_TRACE(part);
            expectNear(sliced, measure(format, bytes, 3, part), 0.0);
            expectNear(sliced, measure(format, bytes, 1, part), 0.0);
            expectNear(sliced, measure(format, bytes, 12, part, 0, true), 0.0);
        }
    }
}

TEST(LoudnessMeter, AbsentFiguresStayAbsent) {
    const SampleFormat format = loudnessFormat(SampleEncoding::Pcm, 16, 2, 48000);
    // 5 s of digital silence: windows exist but pass no gate.
    const LoudnessFigures silent = measure(format, test::Bytes(5 * 48000 * 4, 0), 2);
    EXPECT_FALSE(silent.integratedLufs);
    EXPECT_FALSE(silent.rangeLu);
    EXPECT_FALSE(silent.relativeGateLufs);
    EXPECT_EQ(silent.momentaryMaxLufs, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(silent.shortTermMaxLufs, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(silent.truePeakDbtp, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(silent.absoluteGateLufs, -70.0);
    // A tone below the absolute gate: no integrated loudness either.
    const SampleFormat floats = loudnessFormat(SampleEncoding::Float, 32, 2, 48000);
    const LoudnessFigures quiet = measure(floats, test::encoded(test::toneSections({{-75, 5}}, 2, 48000), floats), 2);
    EXPECT_FALSE(quiet.integratedLufs);
    EXPECT_NEAR(*quiet.momentaryMaxLufs, -75.0, 0.05);
    // 399 ms: not one whole momentary window; 2.9 s: no short-term one.
    const LoudnessFigures shortest = measure(format, test::encoded(test::toneSections({{-20, 0.399}}, 2, 48000), format), 2);
    EXPECT_FALSE(shortest.momentaryMaxLufs);
    EXPECT_FALSE(shortest.integratedLufs);
    const LoudnessFigures shorter = measure(format, test::encoded(test::toneSections({{-20, 2.9}}, 2, 48000), format), 2);
    EXPECT_NEAR(*shorter.integratedLufs, -20.0, 0.01);
    EXPECT_FALSE(shorter.shortTermMaxLufs);
    EXPECT_FALSE(shorter.rangeLu);
}

// Float audio far above full scale is measured, not clipped; NaN and
// infinity count as silence.
TEST(LoudnessMeter, FloatBeyondFullScaleAndNonFinite) {
    const SampleFormat format = loudnessFormat(SampleEncoding::Float, 32, 2, 48000);
    std::vector<double> values = test::toneSections({{40, 5}}, 2, 48000);  // 100x full scale
    const LoudnessFigures loud = measure(format, test::encoded(values, format), 2);
    EXPECT_NEAR(*loud.integratedLufs, 40.0, 0.01);
    EXPECT_NEAR(loud.truePeakDbtp, 40.0, 0.05);
    std::vector<double> holes = test::toneSections({{-20, 5}}, 2, 48000);
    for (std::size_t i = 0; i < holes.size(); i += 997) holes[i] = std::numeric_limits<double>::quiet_NaN();
    holes[5] = std::numeric_limits<double>::infinity();
    const LoudnessFigures withHoles = measure(format, test::encoded(holes, format), 2);
    EXPECT_NEAR(*withHoles.integratedLufs, -20.0, 0.02);
    // A zeroed sample is a click: it may ring past the tone's peak, but no
    // NaN reaches the figure.
    EXPECT_TRUE(std::isfinite(withHoles.truePeakDbtp));
    EXPECT_LT(withHoles.truePeakDbtp, -15.0);
}

TEST(LoudnessMeter, ShortTermCurveEvery100ms) {
    const SampleFormat format = loudnessFormat(SampleEncoding::Pcm, 16, 2, 48000);
    LoudnessMeter meter(format, 2, true);
    const test::Bytes bytes = test::encoded(test::toneSections({{-30, 4}, {-20, 4}}, 2, 48000), format);
    meter.add(bytes.data(), bytes.size());
    const LoudnessFigures figures = meter.figures();
    ASSERT_EQ(figures.shortTermCurve.size(), 80U - 30U + 1U);
    EXPECT_NEAR(figures.shortTermCurve.front(), -30.0, 0.01);
    EXPECT_NEAR(figures.shortTermCurve.back(), -20.0, 0.01);
    EXPECT_EQ(*std::max_element(figures.shortTermCurve.begin(), figures.shortTermCurve.end()), *figures.shortTermMaxLufs);
    // Asking twice gives the same figures: the tail is measured on a copy.
    EXPECT_EQ(meter.figures().shortTermCurve, figures.shortTermCurve);
}

// The sink sees the kept curve's values as they come, each with the frames
// of its 100 ms step: the steps follow on without a gap from the end of the
// first 3 s window to the end of the audio, at a rate whose tenths of a
// second are uneven, fed in parts that split the slices, threaded or not.
// The tail that figures() finishes may come again, with the same values;
// a last part shorter than a step has no value of its own.
TEST(LoudnessMeter, ShortTermSinkGetsTheCurveWithItsSteps) {
    constexpr std::uint32_t rate = 11025;
    const SampleFormat format = loudnessFormat(SampleEncoding::Pcm, 16, 2, rate);
    const test::Bytes bytes = test::encoded(test::toneSections({{-30, 3.5}, {-20, 2.25}}, 2, rate), format);
    const std::uint64_t totalFrames = bytes.size() / format.blockAlign();
    for (const unsigned threads : {1U, 2U}) {
        SCOPED_TRACE(threads);
        LoudnessMeter meter(format, threads, true);
        std::map<std::uint64_t, std::pair<std::uint64_t, double>> steps;  // first frame: end, loudness
        meter.setShortTermSink([&](std::uint64_t first, std::uint64_t end, double lufs) {
            const auto [at, added] = steps.try_emplace(first, end, lufs);
            if (!added) {
                EXPECT_EQ(at->second, std::make_pair(end, lufs)) << first;
            }
        });
        constexpr std::size_t part = 4 * 3001;
        for (std::size_t at = 0; at < bytes.size(); at += part) {
            meter.add(bytes.data() + at, std::min(part, bytes.size() - at));
        }
        const LoudnessFigures figures = meter.figures();
        ASSERT_EQ(steps.size(), figures.shortTermCurve.size());
        std::uint64_t expectedFirst = steps.begin()->first;
        std::size_t index = 0;
        for (const auto& [first, step] : steps) {
            EXPECT_EQ(first, expectedFirst) << index;
            EXPECT_GT(step.first, first);
            EXPECT_EQ(step.second, figures.shortTermCurve[index]) << index;
            expectedFirst = step.first;
            ++index;
        }
        EXPECT_EQ(steps.begin()->second.first, 3U * rate);  // the first whole window ends at 3 s
        EXPECT_LE(steps.rbegin()->second.first, totalFrames);
        EXPECT_GT(steps.rbegin()->second.first + rate / 10, totalFrames);
    }
}

TEST(LoudnessHistogram, MergeOfHalvesEqualsTheWholeAndBinsRoundTrip) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> lufs(-80.0, 110.0);  // below the gate to past the top bin
    LoudnessHistogram whole;
    LoudnessHistogram first;
    LoudnessHistogram second;
    for (int i = 0; i < 20000; ++i) {
        const double energy = energyOfLufs(lufs(random));
        whole.add(energy);
        (i % 3 == 0 ? first : second).add(energy);
    }
    LoudnessHistogram merged = first;
    merged.merge(second);
    EXPECT_EQ(merged.count(), whole.count());
    // The bins below the top hold integers: equal to the bit. The top bin's
    // double sum may round differently in another order.
    const auto wholeBins = whole.exportBins();
    const auto mergedBins = merged.exportBins();
    ASSERT_EQ(wholeBins.size(), mergedBins.size());
    for (std::size_t i = 0; i + 1 < wholeBins.size(); ++i) ASSERT_EQ(wholeBins[i], mergedBins[i]);
    EXPECT_EQ(wholeBins.back().index, LoudnessHistogram::topBin);
    LoudnessFigures a;
    LoudnessFigures b;
    gateFigures(whole, whole, a);
    gateFigures(merged, merged, b);
    EXPECT_NEAR(*a.integratedLufs, *b.integratedLufs, 1e-12);
    EXPECT_EQ(a.rangeLu, b.rangeLu);

    const auto imported = LoudnessHistogram::importBins(wholeBins);
    ASSERT_TRUE(imported);
    EXPECT_EQ(*imported, whole);
    auto outOfOrder = wholeBins;
    std::swap(outOfOrder[0], outOfOrder[1]);
    EXPECT_FALSE(LoudnessHistogram::importBins(outOfOrder));
    EXPECT_FALSE(LoudnessHistogram::importBins(std::vector<HistogramBin>{{LoudnessHistogram::topBin + 1, 1, 0}}));
}

// A value just at the gate's energy counts; one just under does not.
TEST(LoudnessHistogram, AbsoluteGateIsInclusive) {
    LoudnessHistogram histogram;
    histogram.add(energyOfLufs(-70.0));
    histogram.add(std::nextafter(energyOfLufs(-70.0), 0.0));
    EXPECT_EQ(histogram.count(), 1U);
}

}  // namespace
}  // namespace tambrelo
