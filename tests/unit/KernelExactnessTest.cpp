// The whole-part kernels against a plain frame-by-frame reference kept here:
// the backward frame walk with its per-frame trimming, and the full
// histogram with its scan from the top, as the tool first did them. Every
// kernel path this processor runs is compared, byte for byte, with the
// written region, the trimmer's state and the levels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "level/kernels/Stereo16Kernels.h"
#include "level/AnalysisPass.h"
#include "level/kernels/Level16Kernels.h"
#include "level/ProcessingPass.h"
#include "platform/SliceRing.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;

// ---- The reference ----

namespace reference {

std::int32_t floatGain(std::int32_t sample, float gain) {
    const double product = static_cast<double>(sample) * static_cast<double>(gain);
    if (product >= 32767.0) return 32767;
    if (product <= -32768.0) return -32768;
    if (product != product) return 0;
    return static_cast<std::int32_t>(product);
}

std::int32_t fixedGain(std::int32_t sample, std::uint64_t gain) {
    const std::int64_t scaled = (static_cast<std::int64_t>(sample) * static_cast<std::int64_t>(gain)) >> 12;
    if (scaled > 32767) return 32767;
    if (scaled < -32768) return -32768;
    return static_cast<std::int32_t>(scaled);
}

// The trimming's state and its look at one frame.
struct Trimmer {
    std::int32_t cutLevel = 0;
    bool startTrimActive = false;
    bool endTrimActive = false;

    void beginPart(bool isFirstPart, bool isLastPart) {
        startTrimActive = cutLevel != 0 && isFirstPart;
        endTrimActive = cutLevel != 0 && isLastPart;
    }
    bool active() const { return startTrimActive || endTrimActive; }
    void examineFrame(std::uint32_t offset, std::int32_t left, std::int32_t right, WriteRegion& region) {
        const std::int64_t limit = cutLevel;
        const bool loud = left > limit || left < -limit || right > limit || right < -limit;
        if (startTrimActive && loud) region.regionStart = offset;
        if (endTrimActive) {
            if (loud) {
                endTrimActive = false;
            } else {
                region.regionEnd = offset + 4;
            }
        }
    }
};

std::int32_t loadSample(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void storeSample(std::uint8_t* bytes, std::int32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// From the last frame back to the first: gain, the trimmer's look, the store.
void processFrames(Bytes& part, const FrameSettings& settings, Trimmer& trimmer, WriteRegion& region) {
    const bool trim = trimmer.active();
    for (auto offset = static_cast<std::uint32_t>(part.size() & ~std::size_t{3}); offset >= 4;) {
        offset -= 4;
        std::uint8_t* frame = part.data() + offset;
        std::int32_t left = loadSample(frame);
        std::int32_t right = loadSample(frame + 2);
        if (settings.mode == NormalizeMode::Float) {
            left = floatGain(left, settings.gains.floatGain);
            right = floatGain(right, settings.gains.floatGain);
        } else if (settings.mode == NormalizeMode::Integer) {
            left = fixedGain(left, settings.gains.fixedGain);
            right = fixedGain(right, settings.gains.fixedGain);
        }
        if (trim) trimmer.examineFrame(offset, left, right, region);
        storeSample(frame, settings.swapChannels ? right : left);
        storeSample(frame + 2, settings.swapChannels ? left : right);
    }
}

void countLevels(const Bytes& part, LevelHistogram& levels) {
    const std::size_t samples = part.size() / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int32_t wide = loadSample(part.data() + 2 * i);
        ++levels[static_cast<std::uint32_t>(wide < 0 ? -wide : wide)];
    }
}

PartLevels scanLevels(const LevelHistogram& levels, std::uint32_t maxClips) {
    PartLevels result;
    bool peakFound = false;
    std::uint32_t accumulated = 0;
    for (std::uint32_t level = fullScale16; level >= 1; --level) {
        accumulated += levels[level];
        if (!peakFound && accumulated != 0) {
            result.partPeak = level;
            peakFound = true;
        }
        if (accumulated > maxClips) break;
        result.partReference = level;
    }
    return result;
}

PartLevels levelsOf(const Bytes& part, std::uint32_t maxClips) {
    auto histogram = std::make_unique<LevelHistogram>();
    histogram->fill(0);
    countLevels(part, *histogram);
    return scanLevels(*histogram, maxClips);
}

}  // namespace reference

// ---- Parts to compare on ----

std::vector<KernelPath> pathsThatRun() {
    std::vector<KernelPath> paths{KernelPath::Portable};
    if (kernelPathRuns(KernelPath::Avx2)) paths.push_back(KernelPath::Avx2);
    return paths;
}

const char* pathName(KernelPath path) { return path == KernelPath::Avx2 ? "avx2" : "portable"; }

void putSample(Bytes& bytes, std::size_t index, std::int32_t value) { reference::storeSample(&bytes[2 * index], value); }

// Every 16-bit value once on the left, and in another order on the right.
Bytes everySample() {
    Bytes part(65536 * 4);
    for (std::size_t i = 0; i < 65536; ++i) {
        putSample(part, 2 * i, static_cast<std::int32_t>(i) - 32768);
        putSample(part, 2 * i + 1, static_cast<std::int32_t>((i * 40503) & 0xFFFF) - 32768);
    }
    return part;
}

Bytes randomPart(std::mt19937& random, std::size_t bytes) {
    Bytes part(bytes);
    for (auto& byte : part) byte = static_cast<std::uint8_t>(random());
    return part;
}

// A quiet part (levels up to quietLevel) with a few loud frames at the given
// frame indices.
Bytes quietPart(std::mt19937& random, std::size_t frames, std::int32_t quietLevel,
                const std::vector<std::size_t>& loudFrames, std::int32_t loudValue) {
    Bytes part(frames * 4);
    std::uniform_int_distribution<std::int32_t> quiet(-quietLevel, quietLevel);
    for (std::size_t i = 0; i < 2 * frames; ++i) putSample(part, i, quiet(random));
    for (std::size_t frame : loudFrames) {
        if (frame < frames) putSample(part, 2 * frame + (frame % 2), loudValue);
    }
    return part;
}

// ---- Frame kernels: gain and exchange ----

struct FrameOutcome {
    Bytes bytes;
    WriteRegion region;
    bool trimStillActive = false;
};

FrameOutcome referenceRun(Bytes part, const FrameSettings& settings, std::int32_t cutLevel, bool first,
                          bool last) {
    reference::Trimmer trimmer{cutLevel};
    trimmer.beginPart(first, last);
    FrameOutcome outcome;
    outcome.region = {0, static_cast<std::uint32_t>(part.size())};
    reference::processFrames(part, settings, trimmer, outcome.region);
    outcome.bytes = std::move(part);
    outcome.trimStillActive = trimmer.active();
    return outcome;
}

// The frame kernels, then the region the walk gives, from the two loud-frame
// kernels over the stored frames: the start at the earliest loud frame of a
// first part, the end one frame past the latest loud frame of a last part
// (at the first frame when none is loud).
FrameOutcome kernelRun(Bytes part, const FrameSettings& settings, std::int32_t cutLevel, bool first, bool last,
                       KernelPath path) {
    FrameOutcome outcome;
    const auto frameEnd = static_cast<std::uint32_t>(part.size() & ~std::size_t{3});
    outcome.region = {0, static_cast<std::uint32_t>(part.size())};
    // As the pass runs it: the sample steps slice by slice.
    const std::size_t slice = sliceLengthFor(part.size(), 4);
    for (std::size_t offset = 0; offset < part.size(); offset += slice) {
        processFrames(std::span(part).subspan(offset, std::min(slice, part.size() - offset)), SampleFormat{}, settings,
                      path);
    }
    const std::span<const std::uint8_t> frames(part.data(), frameEnd);
    if (cutLevel != 0 && first) {
        if (const auto earliest = earliestLoudFrame(frames, cutLevel, path)) outcome.region.regionStart = *earliest;
    }
    // The start trim lasts the whole part, the end trim until a loud frame.
    bool endTrimActive = cutLevel != 0 && last;
    if (endTrimActive && frameEnd != 0) {
        if (const auto latest = latestLoudFrame(frames, cutLevel, path)) {
            endTrimActive = false;
            if (*latest + 4 < frameEnd) outcome.region.regionEnd = *latest + 8;
        } else {
            outcome.region.regionEnd = 4;
        }
    }
    outcome.trimStillActive = (cutLevel != 0 && first) || endTrimActive;
    outcome.bytes = std::move(part);
    return outcome;
}

void expectSameRun(const Bytes& part, const FrameSettings& settings, std::int32_t cutLevel, bool first, bool last) {
    const FrameOutcome expected = referenceRun(part, settings, cutLevel, first, last);
    for (KernelPath path : pathsThatRun()) {
        SCOPED_TRACE(pathName(path));
        const FrameOutcome got = kernelRun(part, settings, cutLevel, first, last, path);
        EXPECT_EQ(got.region.regionStart, expected.region.regionStart);
        EXPECT_EQ(got.region.regionEnd, expected.region.regionEnd);
        EXPECT_EQ(got.trimStillActive, expected.trimStillActive);
        // One mismatch report, not one per byte.
        if (got.bytes != expected.bytes) {
            const auto where = std::mismatch(got.bytes.begin(), got.bytes.end(), expected.bytes.begin());
            ADD_FAILURE() << "bytes differ from offset " << (where.first - got.bytes.begin());
        }
    }
}

std::vector<float> floatGains() {
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> gains = {
        0.0F, -0.0F, 1.0F, 1.5F, 2.0F, 0.5F, 1.41253757F, 2.1134891510009766F, 1.9998779296875F,
        // Where 32767 just clips and just does not.
        32767.0F / 32767.0F, std::nextafter(1.0F, 2.0F), std::nextafter(1.0F, 0.0F), 32768.0F / 32767.0F,
        // Around the largest gain that changes anything (32768) and the
        // point where the product needs its two halves (4096).
        std::nextafter(32768.0F, 0.0F), 32768.0F, std::nextafter(32768.0F, infinity), 65536.0F, 4095.0F,
        4096.0F, 4097.0F, 8191.5F, 1e30F, std::numeric_limits<float>::max(), infinity,
        // The 16-bit lanes' range (2^-9 up to 32768) and where the whole
        // part of the gain changes, which changes their walk.
        1.0F / 512.0F, std::nextafter(1.0F / 512.0F, 0.0F), 2.0F / 3.0F, 7.0F / 3.0F, std::nextafter(1.0F / 512.0F, 1.0F), 0.75F,
        std::nextafter(2.0F, 0.0F), 3.0F, 16383.999F, 12345.678F,
        // Small, tiny and subnormal gains, and gains no run makes.
        1.0F / 32768.0F, 1e-3F, 1e-20F, std::numeric_limits<float>::denorm_min(), -1.0F, -1.5F, -32768.0F, -infinity,
        std::numeric_limits<float>::quiet_NaN()};
    // Every gain a normalizing run makes from a reference level, sampled.
    for (std::uint32_t reference = 1; reference <= fullScale16; reference += 997) {
        gains.push_back(gainFromReference(reference).floatGain);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) gains.push_back(std::uniform_real_distribution<float>(0.0F, 40.0F)(random));
    return gains;
}

std::vector<std::uint32_t> fixedGains() {
    std::vector<std::uint32_t> gains = {0, 1, 2, 4095, 4096, 4097, 6144, 5785, 8169, 8656, 40960,
                                        // The 32-bit product's limit, and where everything clips.
                                        65535, 65536, 65537, 100000, (1U << 27) - 1, 1U << 27, (1U << 27) + 1,
                                        133849088, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    for (std::uint32_t reference = 1; reference <= fullScale16; reference += 997) {
        gains.push_back(static_cast<std::uint32_t>(gainFromReference(reference).fixedGain));
    }
    return gains;
}

TEST(FrameKernels, FloatGainMatchesTheReferenceForEverySample) {
    const Bytes part = everySample();
    for (const float gain : floatGains()) {
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gain " << gain << (swap ? " swapped" : ""));
            expectSameRun(part, {NormalizeMode::Float, {gain, 0}, swap}, 0, true, true);
        }
    }
}

TEST(FrameKernels, FixedGainMatchesTheReferenceForEverySample) {
    const Bytes part = everySample();
    for (const std::uint32_t gain : fixedGains()) {
        for (const bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gain " << gain << (swap ? " swapped" : ""));
            expectSameRun(part, {NormalizeMode::Integer, {0.0F, gain}, swap}, 0, true, true);
        }
    }
}

// Lengths around the vector widths and the trimming's blocks, and a part
// with a trailing partial frame, which stays as it is.
TEST(FrameKernels, EveryModeMatchesTheReferenceOnRandomParts) {
    std::mt19937 random(11);
    const std::vector<FrameSettings> settings = {
        {NormalizeMode::None, {}, false},           {NormalizeMode::None, {}, true},
        {NormalizeMode::Float, {1.0F, 0}, true},    {NormalizeMode::Float, {3.7F, 0}, false},
        {NormalizeMode::Float, {0.3F, 0}, true},    {NormalizeMode::Integer, {0.0F, 4096}, true},
        {NormalizeMode::Integer, {0.0F, 9000}, false}, {NormalizeMode::Integer, {0.0F, 300000}, true},
    };
    for (const std::size_t bytes : {0UL, 4UL, 8UL, 60UL, 62UL, 64UL, 68UL, 252UL, 256UL, 260UL, 4094UL, 65540UL}) {
        const Bytes part = randomPart(random, bytes);
        for (const FrameSettings& s : settings) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, mode " << static_cast<int>(s.mode) << " swap "
                                            << s.swapChannels);
            expectSameRun(part, s, 0, false, false);
        }
    }
}

// ---- Frame kernels with the trimming ----

struct TrimPosition {
    const char* name;
    bool first;
    bool last;
};

constexpr TrimPosition trimPositions[] = {
    {"middle", false, false}, {"first", true, false}, {"last", false, true}, {"single", true, true}};

void expectSameTrim(const Bytes& part, const FrameSettings& settings, std::int32_t cutLevel) {
    for (const TrimPosition& position : trimPositions) {
        SCOPED_TRACE(position.name);
        expectSameRun(part, settings, cutLevel, position.first, position.last);
    }
}

TEST(FrameKernels, TrimmingMatchesTheFrameWalk) {
    std::mt19937 random(3);
    constexpr std::size_t frames = 1000;
    struct Shape {
        const char* name;
        std::vector<std::size_t> loudFrames;
    };
    // Loud frames at the ends, at and around the trimming's 64-frame blocks,
    // none at all, and everywhere.
    const std::vector<Shape> shapes = {
        {"none", {}},
        {"firstFrame", {0}},
        {"lastFrame", {frames - 1}},
        {"nextToLast", {frames - 2}},
        {"blockEdges", {63, 64, 936, 935}},
        {"middleOnly", {500}},
        {"spread", {5, 127, 128, 129, 700, 871, 872}},
    };
    const std::vector<FrameSettings> settings = {
        {NormalizeMode::None, {}, false},          {NormalizeMode::None, {}, true},
        {NormalizeMode::Float, {2.0F, 0}, false},  {NormalizeMode::Float, {0.01F, 0}, true},
        {NormalizeMode::Integer, {0.0F, 8192}, true}, {NormalizeMode::Integer, {0.0F, 0}, false},
    };
    for (const Shape& shape : shapes) {
        const Bytes part = quietPart(random, frames, 100, shape.loudFrames, -3000);
        for (const std::int32_t cutLevel : {100, 99, 1, 3000, 2999, 32767, 32768}) {
            for (const FrameSettings& s : settings) {
                SCOPED_TRACE(testing::Message() << shape.name << ", cutLevel " << cutLevel << ", mode "
                                                << static_cast<int>(s.mode) << " swap " << s.swapChannels);
                expectSameTrim(part, s, cutLevel);
            }
        }
    }
}

// Thresholds beyond the sample range, negative ones, a threshold equal to a
// sample, and the edge values in either channel.
TEST(FrameKernels, TrimmingMatchesTheFrameWalkAtTheEdgeValues) {
    const std::vector<std::int32_t> edges = {-32768, -32767, -1, 0, 1, 32766, 32767};
    const std::vector<std::int32_t> cutLevels = {std::numeric_limits<std::int32_t>::min(), -5, -1, 0, 1, 32766,
                                                 32767, 32768, std::numeric_limits<std::int32_t>::max()};
    for (const std::int32_t edge : edges) {
        for (const bool inRight : {false, true}) {
            Bytes part(7 * 4);
            putSample(part, 2 * 3 + (inRight ? 1 : 0), edge);
            for (const std::int32_t cutLevel : cutLevels) {
                SCOPED_TRACE(testing::Message() << "sample " << edge << (inRight ? " right" : " left") << ", cutLevel "
                                                << cutLevel);
                expectSameTrim(part, {NormalizeMode::None, {}, false}, cutLevel);
                expectSameTrim(part, {NormalizeMode::Float, {1.0001F, 0}, true}, cutLevel);
                expectSameTrim(part, {NormalizeMode::Integer, {0.0F, 4095}, false}, cutLevel);
            }
        }
    }
}

TEST(FrameKernels, TrimmingMatchesTheFrameWalkOnRandomParts) {
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        const std::size_t frames = std::uniform_int_distribution<std::size_t>(1, 700)(random);
        std::vector<std::size_t> loud(std::uniform_int_distribution<std::size_t>(0, 3)(random));
        for (auto& frame : loud) frame = std::uniform_int_distribution<std::size_t>(0, frames - 1)(random);
        const Bytes part = quietPart(random, frames, 40, loud, 20000);
        const std::int32_t cutLevel = std::uniform_int_distribution<std::int32_t>(30, 60)(random);
        SCOPED_TRACE(testing::Message() << "round " << round);
        expectSameTrim(part, {NormalizeMode::Float, {1.3F, 0}, round % 2 == 0}, cutLevel);
        expectSameTrim(part, {NormalizeMode::None, {}, round % 3 == 0}, cutLevel);
    }
}

// ---- Level kernels ----

void expectSameLevels(const Bytes& part, std::uint32_t maxClips) {
    const PartLevels expected = reference::levelsOf(part, maxClips);
    Level16Meter meter;
    for (KernelPath path : pathsThatRun()) {
        SCOPED_TRACE(pathName(path));
        const PartLevels got = meter.measure(part, maxClips, path);
        EXPECT_EQ(got.partPeak, expected.partPeak);
        EXPECT_EQ(got.partReference, expected.partReference);
    }
}

// The clip allowances that matter: none, one, a few, about the number of
// 64-sample blocks and of non-zero samples, and more than any part holds.
std::vector<std::uint32_t> clipCounts(const Bytes& part) {
    const auto samples = static_cast<std::uint32_t>(part.size() / 2);
    const auto blocks = static_cast<std::uint32_t>((samples + levelBlock - 1) / levelBlock);
    std::uint32_t nonZero = 0;
    for (std::size_t i = 0; i < samples; ++i) nonZero += reference::loadSample(&part[2 * i]) != 0 ? 1U : 0U;
    std::vector<std::uint32_t> counts = {0, 1, 2, 5, 200, 0xFFFFFFFF};
    for (const std::uint32_t around : {blocks, nonZero, samples}) {
        for (const std::uint32_t delta : {0U, 1U, 2U}) {
            counts.push_back(around + delta);
            if (around >= delta) counts.push_back(around - delta);
        }
    }
    return counts;
}

// A music-like wander, so that neighbouring levels repeat and ties occur.
Bytes wanderingPart(std::mt19937& random, std::size_t samples, std::int32_t step) {
    Bytes part(samples * 2);
    std::int32_t value = 0;
    std::uniform_int_distribution<std::int32_t> move(-step, step);
    for (std::size_t i = 0; i < samples; ++i) {
        value = std::clamp(value + move(random), -32768, 32767);
        putSample(part, i, value);
    }
    return part;
}

TEST(LevelKernels, MeasureLevelsMatchesHistogramAndScan) {
    std::mt19937 random(13);
    struct PartCase {
        const char* name;
        Bytes part;
    };
    Bytes silent(4000);
    Bytes minimum(4000);
    for (std::size_t i = 0; i < 2000; ++i) putSample(minimum, i, -32768);
    Bytes single(4000);
    putSample(single, 1234, -32768);
    Bytes top(4000);
    putSample(top, 77, 32767);
    Bytes edges(14);
    for (std::size_t i = 0; const std::int32_t value : {-32768, -1, 0, 1, 32767, -32767, 2}) putSample(edges, i++, value);
    Bytes square(20000);
    for (std::size_t i = 0; i < 10000; ++i) putSample(square, i, i % 50 < 25 ? 12000 : -12000);
    Bytes sparse(40000);
    for (std::size_t i = 0; i < 20000; i += 1999) putSample(sparse, i, static_cast<std::int32_t>(i % 3000) - 1500);
    Bytes odd = wanderingPart(random, 3001, 300);
    odd.push_back(0x80);  // half a sample is no sample
    const std::vector<PartCase> cases = {
        {"silent", silent},
        {"allMinimum", minimum},
        {"singleMinimum", single},
        {"single32767", top},
        {"edgeValues", edges},
        {"square", square},
        {"sparse", sparse},
        {"oddLength", odd},
        {"shorterThanABlock", wanderingPart(random, 40, 2000)},
        {"music", wanderingPart(random, 200000, 400)},
        {"quietMusic", wanderingPart(random, 100000, 20)},
        {"noise", randomPart(random, 100000)},
    };
    for (const PartCase& c : cases) {
        for (const std::uint32_t maxClips : clipCounts(c.part)) {
            SCOPED_TRACE(testing::Message() << c.name << ", maxClips " << maxClips);
            expectSameLevels(c.part, maxClips);
        }
    }
}

// Each meter owns its tables: two at work at once, on parts that need the
// counted levels (maxClips above 0), both give the reference's figures.
TEST(LevelKernels, MetersAtWorkTogetherKeepTheirOwnTables) {
    std::mt19937 random(29);
    const std::vector<Bytes> parts = {wanderingPart(random, 40000, 700), randomPart(random, 80000)};
    const std::vector<std::uint32_t> clips = {3, 40};
    std::vector<PartLevels> expected;
    for (std::size_t i = 0; i < parts.size(); ++i) expected.push_back(reference::levelsOf(parts[i], clips[i]));
    std::vector<int> mismatches(parts.size(), 0);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        workers.emplace_back([&, i] {
            Level16Meter meter;
            for (int round = 0; round < 200; ++round) {
                if (meter.measure(parts[i], clips[i]) != expected[i]) ++mismatches[i];
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(mismatches[i], 0) << "part " << i;
}

TEST(LevelKernels, CountsAndPeaksMatchTheReference) {
    std::mt19937 random(17);
    for (const Bytes& part : {wanderingPart(random, 50000, 900), randomPart(random, 30001), Bytes(6000)}) {
        auto expected = std::make_unique<LevelHistogram>();
        expected->fill(0);
        reference::countLevels(part, *expected);
        // Counting from a floor counts exactly the levels at and above it.
        for (KernelPath path : pathsThatRun()) {
            for (const std::uint32_t floorLevel : {1U, 100U, 5000U, 32768U}) {
                auto fromFloor = std::make_unique<LevelHistogram>();
                fromFloor->fill(0);
                countLevelsFrom(part, floorLevel, *fromFloor, path);
                for (std::uint32_t level = 0; level <= fullScale16; ++level) {
                    ASSERT_EQ((*fromFloor)[level], level >= floorLevel ? (*expected)[level] : 0U)
                        << pathName(path) << " floor " << floorLevel << " level " << level;
                }
            }
            std::uint32_t highest = fullScale16;
            while (highest > 0 && (*expected)[highest] == 0) --highest;
            EXPECT_EQ(peakLevel(part, path), highest) << pathName(path);
        }
    }
}

}  // namespace
}  // namespace tambrelo
