/*
 * Checks how the silence trimming finds the first and last loud frame of a part, and which bytes
 * of each part are then written. The searches are driven through one helper, which applies any
 * gain to a part's bytes in place and then searches those same bytes from both ends, so the tests
 * see the decisions and the stored samples together. The single-frame loud test is checked on its
 * own at the 32-bit limits. The last test needs no samples: it only intersects parts with a kept
 * byte range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "level/ProcessingPass.h"
#include "level/SilenceTrimmer.h"
#include "level/kernels/Stereo16Kernels.h"
#include "support/WavBytes.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::Frame;
using test::frameBytes;
using test::framesOf;

constexpr Frame silent{0, 0};

// A part of frames as the end search sees it: stored, then searched.
struct Judged {
    // The part's bytes after the store step, or the input bytes unchanged where the judge has no
    // store.
    Bytes stored;
    // Byte offsets from the part's start, not frame indexes: with 4-byte frames the second frame
    // is at 4. Both are empty when no frame is loud.
    std::optional<std::size_t> earliest;
    std::optional<std::size_t> latest;
};

Judged judge(const std::vector<Frame>& frames, std::int32_t cutLevel, const FrameSettings& settings = {}) {
    const LoudFrameJudge loud = loudFrameJudge(SampleFormat{}, settings, cutLevel);
    Judged result{frameBytes(frames), {}, {}};
    // The store may be empty, so it is tested before the call. It must run ahead of the searches,
    // which read the bytes it leaves behind.
    if (loud.store) loud.store(result.stored);
    result.earliest = loud.earliestLoud(result.stored);
    result.latest = loud.latestLoud(result.stored);
    return result;
}

struct LevelCase {
    std::int32_t cutLevel;
    Frame frame;
    bool loud;
};

TEST(SilenceTrimmer, ThresholdIsStrictInBothChannelsAndSigns) {
    // A frame is loud when either channel's level exceeds the cut level; equal is still quiet. So
    // {100, -100} is quiet at 100 and loud at 99. The level of -32768 is 32768, one more than a
    // 16-bit sample can hold: loud at 32767, quiet at 32768.
    const std::vector<LevelCase> cases = {
        {100, {100, 0}, false},   {100, {-100, 0}, false},  {100, {0, 100}, false},  {100, {0, -100}, false},
        {100, {100, -100}, false}, {100, {101, 0}, true},   {100, {-101, 0}, true},  {100, {0, 101}, true},
        {100, {0, -101}, true},   {99, {100, -100}, true},  {32767, {32767, 32767}, false},
        {32767, {-32768, 0}, true}, {32768, {-32768, -32768}, false}, {-5, {0, 0}, true},
        {std::numeric_limits<std::int32_t>::min(), {0, 0}, true},
        {std::numeric_limits<std::int32_t>::max(), {-32768, -32768}, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cutLevel " << c.cutLevel << " frame " << c.frame.left << ","
                                        << c.frame.right);
        // With silence on both sides, a loud middle frame must be found at byte 4 from either end.
        const Judged judged = judge({silent, c.frame, silent}, c.cutLevel);
        // Silence is loud only below a cut level of 0.
        const std::optional<std::size_t> expectedFirst = c.cutLevel < 0 ? 0 : c.loud ? 4 : std::optional<std::size_t>{};
        const std::optional<std::size_t> expectedLast = c.cutLevel < 0 ? 8 : c.loud ? 4 : std::optional<std::size_t>{};
        EXPECT_EQ(judged.earliest, expectedFirst);
        EXPECT_EQ(judged.latest, expectedLast);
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
// becomes exactly 100, still quiet. The exchange changes no decision.
TEST(SilenceTrimmer, JudgesValuesAfterGain) {
    const std::vector<Frame> frames = {silent, {50, -50}, {60, -10}, silent, silent};
    struct GainCase {
        const char* name;
        FrameSettings settings;
    };
    const std::vector<GainCase> cases = {
        {"float", {NormalizeMode::Float, {2.0F, 0}, false}},
        {"fixed", {NormalizeMode::Integer, {0.0F, 8192}, false}},
        {"swapped", {NormalizeMode::Float, {2.0F, 0}, true}},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Judged judged = judge(frames, 100, c.settings);
        EXPECT_EQ(judged.earliest, 8U);
        EXPECT_EQ(judged.latest, 8U);
        // The swapped case expects 120 on the left too: the store applies the gain but leaves the
        // channels in input order, or this would be -20.
        EXPECT_EQ(framesOf(judged.stored, 0)[2].left, 120);
        EXPECT_EQ(framesOf(judged.stored, 0)[1].left, 100);
    }
    // Without the gain nothing in the part is loud, and nothing is changed.
    const Judged plain = judge(frames, 100);
    EXPECT_FALSE(plain.earliest);
    EXPECT_FALSE(plain.latest);
    EXPECT_EQ(plain.stored, frameBytes(frames));
    // A gain of one with only the exchange left to do gives no store.
    EXPECT_FALSE(loudFrameJudge(SampleFormat{}, {NormalizeMode::Float, {1.0F, 4096}, true}, 100).store);
}

// Each part is written where it overlaps the kept bytes.
TEST(SilenceTrimmer, WritesEachPartWhereItOverlapsTheKeptBytes) {
    struct Case {
        const char* name;
        std::uint64_t partStart;
        std::uint32_t partLength;
        std::uint32_t regionStart;
        std::uint32_t regionEnd;
    };
    // Kept: bytes 40 to 100 of the audio.
    const SilenceTrimmer trimmer(KeptBytes{40, 100});
    // Regions are offsets within the part, clamped to its length. A part of 16 bytes at 32 starts
    // writing at 40 - 32 = 8 and runs to its end; one at 96 stops at 100 - 96 = 4. Without overlap
    // start and end are equal: at the part's length before the kept bytes, at 0 after them.
    for (const Case& c : {Case{"Before", 0, 40, 40, 40}, Case{"HoldsTheStart", 32, 16, 8, 16},
                          Case{"Inside", 48, 16, 0, 16}, Case{"HoldsTheEnd", 96, 16, 0, 4},
                          Case{"After", 100, 16, 0, 0}, Case{"HoldsBoth", 0, 200, 40, 100},
                          Case{"EndsAtTheStart", 20, 20, 20, 20}}) {
        SCOPED_TRACE(c.name);
        const WriteRegion region = trimmer.regionOf(c.partStart, c.partLength);
        EXPECT_EQ(region.regionStart, c.regionStart);
        EXPECT_EQ(region.regionEnd, c.regionEnd);
    }
    // A trimmer made without kept bytes keeps everything, however far into the audio the part
    // lies.
    const WriteRegion whole = SilenceTrimmer().regionOf(1u << 20, 64);
    EXPECT_EQ(whole.regionStart, 0U);
    EXPECT_EQ(whole.regionEnd, 64U);
}

}  // namespace
}  // namespace tambrelo
