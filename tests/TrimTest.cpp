/*
 * Runs small hand-made parts through the real frame loop and checks which byte range is left to be
 * written once quiet ends are cut. runPart ties the pieces together: the trimmer is told where the
 * part lies in the pass, processFrames walks the frames, and the resulting region comes back with
 * the processed bytes. The later tests cover the loudness threshold, the order of gain and
 * trimming, one trimmer reused over several parts, and the warning at the end of a pass.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "level/ProcessingPass.h"
#include "level/SilenceTrimmer.h"
#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::Frame;
using test::frameBytes;

// At the cut level of 50 used by most tests, silent and hiss (level 40 at most) are quiet and tone
// is loud.
constexpr Frame silent{0, 0};
constexpr Frame hiss{30, -40};
constexpr Frame tone{2000, -1500};

// Only is a part that is both first and last, so both of its ends can be trimmed.
enum class Position { Only, First, Middle, Last };

// The region holds byte offsets into processed. Trimming moves these offsets and removes no bytes,
// so processed keeps its full length.
struct PartOutcome {
    WriteRegion region;
    Bytes processed;
};

// One part through the frame loop, as the pass runs it: beginPart, then the
// region reset to the whole part, then the backward walk.
PartOutcome runPart(SilenceTrimmer& trimmer, const std::vector<Frame>& frames, Position position,
                    const FrameSettings& settings = {}) {
    // This comes before processFrames because the trims it sets depend on the part's place:
    // leading quiet is cut in a first part, trailing quiet in a last one.
    trimmer.beginPart(position == Position::Only || position == Position::First,
                      position == Position::Only || position == Position::Last);
    PartOutcome outcome{{}, frameBytes(frames)};
    outcome.region = WriteRegion{0, static_cast<std::uint32_t>(outcome.processed.size())};
    // Works in place: gain and swap change the bytes in processed, while the trimmer narrows the
    // region.
    processFrames(outcome.processed, SampleFormat{}, settings, trimmer, outcome.region);
    return outcome;
}

// The offsets are in bytes, 4 per stereo frame, with regionEnd exclusive: 4 to 12 means frames 1
// and 2.
struct RegionCase {
    const char* name;
    std::int32_t cutLevel;
    Position position;
    std::vector<Frame> frames;
    std::uint32_t regionStart;
    std::uint32_t regionEnd;
};

// GoogleTest finds this by its name and prints the case name instead of the struct's raw bytes.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class TrimRegion : public testing::TestWithParam<RegionCase> {};

TEST_P(TrimRegion, LeavesExpectedRegionAndSamples) {
    const RegionCase& c = GetParam();
    SilenceTrimmer trimmer(c.cutLevel);
    const PartOutcome outcome = runPart(trimmer, c.frames, c.position);
    EXPECT_EQ(outcome.region.regionStart, c.regionStart);
    EXPECT_EQ(outcome.region.regionEnd, c.regionEnd);
    // Looking at a frame never changes it.
    EXPECT_EQ(outcome.processed, frameBytes(c.frames));
}

// The start moves to the first loud frame, and the end keeps one quiet frame after the last loud
// one. In the first case tone is frame 1, so the start is 4 and the end is 8 + 4 = 12. Without a
// loud frame, a part that ends the pass keeps its first frame, 0 to 4, so it does not become
// empty. The names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    SilenceTrimmer, TrimRegion,
    testing::Values(
        RegionCase{"OnlyQuietLoudQuietQuiet", 50, Position::Only, {silent, tone, hiss, silent}, 4, 12},
        RegionCase{"OnlyWithoutLoudKeepsFirstFrame", 50, Position::Only, {hiss, silent, hiss}, 0, 4},
        RegionCase{"OnlyLoudFramesWhole", 50, Position::Only, {tone, tone, tone}, 0, 12},
        RegionCase{"OnlyKeepsQuietBetweenLoud", 50, Position::Only,
                   {silent, tone, silent, silent, tone, hiss, silent, silent}, 4, 24},
        RegionCase{"FirstCutsLeadingQuietOnly", 50, Position::First, {silent, hiss, tone, hiss, silent}, 8, 20},
        RegionCase{"FirstEntirelyQuietWhole", 50, Position::First, {silent, hiss, silent}, 0, 12},
        RegionCase{"MiddleUntouched", 50, Position::Middle, {silent, tone, silent, silent}, 0, 16},
        RegionCase{"LastEndingLoudWhole", 50, Position::Last, {silent, hiss, tone}, 0, 12},
        RegionCase{"LastKeepsOneOfThreeTrailingQuiet", 50, Position::Last,
                   {silent, tone, silent, tone, hiss, silent, hiss}, 0, 20},
        RegionCase{"LastEntirelyQuietKeepsFirstFrame", 50, Position::Last, {silent, hiss, silent, silent}, 0, 4},
        RegionCase{"CutLevelZeroWritesWhole", 0, Position::Only, {silent, silent, silent}, 0, 12},
        RegionCase{"NegativeCutLevelEveryFrameLoud", -5, Position::Only, {silent, silent, silent}, 0, 12},
        RegionCase{"LowestCutLevelEveryFrameLoud", std::numeric_limits<std::int32_t>::min(), Position::Only,
                   {silent, silent, silent}, 0, 12},
        RegionCase{"CutLevelFullScaleNothingLoud", 32768, Position::Only,
                   {silent, {-32768, 32767}, {-32768, -32768}}, 0, 4}),
    [](const testing::TestParamInfo<RegionCase>& param) { return std::string(param.param.name); });

struct LevelCase {
    std::int32_t cutLevel;
    Frame frame;
    bool loud;
};

// A last part of three equal frames keeps all of them when they are loud and
// only its first frame when they are quiet.
TEST(SilenceTrimmer, ThresholdIsStrictInBothChannelsAndSigns) {
    // A level equal to cutLevel is quiet: 100 at 100 is quiet, 101 is loud. -32768 has level
    // 32768, so it is loud at 32767 but quiet at 32768. With a negative cutLevel even a zero
    // sample is loud.
    const std::vector<LevelCase> cases = {
        {100, {100, 0}, false},   {100, {-100, 0}, false},  {100, {0, 100}, false},  {100, {0, -100}, false},
        {100, {100, -100}, false}, {100, {101, 0}, true},   {100, {-101, 0}, true},  {100, {0, 101}, true},
        {100, {0, -101}, true},   {99, {100, -100}, true},  {32767, {32767, 32767}, false},
        {32767, {-32768, 0}, true}, {32768, {-32768, -32768}, false}, {-5, {0, 0}, true},
        {std::numeric_limits<std::int32_t>::max(), {-32768, -32768}, false},
    };
    for (const LevelCase& c : cases) {
        SilenceTrimmer trimmer(c.cutLevel);
        const PartOutcome outcome = runPart(trimmer, {c.frame, c.frame, c.frame}, Position::Last);
        // With three loud frames the last one is loud, so nothing is cut and 12 bytes stay. Quiet
        // ones leave the 4 bytes of the first frame.
        EXPECT_EQ(outcome.region.regionEnd, c.loud ? 12U : 4U)
            << "cutLevel " << c.cutLevel << " frame " << c.frame.left << "," << c.frame.right;
        // The direct call must agree with the verdict seen through the frame loop.
        EXPECT_EQ(isLoudSamples(c.frame.left, c.frame.right, c.cutLevel), c.loud);
    }
}

// The loud test takes any 32-bit value: a level is compared without
// negating the value, so -2^31 (level 2^31) is loud at every cutLevel.
TEST(SilenceTrimmer, LoudTestHoldsForEveryInt32) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t left, right, cutLevel;
        bool loud;
    };
    // These values do not fit the 16-bit samples of a Frame, so isLoudSamples is called directly.
    // The highest value is quiet at a cutLevel equal to it and loud one below.
    const std::vector<Case> cases = {
        {lowest, 0, 0, true},          {0, lowest, 0, true},          {lowest, 0, highest, true},
        {highest, 0, highest, false},  {-highest, 0, highest, false}, {highest, 0, highest - 1, true},
        {0, 0, lowest, true},          {lowest, lowest, lowest, true}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLoudSamples(c.left, c.right, c.cutLevel), c.loud)
            << c.left << "," << c.right << " at " << c.cutLevel;
    }
}

// Input 60 is quiet at cutLevel 100, but the gain makes it 120; input 50
// becomes exactly 100, still quiet.
TEST(SilenceTrimmer, JudgesValuesAfterGain) {
    const std::vector<Frame> frames = {silent, {50, -50}, {60, -10}, silent, silent};
    struct GainCase {
        const char* name;
        FrameSettings settings;
        Frame gained;
    };
    // All three settings double the samples: 8192 is 2.0 in fixed point, where 4096 stands for 1.
    // The last one also swaps the channels.
    const std::vector<GainCase> cases = {
        {"float", {NormalizeMode::Float, {2.0F, 0}, false}, {120, -20}},
        {"fixed", {NormalizeMode::Integer, {0.0F, 8192}, false}, {120, -20}},
        {"swapped", {NormalizeMode::Float, {2.0F, 0}, true}, {-20, 120}},
    };
    for (const GainCase& c : cases) {
        SilenceTrimmer trimmer(100);
        const PartOutcome outcome = runPart(trimmer, frames, Position::Only, c.settings);
        // Only the third frame passes 100 after the gain, so the region starts at 2 * 4 = 8 and
        // ends one quiet frame after it, at 12 + 4 = 16.
        EXPECT_EQ(outcome.region.regionStart, 8U) << c.name;
        EXPECT_EQ(outcome.region.regionEnd, 16U) << c.name;
        const Bytes kept(outcome.processed.begin() + 8, outcome.processed.begin() + 16);
        EXPECT_EQ(kept, frameBytes({c.gained, silent})) << c.name;
    }
    // Without the gain nothing in the part is loud.
    SilenceTrimmer trimmer(100);
    EXPECT_EQ(runPart(trimmer, frames, Position::Only).region.regionEnd, 4U);
}

// One trimmer over a whole pass: each beginPart sets the trims afresh, so the
// end trim cleared in the first part does not carry over, and the start trim
// does not reach the later parts.
TEST(SilenceTrimmer, ThreePartPassTrimsOnlyTheEnds) {
    // Shared by all three parts on purpose, since state left over from an earlier part is what
    // this test looks for.
    SilenceTrimmer trimmer(50);
    const PartOutcome first = runPart(trimmer, {silent, hiss, tone, silent}, Position::First);
    const PartOutcome middle = runPart(trimmer, {silent, silent, hiss, silent}, Position::Middle);
    const PartOutcome last = runPart(trimmer, {silent, tone, silent, silent}, Position::Last);
    EXPECT_EQ(first.region.regionStart, 8U);
    EXPECT_EQ(first.region.regionEnd, 16U);
    EXPECT_EQ(middle.region.regionStart, 0U);
    EXPECT_EQ(middle.region.regionEnd, 16U);
    // The last part begins with a quiet frame, yet its start stays 0. Its tone is frame 1, so the
    // end is 8 + 4 = 12.
    EXPECT_EQ(last.region.regionStart, 0U);
    EXPECT_EQ(last.region.regionEnd, 12U);
}

// Returns what endPass reports for a pass that wrote writeLength bytes, or an empty string when it
// stays silent.
std::string endPassText(std::int32_t cutLevel, std::uint64_t writeLength, bool partProcessed) {
    const test::TempStream messages;
    SilenceTrimmer(cutLevel).endPass(writeLength, partProcessed, Reporter(messages.get()));
    return messages.text();
}

// The warning needs three things at once: a cutLevel other than 0, a write length of 0 and a
// processed part. Each later check changes one of them and expects no text.
TEST(SilenceTrimmer, EndPassWarnsOnlyForAnEmptyProcessedPart) {
    EXPECT_EQ(endPassText(50, 0, true),
              "\nWarning! Endpart=0 (boundary bug), cut is not perfect, run again the program!");
    EXPECT_EQ(endPassText(50, 4, true), "");
    EXPECT_EQ(endPassText(0, 0, true), "");
    // Stopped before the first part: nothing was cut, so nothing to warn about.
    EXPECT_EQ(endPassText(50, 0, false), "");
}

}  // namespace
}  // namespace tambrelo
