// The report's per-channel figures against a sample-by-sample walk: peaks
// with their first frame, and the samples a gain clamps, on every kernel
// path this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "level/kernels/Stereo16Kernels.h"
#include "level/kernels/ReportFigures.h"
#include "support/ReportCheck.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

std::vector<KernelPath> pathsThatRun() {
    std::vector<KernelPath> paths{KernelPath::Portable};
    if (kernelPathRuns(KernelPath::Avx2)) paths.push_back(KernelPath::Avx2);
    return paths;
}

Bytes samplesBytes(const std::vector<std::int16_t>& samples) {
    Bytes bytes;
    for (const std::int16_t s : samples) {
        const auto word = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

// Quiet noise with a few planted loud samples, some tied.
std::vector<std::int16_t> plantedSamples(std::size_t frames, std::size_t channels, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> quiet(-3000, 3000);
    std::vector<std::int16_t> samples(frames * channels);
    for (auto& s : samples) s = static_cast<std::int16_t>(quiet(random));
    std::uniform_int_distribution<std::size_t> where(0, samples.size() - 1);
    const std::int16_t loud[] = {-32768, 32767, 20000, -20000, 20000, 9999};
    for (const std::int16_t value : loud) samples[where(random)] = value;
    return samples;
}

std::uint32_t levelOf(std::int32_t s) { return static_cast<std::uint32_t>(s < 0 ? -s : s); }

SampleFormat pcm16(std::size_t channels) {
    SampleFormat format;
    format.channels = static_cast<std::uint16_t>(channels);
    return format;
}

TEST(ChannelPeaks, LoudestLevelAndItsFirstFrameAcrossParts) {
    for (const KernelPath path : pathsThatRun()) {
        for (const std::size_t channels : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
            for (const std::uint32_t seed : {1U, 2U, 3U}) {
                const std::size_t frames = 5000 + seed * 37;
                const std::vector<std::int16_t> samples = plantedSamples(frames, channels, seed);
                std::vector<ChannelPeak> expected(channels);
                for (std::size_t f = 0; f < frames; ++f) {
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::uint32_t level = levelOf(samples[f * channels + c]);
                        if (level > expected[c].level) expected[c] = {static_cast<double>(level), f};
                    }
                }
                // Uneven parts, so blocks straddle part ends.
                const Bytes bytes = samplesBytes(samples);
                std::vector<ChannelPeak> got(channels);
                std::array<double, 5> references{};
                FigureMeter meter(pcm16(channels));
                const std::size_t frameBytes = 2 * channels;
                std::size_t firstFrame = 0;
                for (const std::size_t partFrames : {std::size_t{1}, std::size_t{1000}, std::size_t{77}, frames}) {
                    const std::size_t take = std::min(partFrames, frames - firstFrame);
                    std::uint32_t partPeak = 0;
                    for (std::size_t i = firstFrame * channels; i < (firstFrame + take) * channels; ++i) {
                        partPeak = std::max(partPeak, levelOf(samples[i]));
                    }
                    EXPECT_EQ(meter.gather(std::span(bytes).subspan(firstFrame * frameBytes, take * frameBytes),
                                                    firstFrame, got, references, path),
                              static_cast<double>(partPeak));
                    firstFrame += take;
                }
                for (std::size_t c = 0; c < channels; ++c) {
                    EXPECT_EQ(got[c].level, expected[c].level) << "channel " << c << " of " << channels;
                    EXPECT_EQ(got[c].firstFrame, expected[c].firstFrame) << "channel " << c << " of " << channels;
                }
            }
        }
    }
}

TEST(ChannelPeaks, TiesKeepTheEarlierFrameAndSilenceStaysZero) {
    // Left peaks at 16384 in frames 3 and 200 (as -16384 first); right is silent.
    std::vector<std::int16_t> samples(2 * 300, 0);
    samples[2 * 3] = -16384;
    samples[2 * 200] = 16384;
    samples[2 * 100] = 100;
    for (const KernelPath path : pathsThatRun()) {
        std::vector<ChannelPeak> peaks(2);
        std::array<double, 5> references{};
        FigureMeter meter(pcm16(2));
        EXPECT_EQ(meter.gather(samplesBytes(samples), 1000, peaks, references, path), 16384.0);
        EXPECT_EQ(peaks[0].level, 16384.0);
        EXPECT_EQ(peaks[0].firstFrame, 1003U);
        EXPECT_EQ(peaks[1].level, 0.0);
    }
}

// The references FigureMeter::gather leaves after the parts in order,
// the samples taken as frames of the given channel count.
std::array<double, 5> budgetsOver(const std::vector<std::vector<std::int16_t>>& parts,
                                  const std::vector<std::size_t>& order, std::size_t channels, KernelPath path) {
    std::array<double, 5> references{};
    std::vector<ChannelPeak> peaks(channels);
    FigureMeter meter(pcm16(channels));
    for (const std::size_t p : order) meter.gather(samplesBytes(parts[p]), 0, peaks, references, path);
    return references;
}

std::vector<std::int16_t> levelsAt(std::size_t count, std::int16_t level, std::size_t length) {
    std::vector<std::int16_t> samples(length, 0);
    for (std::size_t i = 0; i < count; ++i) samples[i * (length / count)] = static_cast<std::int16_t>(i % 2 ? level : -level);
    return samples;
}

TEST(BudgetReferences, EachBudgetGivesWhatTheAnalysisWithThatBudgetFinds) {
    std::mt19937 random(7);
    std::vector<std::vector<std::int16_t>> parts;
    parts.push_back(plantedSamples(100000, 2, 11));                 // loud few above noise
    parts.push_back(std::vector<std::int16_t>(4000, 0));            // silent
    parts.push_back(std::vector<std::int16_t>(4000, -32768));       // all at full scale
    std::vector<std::int16_t> sparse(4000, 0);                      // fewer non-zero samples than the budgets
    for (int i = 0; i < 50; ++i) sparse[static_cast<std::size_t>(i) * 80] = static_cast<std::int16_t>(1000 + i);
    parts.push_back(sparse);
    std::vector<std::int16_t> ramp;                                  // every level a few times
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int i = 0; i < 300000; ++i) ramp.push_back(static_cast<std::int16_t>(any(random)));
    parts.push_back(ramp);
    // A part that raises the small budgets' references but, with fewer
    // samples than the largest budget, not that one; then one that raises
    // only the largest.
    parts.push_back(levelsAt(2000, 10000, 20000));
    parts.push_back(levelsAt(500, 20000, 20000));
    parts.push_back(levelsAt(1500, 15000, 20000));
    const std::uint32_t budgets[] = {0, 1, 10, 100, 1000};
    // Every order keeps the largest part reference of each budget.
    const std::vector<std::vector<std::size_t>> orders = {{0}, {1}, {2}, {3}, {4},      {1, 0, 3}, {3, 0, 4, 2},
                                                          {0, 3, 1}, {4, 0}, {5, 6, 7}, {6, 5, 7, 3}};
    for (const KernelPath path : pathsThatRun()) {
        for (const std::size_t channels : {std::size_t{1}, std::size_t{2}}) {
            for (const auto& order : orders) {
                const std::array<double, 5> references = budgetsOver(parts, order, channels, path);
                for (std::size_t b = 0; b < 5; ++b) {
                    std::uint32_t expected = 0;
                    for (const std::size_t p : order) expected = std::max(expected, test::referenceByScan(parts[p], budgets[b]));
                    EXPECT_EQ(references[b], static_cast<double>(expected))
                        << "budget " << budgets[b] << ", parts from " << order.front() << ", channels " << channels;
                }
            }
        }
    }
    // The crafted parts' references, worked out by hand.
    EXPECT_EQ(budgetsOver(parts, {5, 6, 7}, 2, fastestKernelPath()),
              (std::array<double, 5>{20001, 20001, 20001, 20001, 15001}));
}

// With no clip allowed, a 16-bit part's figures give the analysis its
// levels, as the meter measures them; with clips allowed they give none.
TEST(BudgetReferences, SixteenBitLevelsFromTheLastPartAtNoClips) {
    const std::vector<std::vector<std::int16_t>> parts = {plantedSamples(3000, 2, 3), std::vector<std::int16_t>(600, 0),
                                                          std::vector<std::int16_t>(600, -32768)};
    for (const std::size_t channels : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
        FigureMeter figures(pcm16(channels));
        std::vector<ChannelPeak> peaks(channels);
        std::array<double, 5> references{};
        for (const auto& samples : parts) {
            const Bytes bytes = samplesBytes(samples);
            figures.gather(bytes, 0, peaks, references);
            const auto got = figures.lastPartLevels(0);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, SampleLevelMeter().measure(bytes, pcm16(channels), 0)) << channels << " channels";
            EXPECT_FALSE(figures.lastPartLevels(1).has_value());
        }
    }
}

// The exact results of both gain steps, and whether they leave 16 bits.
bool floatClamps(std::int32_t s, float gain) {
    const double product = static_cast<double>(s) * static_cast<double>(gain);
    if (std::isnan(product)) return false;
    return product >= 32768.0 || product <= -32769.0;
}
bool fixedClamps(std::int32_t s, std::uint32_t gain) {
    const std::int64_t scaled = (static_cast<std::int64_t>(s) * gain) >> 12;
    return scaled > 32767 || scaled < -32768;
}

// The stereo gain kernel's count in its own walk: the counter's, with or
// without the exchange, and the same samples out as the gain alone gives.
void expectTallied(const Bytes& bytes, NormalizeMode mode, const GainSet& gains, std::uint64_t expected,
                   KernelPath path) {
    const ClampCounter counter(pcm16(2), mode, gains);
    for (const bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "not swapped");
        std::vector<std::uint64_t> tallied(2, 0);
        const ClampTally tally = counter.tally(tallied.data());
        Bytes counted = bytes;
        Bytes plain = bytes;
        if (mode == NormalizeMode::Float) {
            applyFloatGain(counted, pcm16(2), gains.floatGain, path, swap, &tally);
            applyFloatGain(plain, pcm16(2), gains.floatGain, path, swap);
        } else {
            applyFixedGain(counted, pcm16(2), gains.fixedGain, path, swap, &tally);
            applyFixedGain(plain, pcm16(2), gains.fixedGain, path, swap);
        }
        EXPECT_EQ(counted, plain);
        EXPECT_EQ(tallied[0], expected);
        EXPECT_EQ(tallied[1], expected);
    }
}

TEST(ClampCounts, MatchTheSamplesWhoseExactResultLeaves16Bits) {
    // Every sample value once per channel, the right channel reversed.
    std::vector<std::int16_t> samples;
    for (std::int32_t s = -32768; s <= 32767; ++s) {
        samples.push_back(static_cast<std::int16_t>(s));
        samples.push_back(static_cast<std::int16_t>(-1 - s));
    }
    const Bytes bytes = samplesBytes(samples);
    const float floatGains[] = {0.5F, 1.0F, 1.9998779296875F, 2.1134891510009766F, 3.0F, 32768.0F, INFINITY};
    const std::uint32_t fixedGains[] = {2048, 4096, 4097, 8169, 8656, 133849088U, 0xFFFFFFFFU};
    for (const KernelPath path : pathsThatRun()) {
        for (const float gain : floatGains) {
            std::uint64_t expected = 0;
            for (std::int32_t s = -32768; s <= 32767; ++s) expected += floatClamps(s, gain) ? 1U : 0U;
            std::vector<std::uint64_t> clamped(2, 0);
            ClampCounter(pcm16(2), NormalizeMode::Float, GainSet{gain, 0}).count(bytes, clamped, path);
            EXPECT_EQ(clamped[0], expected) << "float gain " << gain;
            EXPECT_EQ(clamped[1], expected) << "float gain " << gain;
            expectTallied(bytes, NormalizeMode::Float, GainSet{gain, 0}, expected, path);
        }
        for (const std::uint32_t gain : fixedGains) {
            std::uint64_t expected = 0;
            for (std::int32_t s = -32768; s <= 32767; ++s) expected += fixedClamps(s, gain) ? 1U : 0U;
            std::vector<std::uint64_t> clamped(2, 0);
            ClampCounter(pcm16(2), NormalizeMode::Integer, GainSet{0.0F, gain}).count(bytes, clamped, path);
            EXPECT_EQ(clamped[0], expected) << "fixed gain " << gain;
            EXPECT_EQ(clamped[1], expected) << "fixed gain " << gain;
            expectTallied(bytes, NormalizeMode::Integer, GainSet{0.0F, gain}, expected, path);
        }
    }
    // Anchors: a gain of 2 clamps 16384..32767 and -32768..-16385.
    std::vector<std::uint64_t> clamped(2, 0);
    ClampCounter(pcm16(2), NormalizeMode::Float, GainSet{2.0F, 0}).count(bytes, clamped);
    EXPECT_EQ(clamped[0], 16384U + 16384U);
    clamped.assign(2, 0);
    ClampCounter(pcm16(2), NormalizeMode::Integer, GainSet{0.0F, 4096}).count(bytes, clamped);
    EXPECT_EQ(clamped[0], 0U);
}

TEST(ClampCounts, CountPerChannelAndAddUp) {
    // Left loud, right quiet, in frames of 6 channels too.
    for (const std::size_t channels : {std::size_t{2}, std::size_t{6}}) {
        std::vector<std::int16_t> samples(channels * 1000, 100);
        for (std::size_t f = 0; f < 1000; f += 10) samples[f * channels] = 30000;
        samples[channels * 999 + channels - 1] = -30000;
        std::vector<std::uint64_t> clamped(channels, 7);
        ClampCounter(pcm16(channels), NormalizeMode::Float, GainSet{2.0F, 0}).count(samplesBytes(samples), clamped);
        EXPECT_EQ(clamped[0], 7U + 100U);
        EXPECT_EQ(clamped[channels - 1], 7U + 1U);
        if (channels > 2) {
            EXPECT_EQ(clamped[1], 7U);
        }
    }
}

// Little-endian bytes of integer samples of the given width (8-bit stored
// offset by 128), or of floats.
Bytes integerBytes(const std::vector<std::int64_t>& samples, std::uint16_t bits) {
    Bytes bytes;
    for (const std::int64_t s : samples) {
        const auto word = static_cast<std::uint64_t>(bits == 8 ? s + 128 : s);
        for (std::uint16_t i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

Bytes floatBytes(const std::vector<float>& samples) {
    Bytes bytes;
    for (const float s : samples) {
        std::uint32_t word = 0;
        std::memcpy(&word, &s, sizeof word);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

TEST(OtherFormats, PeaksInSixteenBitUnitsAndClampsOfTheContainer) {
    // 24-bit stereo: left peaks at -2^23 (full scale, 32768 in 16-bit
    // units) in frame 2, right at 3 x 2^8 + 128 (3.5 units) in frame 1.
    SampleFormat pcm24 = pcm16(2);
    pcm24.bits = 24;
    pcm24.validBits = 24;
    const Bytes bytes24 = integerBytes({10, 0, 100, 3 * 256 + 128, -8388608, -5, 7, 3 * 256 + 128}, 24);
    std::vector<ChannelPeak> peaks(2);
    std::array<double, 5> references{};
    FigureMeter meter24(pcm24);
    EXPECT_EQ(meter24.gather(bytes24, 0, peaks, references), 32768.0);
    EXPECT_EQ(peaks[0].level, 32768.0);
    EXPECT_EQ(peaks[0].firstFrame, 2U);
    EXPECT_EQ(peaks[1].level, 3.5);
    EXPECT_EQ(peaks[1].firstFrame, 1U);
    // Budget 0: one step of the container above the loudest sample, at most full scale.
    EXPECT_EQ(references[0], 32768.0);
    // A gain of 2 clamps the samples at or beyond half of the 24-bit range.
    const Bytes loud = integerBytes({4194304, 4194303, -4194304, -4194305}, 24);
    std::vector<std::uint64_t> clamped(2, 0);
    ClampCounter(pcm24, NormalizeMode::Float, GainSet{2.0F, 0}).count(loud, clamped);
    EXPECT_EQ(clamped, (std::vector<std::uint64_t>{1, 1}));
    clamped.assign(2, 0);
    ClampCounter(pcm24, NormalizeMode::Integer, GainSet{0.0F, 8192}).count(loud, clamped);
    EXPECT_EQ(clamped, (std::vector<std::uint64_t>{1, 1}));

    // 8-bit mono: 0 and 255 as stored are -128 and +127, 32768 and 32512 units.
    SampleFormat pcm8 = pcm16(1);
    pcm8.bits = 8;
    std::vector<ChannelPeak> mono(1);
    std::array<double, 5> monoReferences{};
    FigureMeter meter8(pcm8);
    EXPECT_EQ(meter8.gather(integerBytes({0, 127, -5}, 8), 40, mono, monoReferences), 32512.0);
    EXPECT_EQ(mono[0].firstFrame, 41U);

    // Float stereo: a NaN has no level, a sample past full scale is above 32768; never clamped.
    SampleFormat float32 = pcm16(2);
    float32.encoding = SampleEncoding::Float;
    float32.bits = 32;
    float32.formatTag = 3;
    std::vector<ChannelPeak> floats(2);
    std::array<double, 5> floatReferences{};
    FigureMeter meterFloat(float32);
    meterFloat.gather(floatBytes({NAN, 0.25F, 1.5F, -0.5F}), 0, floats, floatReferences);
    EXPECT_EQ(floats[0].level, 1.5 * 32768);
    EXPECT_EQ(floats[0].firstFrame, 1U);
    EXPECT_EQ(floats[1].level, 0.5 * 32768);
    std::vector<std::uint64_t> floatClamped(2, 0);
    ClampCounter(float32, NormalizeMode::Float, GainSet{4.0F, 0}).count(floatBytes({1.0F, -1.0F}), floatClamped);
    EXPECT_EQ(floatClamped, (std::vector<std::uint64_t>{0, 0}));
}

}  // namespace
}  // namespace tambrelo

namespace tambrelo {
namespace {

// 24-bit stereo over parts of differing loudness, in both orders, so the
// floor that later parts are measured from moves: peaks with their first
// frame, every budget's reference and the clamps, against the sorted
// levels of each part.
TEST(OtherFormats, FiguresOverPartsMatchTheSortedLevels) {
    SampleFormat pcm24 = pcm16(2);
    pcm24.bits = 24;
    pcm24.validBits = 24;
    constexpr std::int32_t fullScale24 = 8388608;
    std::mt19937 random(7);
    std::vector<std::vector<std::int32_t>> parts;
    for (const std::int32_t loudness : {100000, 8388607, 3000000, 40}) {
        std::uniform_int_distribution<std::int32_t> values(-loudness, loudness);
        std::vector<std::int32_t> part(2 * (3000 + parts.size() * 111));
        for (auto& value : part) value = values(random);
        for (std::size_t i = 0; i < part.size(); i += 13) part[i] = 0;
        parts.push_back(part);
    }
    parts[1][10] = -fullScale24;
    parts[2][7] = 8388607;
    for (const bool reversed : {false, true}) {
        std::vector<std::vector<std::int32_t>> order = parts;
        if (reversed) std::reverse(order.begin(), order.end());
        for (const KernelPath path : pathsThatRun()) {
            FigureMeter meter(pcm24);
            std::vector<ChannelPeak> peaks(2);
            std::array<double, 5> references{};
            std::vector<std::uint32_t> expectedPeak(2, 0);
            std::vector<std::uint64_t> expectedFrame(2, 0);
            std::array<double, 5> expectedReferences{};
            std::uint64_t firstFrame = 0;
            for (const std::vector<std::int32_t>& part : order) {
                std::vector<std::uint32_t> levels;
                for (std::size_t i = 0; i < part.size(); ++i) {
                    const std::uint32_t level = levelOf(part[i]);
                    if (level != 0) levels.push_back(level);
                    if (level > expectedPeak[i % 2]) {
                        expectedPeak[i % 2] = level;
                        expectedFrame[i % 2] = firstFrame + i / 2;
                    }
                }
                std::sort(levels.begin(), levels.end(), std::greater<>());
                const std::uint32_t budgets[] = {0, 1, 10, 100, 1000};
                for (std::size_t b = 0; b < 5; ++b) {
                    const double reference =
                        levels.size() > budgets[b] ? std::min<double>(levels[budgets[b]] + 1.0, fullScale24) : 1.0;
                    expectedReferences[b] = std::max(expectedReferences[b], reference / 256.0);
                }
                std::vector<std::int64_t> wide(part.begin(), part.end());
                const double partPeak = levels.empty() ? 0.0 : levels[0] / 256.0;
                EXPECT_EQ(meter.gather(integerBytes(wide, 24), firstFrame, peaks, references, path), partPeak);
                firstFrame += part.size() / 2;
            }
            for (std::size_t c = 0; c < 2; ++c) {
                EXPECT_EQ(peaks[c].level, expectedPeak[c] / 256.0) << "channel " << c;
                EXPECT_EQ(peaks[c].firstFrame, expectedFrame[c]) << "channel " << c;
            }
            for (std::size_t b = 0; b < 5; ++b) EXPECT_EQ(references[b], expectedReferences[b]) << "budget " << b;
        }
    }

    // The first part's levels for the analysis, at a budget and between budgets.
    FigureMeter meter(pcm24);
    std::vector<ChannelPeak> peaks(2);
    std::array<double, 5> references{};
    std::vector<std::int64_t> wide(parts[0].begin(), parts[0].end());
    meter.gather(integerBytes(wide, 24), 0, peaks, references);
    std::vector<std::uint32_t> levels;
    for (const std::int32_t value : parts[0]) {
        if (value != 0) levels.push_back(levelOf(value));
    }
    std::sort(levels.begin(), levels.end(), std::greater<>());
    for (const std::uint32_t maxClips : {0U, 5U, 100U, 999U}) {
        const auto got = meter.lastPartLevels(maxClips);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->peak, levels[0]);
        EXPECT_EQ(got->reference, levels[maxClips] + 1.0) << maxClips;
    }
    EXPECT_FALSE(meter.lastPartLevels(1001).has_value());

    // Clamps under a gain of 1.5 and of 3 (as 4096ths), sample by sample.
    for (const std::vector<std::int32_t>& part : parts) {
        std::vector<std::uint64_t> floatExpected(2, 0);
        std::vector<std::uint64_t> fixedExpected(2, 0);
        for (std::size_t i = 0; i < part.size(); ++i) {
            const double product = std::trunc(part[i] * 1.5);
            if (product > 8388607.0 || product < -8388608.0) ++floatExpected[i % 2];
            const std::int64_t fixed = (std::int64_t{part[i]} * 12288) >> 12;
            if (fixed > 8388607 || fixed < -8388608) ++fixedExpected[i % 2];
        }
        std::vector<std::int64_t> partWide(part.begin(), part.end());
        const Bytes bytes = integerBytes(partWide, 24);
        for (const KernelPath path : pathsThatRun()) {
            std::vector<std::uint64_t> clamped(2, 0);
            ClampCounter(pcm24, NormalizeMode::Float, GainSet{1.5F, 0}).count(bytes, clamped, path);
            EXPECT_EQ(clamped, floatExpected);
            clamped.assign(2, 0);
            ClampCounter(pcm24, NormalizeMode::Integer, GainSet{0.0F, 12288}).count(bytes, clamped, path);
            EXPECT_EQ(clamped, fixedExpected);
        }
    }
}

// A part's figures as the test reckons them from its values: levels in
// 16-bit units (unit per step of the container), NaN and infinity none.
struct ReckonedFigures {
    std::vector<ChannelPeak> peaks;
    double partPeak = 0.0;
    std::array<double, 5> references{};
};

ReckonedFigures reckonFigures(const std::vector<double>& values, std::size_t channels, std::uint64_t firstFrame,
                              bool isFloat) {
    const double unit = isFloat ? 32768.0 : 1.0 / 256.0;
    const double fullScale = isFloat ? 1.0 : 8388608.0;
    ReckonedFigures figures;
    figures.peaks.resize(channels);
    std::vector<double> levels;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double level = std::isfinite(values[i]) ? std::fabs(values[i]) : 0.0;
        if (level != 0.0) levels.push_back(level);
        ChannelPeak& peak = figures.peaks[i % channels];
        if (level * unit > peak.level) peak = {level * unit, firstFrame + i / channels};
    }
    std::sort(levels.begin(), levels.end(), std::greater<>());
    figures.partPeak = levels.empty() ? 0.0 : levels.front() * unit;
    for (std::size_t b = 0; b < figures.references.size(); ++b) {
        const std::size_t budget = reportClipBudgets[b];
        double reference = isFloat ? 1.0 / 32768.0 : 1.0;
        if (levels.size() > budget) reference = isFloat ? levels[budget] : std::min(levels[budget] + 1.0, fullScale);
        figures.references[b] = reference * unit;
    }
    return figures;
}

void expectGathered(const SampleFormat& format, std::span<const std::uint8_t> part, std::uint64_t firstFrame,
                    const ReckonedFigures& expected, KernelPath path, const std::string& where) {
    FigureMeter meter(format);
    std::vector<ChannelPeak> peaks(format.channels);
    std::array<double, 5> references{};
    ASSERT_EQ(meter.gather(part, firstFrame, peaks, references, path), expected.partPeak) << where;
    for (std::size_t c = 0; c < peaks.size(); ++c) {
        ASSERT_EQ(peaks[c].level, expected.peaks[c].level) << where << ", channel " << c;
        if (expected.peaks[c].level != 0.0) {
            ASSERT_EQ(peaks[c].firstFrame, expected.peaks[c].firstFrame) << where << ", channel " << c;
        }
    }
    ASSERT_EQ(references, expected.references) << where;
}

// The figures of 24-bit and float parts come from one scan per block of
// 256 samples and per run of 16 within it; 24-bit takes a byte shuffle of
// four, then eight samples a step, where the path has one, and finishes
// the rest four and one at a time. Every length up to a few steps and
// around the block ends, a lone peak at each position that matters, and
// NaN, infinity and silence among the samples: per-channel peaks with
// their first frames, the part's peak and every budget's reference,
// against the test's own reckoning. The part is looked at between loud
// guard bytes, so a look past either end shows in the peak, and alone in a
// buffer of its own size, so a sanitizer build sees any load past its end.
TEST(OtherFormats, FiguresOfEveryLengthAndPeakPosition) {
    constexpr std::size_t guard = 48;
    constexpr std::uint64_t firstFrame = 1000;
    std::mt19937 random(23);
    std::uniform_int_distribution<std::int32_t> quietInt(-4000, 4000);
    std::uniform_real_distribution<float> quietFloat(-0.25F, 0.25F);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 96; ++n) lengths.push_back(n);
    for (std::size_t n = 250; n <= 262; ++n) lengths.push_back(n);
    for (std::size_t n = 506; n <= 520; ++n) lengths.push_back(n);
    for (const bool isFloat : {false, true}) {
        SampleFormat format = pcm16(1);
        format.bits = isFloat ? 32 : 24;
        format.validBits = format.bits;
        if (isFloat) {
            format.encoding = SampleEncoding::Float;
            format.formatTag = 3;
        }
        // Beyond the noise: full scale and past it, and just above the noise.
        const std::vector<double> loudPeaks = isFloat ? std::vector<double>{1.5, -1.0, -0.3125, 0.25 + 0x1p-22}
                                                      : std::vector<double>{-8388608, 8388607, -4001, 6000};
        for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{6}}) {
            format.channels = channels;
            for (const std::size_t samples : lengths) {
                if (samples % channels != 0) continue;
                for (std::size_t at = 0; at < samples; ++at) {
                    const bool matters = samples <= 96 || at < 20 || at + 20 > samples || at % 16 == 0 ||
                                         at % 16 == 15 || at % 37 == 0;
                    if (!matters) continue;
                    for (const double peak : loudPeaks) {
                        std::vector<double> values(samples);
                        for (std::size_t i = 0; i < samples; ++i) {
                            if (i % 13 == 5) continue;
                            values[i] = isFloat ? static_cast<double>(quietFloat(random))
                                                : static_cast<double>(quietInt(random));
                        }
                        if (isFloat && samples > 3) {
                            values[(at + 1) % samples] = std::nan("");
                            values[(at + 2) % samples] = -HUGE_VAL;
                            values[(at + 3) % samples] = -0.0;
                        }
                        values[at] = peak;
                        const Bytes part = isFloat ? floatBytes(std::vector<float>(values.begin(), values.end()))
                                                   : integerBytes({values.begin(), values.end()}, 24);
                        const Bytes alone(part.begin(), part.end());  // no room past its end
                        Bytes guarded(guard, 0x7F);
                        guarded.insert(guarded.end(), part.begin(), part.end());
                        guarded.insert(guarded.end(), guard, 0x7F);
                        const ReckonedFigures expected = reckonFigures(values, channels, firstFrame, isFloat);
                        for (const KernelPath path : pathsThatRun()) {
                            const std::string where = std::string(isFloat ? "float" : "24-bit") + " x" +
                                                      std::to_string(channels) + ", " + std::to_string(samples) +
                                                      " samples, peak " + std::to_string(peak) + " at " +
                                                      std::to_string(at) +
                                                      (path == KernelPath::Avx2 ? " avx2" : " portable");
                            ASSERT_NO_FATAL_FAILURE(expectGathered(format, alone, firstFrame, expected, path, where));
                            ASSERT_NO_FATAL_FAILURE(expectGathered(
                                format, std::span<const std::uint8_t>(guarded).subspan(guard, part.size()), firstFrame,
                                expected, path, where + ", between guards"));
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tambrelo
