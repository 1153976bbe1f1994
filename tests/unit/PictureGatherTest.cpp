// The picture's looks at the audio: the per-channel peak kernel against
// each channel's loudest sample found here sample by sample, its stand-in
// for the analysis's meter, and the processing pass's gatherer, whose
// columns must hold only the parts that were finished and the output only
// where it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "level/PictureGather.h"
#include "level/kernels/PictureKernels.h"
#include "level/kernels/SampleKernels.h"
#include "support/SampleBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

SampleFormat formatOf(unsigned bits, bool isFloat, std::uint16_t channels) {
    SampleFormat format;
    format.encoding = isFloat ? SampleEncoding::Float : SampleEncoding::Pcm;
    format.bits = static_cast<std::uint16_t>(bits);
    format.validBits = static_cast<std::uint16_t>(bits);
    format.channels = channels;
    format.formatTag = isFloat ? 3 : 1;
    return format;
}

// Random samples with every extreme among them: full scale both ways, and
// for float NaN, infinities and values over full scale.
Bytes randomSamples(const SampleFormat& format, std::size_t samples, std::mt19937& random,
                    std::vector<double>& levels) {
    levels.clear();
    if (format.isFloat()) {
        std::vector<double> values(samples);
        std::uniform_real_distribution<double> uniform(-1.5, 1.5);
        const std::vector<double> special{std::nan(""), INFINITY, -INFINITY, -1.0, 1.0, 0.0};
        for (std::size_t i = 0; i < samples; ++i) {
            values[i] = i % 37 == 5 ? special[(i / 37) % special.size()] : uniform(random) * (i % 7 == 0 ? 1 : 0.1);
            if (format.bits == 32) values[i] = static_cast<float>(values[i]);
            levels.push_back(std::isfinite(values[i]) ? std::fabs(values[i]) : 0.0);
        }
        return test::floatSamples(values, format.bits);
    }
    const std::int64_t highest = (std::int64_t{1} << (format.bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> uniform(-highest - 1, highest);
    std::vector<std::int64_t> values(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        values[i] = i % 41 == 3 ? -highest - 1 : uniform(random) / (i % 5 == 0 ? 1 : 16);
        levels.push_back(static_cast<double>(values[i] < 0 ? -values[i] : values[i]));
    }
    for (double& level : levels) level /= format.fullScale();
    return test::intSamples(values, format.bits);
}

std::vector<KernelPath> pathsHere() {
    std::vector<KernelPath> paths{KernelPath::Portable};
    if (kernelPathRuns(KernelPath::Avx2)) paths.push_back(KernelPath::Avx2);
    return paths;
}

struct Encoding {
    unsigned bits;
    bool isFloat;
};
constexpr Encoding encodings[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {64, true}};

// Every format and channel count, lane counts that the channels divide
// and ones they do not, runs shorter than a step and longer.
TEST(PictureGather, ChannelKeysGiveEachChannelsLoudestSample) {
    std::mt19937 random(7);
    for (const Encoding encoding : encodings) {
        for (const std::uint16_t channels : std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 8, 12, 32}) {
            for (const std::size_t frames : std::vector<std::size_t>{0, 1, 31, 517}) {
                const SampleFormat format = formatOf(encoding.bits, encoding.isFloat, channels);
                SCOPED_TRACE(testing::Message() << encoding.bits << (encoding.isFloat ? " float " : " PCM ") << channels
                                                << " channels, " << frames << " frames");
                std::vector<double> levels;
                Bytes bytes = randomSamples(format, frames * channels, random, levels);
                if (format.blockAlign() > 1) bytes.push_back(0x7F);  // a partial frame is no frame
                std::vector<double> expected(channels, 0.0);
                for (std::size_t i = 0; i < levels.size(); ++i) {
                    expected[i % channels] = std::max(expected[i % channels], levels[i]);
                }
                for (const KernelPath path : pathsHere()) {
                    std::vector<std::uint64_t> keys(channels, 0);
                    raiseChannelKeys(bytes, format, keys, path);
                    for (std::size_t c = 0; c < channels; ++c) {
                        EXPECT_EQ(fullScaleLevel(format, keys[c]), expected[c]) << "channel " << c;
                    }
                    // Raising again over the same frames changes nothing.
                    std::vector<std::uint64_t> again = keys;
                    raiseChannelKeys(bytes, format, again, path);
                    EXPECT_EQ(again, keys);
                }
            }
        }
    }
}

// With no clip allowed the analysis takes a part's levels from the
// picture's look: they must be the meter's, silence included.
TEST(PictureGather, HighestKeyGivesTheMetersLevels) {
    std::mt19937 random(11);
    for (const Encoding encoding : encodings) {
        for (const std::size_t frames : std::vector<std::size_t>{0, 3, 4000}) {
            const SampleFormat format = formatOf(encoding.bits, encoding.isFloat, 2);
            SCOPED_TRACE(testing::Message() << encoding.bits << (encoding.isFloat ? " float, " : " PCM, ") << frames);
            std::vector<double> levels;
            const Bytes bytes = randomSamples(format, frames * 2, random, levels);
            std::vector<std::uint64_t> keys(2, 0);
            raiseChannelKeys(bytes, format, keys);
            const std::uint64_t highest = std::max(keys[0], keys[1]);
            EXPECT_EQ(levelsOfHighestKey(format, highest), SampleLevelMeter().measure(bytes, format, 0));
            const Bytes silence(bytes.size(), format.bits == 8 ? 128 : 0);
            EXPECT_EQ(levelsOfHighestKey(format, 0), SampleLevelMeter().measure(silence, format, 0));
        }
    }
}

// The level up to which a gain clamps no sample, so that the picture may
// skip counting a column that stays below it: the samples at it pass in
// both signs, and one step above, one of them clamps.
TEST(PictureGather, UnclampedKeyIsWhereTheGainBeginsToClamp) {
    struct Case {
        unsigned bits;
        NormalizeMode mode;
        float floatGain;
        std::uint64_t fixedGain;
    };
    const std::vector<Case> cases = {
        {16, NormalizeMode::Float, 2.0F, 0},         {16, NormalizeMode::Integer, 0, 3 * 4096 + 7},
        {16, NormalizeMode::Float, 1.0000001F, 0},   {16, NormalizeMode::Float, 0.5F, 0},
        {8, NormalizeMode::Float, 1.5F, 0},          {24, NormalizeMode::Integer, 0, 4096 * 40},
        {32, NormalizeMode::Float, 1.9952623F, 0},
    };
    for (const Case& c : cases) {
        for (const std::uint16_t channels : std::vector<std::uint16_t>{1, 2, 6}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, " << channels << " channels, gain " << c.floatGain
                                            << "/" << c.fixedGain);
            const SampleFormat format = formatOf(c.bits, false, channels);
            GainSet gains;
            gains.floatGain = c.floatGain;
            gains.fixedGain = c.fixedGain;
            const ClampCounter clamps(format, c.mode, gains);
            const std::uint64_t key = highestUnclampedKey(format, clamps);
            const auto highest = static_cast<std::int64_t>(format.fullScale()) - 1;
            const auto clampedAt = [&](std::int64_t level) {
                std::vector<std::int64_t> values(2 * channels);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    values[i] = i < channels ? std::min(level, highest) : -level;
                }
                std::vector<std::uint64_t> counts(channels, 0);
                clamps.count(test::intSamples(values, c.bits), counts);
                std::uint64_t total = 0;
                for (const std::uint64_t n : counts) total += n;
                return total;
            };
            const auto level = static_cast<std::int64_t>(key);
            EXPECT_EQ(clampedAt(level), 0U) << key;
            if (level <= highest) {
                EXPECT_GT(clampedAt(level + 1), 0U) << key;
            }
        }
    }
}

// 16-bit mono, two parts of 1200 frames, two frames a column; sample f is
// 20 f, doubled by the gain, which clamps from 16384 up. Part 0 comes in
// two slices that split a column, written from frame 100 on; part 1 is
// worked but never finished, as after a stop.
TEST(PictureGather, ColumnsHoldFinishedPartsAndTheOutputWhereWritten) {
    const SampleFormat format = formatOf(16, false, 1);
    PictureColumns columns = PictureColumns::forAudio(2400, 1, 44100, 0, true, false);
    ASSERT_EQ(columns.framesPerColumn, 2U);
    GainSet gains;
    gains.floatGain = 2.0F;
    PicturePassGather gather(columns, format, {1200, 0, true, NormalizeMode::Float, gains, true});
    std::vector<std::int64_t> input(2400);
    std::vector<std::int64_t> output(2400);
    for (std::size_t f = 0; f < input.size(); ++f) {
        input[f] = static_cast<std::int64_t>(20 * f);
        output[f] = std::min<std::int64_t>(2 * input[f], 32767);
    }
    const Bytes in = test::intSamples(input, 16);
    const Bytes out = test::intSamples(output, 16);
    const std::size_t writeStart = 100 * 2;
    const std::size_t partBytes = 1200 * 2;
    std::vector<std::uint64_t> clampedPerChannel(1, 0);
    for (const std::size_t split : {std::size_t{0}, std::size_t{301 * 2}}) {
        const std::size_t end = split == 0 ? 301 * 2 : partBytes;
        const std::size_t length = end - split;
        gather.beforeGain(0, split, std::span(in).subspan(split, length), writeStart, partBytes, clampedPerChannel);
        gather.afterGain(0, split, std::span(out).subspan(split, length), writeStart, partBytes);
    }
    gather.beforeGain(1, 0, std::span(in).subspan(partBytes, partBytes), 0, partBytes, {});
    gather.afterGain(1, 0, std::span(out).subspan(partBytes, partBytes), 0, partBytes);
    gather.finishPart(0);
    std::uint64_t clampedTotal = 0;
    for (std::uint32_t column = 0; column < columns.columnCount; ++column) {
        SCOPED_TRACE(column);
        const std::uint64_t last = 2 * column + 1;
        const bool finished = last < 1200;
        EXPECT_EQ(columns.inputPeaks[column], finished ? static_cast<double>(input[last]) / 32768 : 0.0);
        const bool written = finished && last >= 100;
        EXPECT_EQ(columns.outputPeaks[column], written ? static_cast<double>(output[last]) / 32768 : 0.0);
        std::uint64_t clamped = 0;
        for (std::uint64_t f = 2 * column; f <= last && written; ++f) {
            clamped += f >= 100 && 2 * input[f] > 32767 ? 1U : 0U;
        }
        EXPECT_EQ(columns.clipped[column], clamped);
        clampedTotal += clamped;
    }
    EXPECT_GT(clampedTotal, 0U);
    EXPECT_EQ(clampedPerChannel[0], clampedTotal);
}

}  // namespace
}  // namespace tambrelo
