// The columns a pass fills for the picture: a fixed frame range per column
// that covers every frame once in at most 1,200 columns, and peaks that only
// rise, with the values a float file can hold that have no level left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "level/PictureColumns.h"

namespace tambrelo {
namespace {

TEST(PictureColumnsTest, EveryFrameFallsInExactlyOneColumnOfAFixedRange) {
    struct Case {
        std::uint64_t frames;
        std::uint64_t framesPerColumn;
        std::uint32_t columns;
    };
    const std::vector<Case> cases = {
        {0, 1, 0},          {1, 1, 1},          {1199, 1, 1199},     {1200, 1, 1200},
        {1201, 2, 601},     {352800, 294, 1200}, {352801, 295, 1196},
        {158760000, 132300, 1200},  // one hour at 44.1 kHz
        {std::uint64_t{1} << 40, 916259690, 1200},
        {~std::uint64_t{0}, 15372286728091294, 1200},  // the largest count: no wrap on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const PictureColumns columns = PictureColumns::forAudio(c.frames, 2, 44100, 0, true, true);
        EXPECT_EQ(columns.framesPerColumn, c.framesPerColumn);
        EXPECT_EQ(columns.columnCount, c.columns);
        EXPECT_LE(columns.columnCount, pictureColumnTarget);
        EXPECT_EQ(columns.inputPeaks.size(), std::size_t{c.columns} * 2);
        EXPECT_EQ(columns.outputPeaks.size(), std::size_t{c.columns} * 2);
        EXPECT_EQ(columns.clipped.size(), c.columns);
        EXPECT_EQ(columns.shortTermLufs.size(), c.columns);
        if (c.frames == 0) continue;
        EXPECT_EQ(columns.columnOf(c.frames - 1), c.columns - 1);
        EXPECT_EQ(columns.columnEndFrame(c.columns - 1), c.frames);
        // Adjacent columns meet: the frame at a column's end opens the next.
        EXPECT_EQ(columns.columnOf(columns.columnEndFrame(0) - 1), 0U);
        if (c.columns > 1) {
            EXPECT_EQ(columns.columnOf(columns.columnEndFrame(0)), 1U);
        }
    }
}

TEST(PictureColumnsTest, ABlockRaisesItsColumnsPeaksAndNothingElse) {
    PictureColumns columns = PictureColumns::forAudio(3000, 2, 48000, 0, false, true);
    EXPECT_TRUE(columns.outputPeaks.empty());
    const double inf = std::numeric_limits<double>::infinity();
    columns.addInputBlock(1, std::vector<double>{0.5, -0.25});  // a negative figure counts by its size
    columns.addInputBlock(1, std::vector<double>{0.3, NAN});
    columns.addInputBlock(1, std::vector<double>{inf, 0.2});
    columns.addInputBlock(columns.columnCount, std::vector<double>{0.9, 0.9});  // past the end: ignored
    columns.addOutputBlock(1, std::vector<double>{0.9, 0.9});                   // no output gathered: ignored
    columns.addClipped(1, 3);
    columns.addClipped(1, 4);
    columns.setShortTermLufs(2, -23.5);
    EXPECT_EQ(columns.inputPeaks[2], 0.5);
    EXPECT_EQ(columns.inputPeaks[3], 0.25);
    EXPECT_EQ(columns.inputPeaks[0], 0.0);
    EXPECT_EQ(columns.inputPeaks[4], 0.0);
    EXPECT_EQ(columns.clipped[1], 7U);
    EXPECT_EQ(columns.shortTermLufs[2], -23.5);
    EXPECT_TRUE(std::isnan(columns.shortTermLufs[1]));
}

}  // namespace
// The meter's 100 ms steps fold into the columns they touch: a column over
// several steps keeps the loudest, columns within one step all take it, a
// louder value replaces silence and a quieter one leaves a value, and
// nothing reaches past the audio or a picture without loudness.
TEST(PictureColumns, ShortTermStepsFoldIntoTheColumnsTheyTouch) {
    const double inf = std::numeric_limits<double>::infinity();
    // 12,000 frames in 1,200 columns of 10: a step of 4,800 frames spans 480.
    PictureColumns fine = PictureColumns::forAudio(12000, 2, 48000, 0, false, true);
    fine.raiseShortTermLufs(4800, 9600, -20.0);
    fine.raiseShortTermLufs(9600, 12000 + 4800, -30.0);  // the last step runs past the end
    EXPECT_TRUE(std::isnan(fine.shortTermLufs[479]));
    EXPECT_EQ(fine.shortTermLufs[480], -20.0);
    EXPECT_EQ(fine.shortTermLufs[959], -20.0);
    EXPECT_EQ(fine.shortTermLufs[960], -30.0);
    EXPECT_EQ(fine.shortTermLufs[1199], -30.0);
    // 10 minutes in 1,200 columns of 24,000 frames: five steps a column.
    PictureColumns coarse = PictureColumns::forAudio(28'800'000, 2, 48000, 0, false, true);
    const std::vector<double> steps{-inf, -25.0, -18.0, -40.0, -inf, -33.0};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        coarse.raiseShortTermLufs(i * 4800 + 12000, (i + 1) * 4800 + 12000, steps[i]);
    }
    EXPECT_EQ(coarse.shortTermLufs[0], -18.0);  // steps 0..1 and the first half of 2 reach the column
    EXPECT_EQ(coarse.shortTermLufs[1], -18.0);  // the rest of step 2, then 3..5
    EXPECT_TRUE(std::isnan(coarse.shortTermLufs[2]));
    coarse.raiseShortTermLufs(48000, 52800, -inf);
    EXPECT_EQ(coarse.shortTermLufs[2], -inf);  // silence is a value
    coarse.raiseShortTermLufs(48000, 52800, NAN);
    EXPECT_EQ(coarse.shortTermLufs[2], -inf);
    PictureColumns none = PictureColumns::forAudio(12000, 2, 48000, 0, false, false);
    none.raiseShortTermLufs(0, 4800, -20.0);
    EXPECT_TRUE(none.shortTermLufs.empty());
}

}  // namespace tambrelo
