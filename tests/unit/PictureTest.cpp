// The picture of a run, read by independent programs: xmllint parses it and
// answers XPath questions about its elements; rsvg-convert renders it to a
// PNG whose pixels must show the envelopes, the cut regions and the
// unwritten part where the test computes them from the figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/Picture.h"
#include "level/PictureColumns.h"
#include "support/PictureSupport.h"
#include "support/PngImage.h"
#include "support/RunTool.h"

namespace tambrelo::test {
namespace {

constexpr std::uint64_t twoSeconds = 2 * toneRate;
// Normalized to near full scale: the tone's peak lands at -0.1 dBFS.
const double nearFullScale = std::pow(10.0, -0.1 / 20);
const ToneRun trimmedAndNormalized{nearFullScale / tonePeak, twoSeconds, twoSeconds, std::nullopt};

PictureText toneText() {
    PictureText text;
    text.fileName = "tone.wav";
    text.format = "16-bit PCM, 44100 Hz, 2 channels";
    text.gainDb = 19.9;
    text.gainSource = "peak";
    text.figures = {{"peak before", "-20.0 dBFS"}, {"peak after", "-0.1 dBFS"}, {"clipped", "0"}};
    text.referenceDbfs = -20.0;
    return text;
}

TEST(PictureTest, ChannelNamesFollowTheMaskOrTheUsualLayout) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t mask;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {1, 0, {"C"}},
        {2, 0, {"L", "R"}},
        {4, 0, {"L", "R", "BL", "BR"}},
        {6, 0, {"L", "R", "C", "LFE", "BL", "BR"}},
        {8, 0, {"L", "R", "C", "LFE", "BL", "BR", "SL", "SR"}},
        {3, 0, {"ch1", "ch2", "ch3"}},
        {1, 0x1, {"L"}},
        {6, 0x60F, {"L", "R", "C", "LFE", "SL", "SR"}},
        {4, 0x3F, {"L", "R", "C", "LFE"}},                   // a mask with more bits than channels
        {3, 0x3, {"L", "R", "ch3"}},                         // fewer bits than channels
        {3, 0x3F000, {"TFL", "TFC", "TFR"}},
        {2, 0x80000001, {"L", "ch2"}},                       // a bit no speaker has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask);
        EXPECT_EQ(channelNames(c.channels, c.mask), c.names);
    }
}

// The picture of the brief's run: 2 s silence, 4 s tone at -20 dBFS, 2 s
// silence, both silent ends cut and the tone normalized to -0.1 dBFS.
TEST(PictureTest, EnvelopesAndCutsStandWhereTheFiguresPutThem) {
    const ScratchDir dir;
    const PictureColumns columns = silenceToneSilence(trimmedAndNormalized);
    const std::string svg = writeParsed(dir, "tone.svg", renderPicture(columns, toneText()));
    const std::optional<PngImage> png = renderPng(svg);
    if (!png) return;
    const Layout layout{pictureGeometry(columns), static_cast<double>(columns.framesPerColumn)};
    ASSERT_EQ(png->width, static_cast<std::uint32_t>(layout.g.width));
    ASSERT_EQ(layout.g.laneTops.size(), 2U);
    const int toneFirst = layout.columnOfSeconds(toneStartSeconds);
    const int toneEnd = layout.columnOfSeconds(toneEndSeconds);  // the first silent column after the tone
    const auto cut = colourOf(std::string(pictureColour::cut));
    const auto output = colourOf(std::string(pictureColour::output));
    for (std::size_t lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        const double yTone = layout.yOfDb(lane, -20);
        const double yOut = layout.yOfDb(lane, -0.1);
        const double yQuiet = layout.yOfDb(lane, -10);  // above the tone, between two grid lines
        const double laneBottom = layout.g.laneTops[lane] + layout.g.laneHeight;
        int inputFrom = -1;
        int inputTo = -1;
        int outputFrom = -1;
        int outputTo = -1;
        int cutLeftEnd = -1;
        int cutRightFrom = -1;
        int outputHits = 0;
        for (int column = 0; column < static_cast<int>(columns.columnCount); ++column) {
            const std::uint32_t x = layout.xOfColumn(column);
            const std::optional<double> top = inputTop(*png, layout, lane, column);
            if (top && *top < layout.yOfDb(lane, -40)) {
                if (inputFrom < 0) inputFrom = column;
                inputTo = column + 1;
            }
            if (column >= toneFirst + 2 && column < toneEnd - 2) {
                ASSERT_TRUE(top.has_value()) << column;
                EXPECT_NEAR(*top, yTone, 2.0) << column;
            }
            const int outputRows = countColour(*png, x, layout.g.laneTops[lane], laneBottom, output);
            if (outputRows > 0) {
                if (outputFrom < 0) outputFrom = column;
                outputTo = column + 1;
                EXPECT_GT(countColour(*png, x, yOut - 2, yOut + 3, output), 0) << "output off its level at " << column;
                ++outputHits;
            }
            const bool shaded = near(png->at(x, static_cast<std::uint32_t>(yQuiet)), cut, 3);
            if (shaded && column < static_cast<int>(columns.columnCount) / 2) cutLeftEnd = column + 1;
            if (shaded && column >= static_cast<int>(columns.columnCount) / 2 && cutRightFrom < 0) cutRightFrom = column;
            if (column >= toneFirst + 2 && column < toneEnd - 2) {
                EXPECT_FALSE(shaded) << "shaded middle at " << column;
            }
        }
        EXPECT_NEAR(inputFrom, toneFirst, 2);
        EXPECT_NEAR(inputTo, toneEnd, 2);
        EXPECT_NEAR(outputFrom, toneFirst, 2);
        EXPECT_NEAR(outputTo, toneEnd, 2);
        // A dashed line: most columns of the tone show it, not all.
        EXPECT_GT(outputHits, (toneEnd - toneFirst) * 6 / 10);
        EXPECT_NEAR(cutLeftEnd, toneFirst, 2);
        EXPECT_NEAR(cutRightFrom, toneEnd, 2);
        // The shading fills the cut regions, grid lines aside.
        int shadedLeft = 0;
        for (int column = 0; column < toneFirst - 2; ++column) {
            shadedLeft += near(png->at(layout.xOfColumn(column), static_cast<std::uint32_t>(yQuiet)), cut, 3) ? 1 : 0;
        }
        EXPECT_GT(shadedLeft, (toneFirst - 2) * 95 / 100);
    }
    EXPECT_EQ(xpath(svg, "string(//*[local-name()='text'][@class='cut-length'][1])"), "cut 2.000 s");
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='rect'][@class='unwritten'])"), "0");
}

// A run stopped at 5 s: the rest is hatched, and the output's envelope ends
// where writing stopped.
TEST(PictureTest, AStoppedRunHatchesWhatWasNotWritten) {
    const ScratchDir dir;
    ToneRun stopped = trimmedAndNormalized;
    stopped.stoppedAt = 5 * toneRate;
    const PictureColumns columns = silenceToneSilence(stopped);
    PictureText text = toneText();
    text.referenceDbfs.reset();  // its grey dashes would pass for hatching
    const std::string svg = writeParsed(dir, "stopped.svg", renderPicture(columns, text));
    const Layout layout{pictureGeometry(columns), static_cast<double>(columns.framesPerColumn)};
    const int stopColumn = layout.columnOfSeconds(5);
    const double stopX = layout.g.plotLeft + stopColumn * layout.g.columnWidth;
    const std::string rect = "//*[local-name()='rect'][@class='unwritten']";
    EXPECT_EQ(xpath(svg, "count(" + rect + ")"), "1");
    EXPECT_NEAR(std::stod(xpath(svg, "string(" + rect + "/@x)")), stopX, 0.5);
    EXPECT_NEAR(std::stod(xpath(svg, "string(" + rect + "/@width)")),
                layout.g.plotLeft + layout.g.plotWidth - stopX, 0.5);
    EXPECT_EQ(xpath(svg, "string(" + rect + "/@fill)"), "url(#hatch)");
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='pattern'][@id='hatch']/*)"), "2");
    const std::optional<PngImage> png = renderPng(svg);
    if (!png) return;
    const auto hatch = colourOf(std::string(pictureColour::hatch));
    const auto output = colourOf(std::string(pictureColour::output));
    for (std::size_t lane = 0; lane < 2; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        const double top = layout.g.laneTops[lane];
        const double bottom = top + layout.g.laneHeight;
        int hatched = 0;
        int rows = 0;
        int lastOutput = -1;
        for (int column = 0; column < static_cast<int>(columns.columnCount); ++column) {
            const std::uint32_t x = layout.xOfColumn(column);
            const int dark = countColour(*png, x, top + 30, bottom - 2, hatch, 30);
            if (column < stopColumn - 2) {
                EXPECT_EQ(dark, 0) << column;
            }
            if (column > stopColumn + 2) {
                hatched += dark;
                rows += static_cast<int>(bottom - 2 - top - 30);
            }
            if (countColour(*png, x, top, bottom, output) > 0) lastOutput = column;
        }
        // Dark hatch lines all over the region (about one pixel in ten is
        // the line's own grey; antialiasing blends the rest).
        EXPECT_GT(hatched, rows / 20);
        EXPECT_NEAR(lastOutput + 1, stopColumn, 2);
    }
}

// The size is bounded by the columns, not the length: an hour of stereo, and
// the largest picture there is (8 lanes, every figure, a clip in every
// column, values that never repeat from one column to the next).
TEST(PictureTest, AnyLengthStaysUnder300KB) {
    const ScratchDir dir;
    struct Case {
        const char* name;
        std::uint64_t frames;
        std::uint16_t channels;
    };
    for (const Case& c : {Case{"one hour, stereo", 3600ULL * 44100, 2}, Case{"one hour, 8 channels", 3600ULL * 48000, 8},
                          Case{"a day, 32 channels", 86400ULL * 48000, 32},
                          Case{"four years, stereo", std::uint64_t{1} << 42, 2}}) {
        SCOPED_TRACE(c.name);
        PictureColumns columns = PictureColumns::forAudio(c.frames, c.channels, 48000, 0, true, true);
        std::vector<double> peaks(c.channels);
        for (std::uint32_t column = 0; column < columns.columnCount; ++column) {
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                peaks[ch] = 0.013 + 0.98 * std::fabs(std::sin(column * 0.731 + ch * 1.37));
            }
            columns.addInputBlock(column, peaks);
            for (double& p : peaks) p = std::min(1.0, p * 1.31);
            columns.addOutputBlock(column, peaks);
            columns.addClipped(column, 1000000 + column);
            columns.setShortTermLufs(column, -40 + 30 * std::fabs(std::sin(column * 0.37)));
        }
        columns.trimmedStartFrames = c.frames / 10;
        columns.trimmedEndFrames = c.frames / 9;
        columns.stoppedAtFrame = c.frames / 2;
        PictureText text = toneText();
        text.fileName = std::string(200, 'n') + ".wav";
        text.peakTargetDbfs = -1;
        text.loudnessTargetLufs = -23;
        const std::string picture = renderPicture(columns, text);
        std::cout << c.name << ": " << picture.size() << " bytes\n";
        EXPECT_EQ(columns.columnCount, pictureColumnTarget);
        EXPECT_LE(picture.size(), 300U * 1024U);
        writeParsed(dir, "large.svg", picture);
    }
}

// Lanes, ticks and text: more than 8 channels show the loudest of each pair,
// named by their mask; the axes carry h:mm:ss and every 6 dB and -1 dBFS.
TEST(PictureTest, LanesAndTicks) {
    const ScratchDir dir;
    PictureColumns twelve = PictureColumns::forAudio(8 * 48000, 12, 48000, 0xFFF, false, false);
    std::vector<double> peaks(12, 0.0);
    peaks[3] = 0.5;  // LFE alone: the second lane (C+LFE) shows it at -6 dBFS
    for (std::uint32_t column = 0; column < twelve.columnCount; ++column) twelve.addInputBlock(column, peaks);
    const std::string svg = writeParsed(dir, "twelve.svg", renderPicture(twelve, toneText()));
    const std::string lane = "//*[local-name()='text'][@class='lane']";
    EXPECT_EQ(xpath(svg, "count(" + lane + ")"), "6");
    const std::vector<std::string> names = {"L+R", "C+LFE", "BL+BR", "FLC+FRC", "BC+SL", "SR+TC"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(xpath(svg, "string((" + lane + ")[" + std::to_string(i + 1) + "])"), names[i]);
    }
    const std::string time = "//*[local-name()='text'][@class='time']";
    EXPECT_EQ(xpath(svg, "count(" + time + ")"), "9");
    EXPECT_EQ(xpath(svg, "string((" + time + ")[9])"), "0:00:08");
    // 6 lanes of 11 levels each (0 to -60), every other one labelled, and -1.
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='text'][@class='db'][.='-1'])"), "6");
    if (const std::optional<PngImage> png = renderPng(svg)) {
        const Layout layout{pictureGeometry(twelve), static_cast<double>(twelve.framesPerColumn)};
        for (std::size_t l = 0; l < 6; ++l) {
            const std::optional<double> top = inputTop(*png, layout, l, 601);
            if (l == 1) {
                ASSERT_TRUE(top.has_value());
                EXPECT_NEAR(*top, layout.yOfDb(l, 20 * std::log10(0.5)), 2.0);
            } else if (top) {
                EXPECT_GE(*top, layout.yOfDb(l, -60) - 2) << "a silent lane drew a level in lane " << l;
            }
        }
    }
    const PictureColumns hour = PictureColumns::forAudio(3600ULL * 44100, 2, 44100, 0, false, false);
    const std::string hourSvg = writeParsed(dir, "hour.svg", renderPicture(hour, toneText()));
    EXPECT_EQ(xpath(hourSvg, "count(" + time + ")"), "13");
    EXPECT_EQ(xpath(hourSvg, "string((" + time + ")[2])"), "0:05:00");
    EXPECT_EQ(xpath(hourSvg, "string((" + time + ")[13])"), "1:00:00");
}

// Outside text lands escaped and the document still parses and renders:
// a hostile name, an empty file, no channels, float audio over full scale.
TEST(PictureTest, EveryKindOfInputGivesAValidDocument) {
    const ScratchDir dir;
    PictureText hostile = toneText();
    hostile.fileName = std::string("a&b<c>\"d'\x01\xFF]]>.wav");
    hostile.format = "</text><script>x</script>";
    hostile.gainSource = "-ndb & more";
    hostile.figures = {{"<b>", "&amp;"}};
    PictureColumns over = PictureColumns::forAudio(1000, 1, 8000, 0, true, true);
    over.addInputBlock(10, std::vector<double>{3.0});  // +9.5 dBFS of float audio
    over.addOutputBlock(10, std::vector<double>{1e300});
    over.setShortTermLufs(10, -INFINITY);
    struct Case {
        const char* name;
        PictureColumns columns;
        PictureText text;
    };
    const std::vector<Case> cases = {
        {"hostile text", silenceToneSilence(trimmedAndNormalized), hostile},
        {"no frames", PictureColumns::forAudio(0, 2, 44100, 0, true, true), toneText()},
        {"no channels", PictureColumns::forAudio(100, 0, 0, 0, false, false), PictureText{}},
        {"over full scale", over, toneText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = writeParsed(dir, "case.svg", renderPicture(c.columns, c.text));
        EXPECT_TRUE(renderPng(svg).has_value());
    }
    const std::string svg = writeParsed(dir, "hostile.svg", renderPicture(cases[0].columns, hostile));
    EXPECT_EQ(xpath(svg, "count(//*[local-name()='script'])"), "0");
    const std::string title = xpath(svg, "string(//*[local-name()='text'][@class='title'])");
    EXPECT_EQ(title.rfind("a&b<c>\"d'\xEF\xBF\xBD\xEF\xBF\xBD]]>.wav", 0), 0U) << title;
    // The axis rises over full scale in 6 dB steps, to +24 dBFS at most.
    EXPECT_EQ(pictureGeometry(over).dbTop, 24);
    over.outputPeaks.assign(over.outputPeaks.size(), 0.0);
    EXPECT_EQ(pictureGeometry(over).dbTop, 12);
}

}  // namespace
}  // namespace tambrelo::test
