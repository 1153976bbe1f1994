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

// Writes the SVG, checks that xmllint parses it, and returns its path.
std::string writeParsed(const ScratchDir& dir, const std::string& name, const std::string& svg) {
    const std::string path = dir.path(name);
    writeTextFile(path, svg);
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return path;
    const ToolRun run = runProgram(xmllint, {"--noout", "--nonet", path});
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.stderrText;
    return path;
}

// The answer of an XPath expression that yields a string or a number.
std::string xpath(const std::string& path, const std::string& expression) {
    const std::string xmllint = requireProgram("xmllint", "libxml2-utils");
    if (xmllint.empty()) return {};
    const ToolRun run = runProgram(xmllint, {"--nonet", "--xpath", expression, path});
    EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.stderrText;
    std::string answer = run.stdoutText;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

std::optional<PngImage> renderPng(const std::string& svgPath) {
    const std::string rsvg = requireProgram("rsvg-convert", "librsvg2-bin");
    if (rsvg.empty()) return std::nullopt;
    const std::string pngPath = svgPath + ".png";
    const ToolRun run = runProgram(rsvg, {"--format=png", "-o", pngPath, svgPath});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    if (run.exitCode != 0) return std::nullopt;
    return readPng(pngPath);
}

// The layout as the test computes it from the geometry's figures.
struct Layout {
    PictureGeometry g;
    double framesPerColumn;
    int columnOfSeconds(double seconds) const { return static_cast<int>(std::floor(seconds * toneRate / framesPerColumn)); }
    std::uint32_t xOfColumn(int column) const {
        return static_cast<std::uint32_t>(g.plotLeft + (column + 0.5) * g.columnWidth);
    }
    double yOfDb(std::size_t lane, double db) const {
        return g.laneTops[lane] + g.laneHeight * (g.dbTop - db) / (g.dbTop - g.dbFloor);
    }
};

// The topmost row of the lane in which the column shows the input's fill or
// outline; none when the column has neither.
std::optional<double> inputTop(const PngImage& png, const Layout& layout, std::size_t lane, int column) {
    const auto fill = colourOf(std::string(pictureColour::inputFill));
    const auto line = colourOf(std::string(pictureColour::inputLine));
    const auto top = static_cast<std::uint32_t>(layout.g.laneTops[lane]);
    for (std::uint32_t y = top; y < top + static_cast<std::uint32_t>(layout.g.laneHeight); ++y) {
        const auto pixel = png.at(layout.xOfColumn(column), y);
        if (near(pixel, fill) || near(pixel, line, 40)) return y;
    }
    return std::nullopt;
}

// Rows [from, to) of the column that have the colour.
int countColour(const PngImage& png, std::uint32_t x, double from, double to, PngImage::Pixel colour, int tolerance = 40) {
    int count = 0;
    for (auto y = static_cast<std::uint32_t>(std::max(0.0, from)); y < static_cast<std::uint32_t>(to); ++y) {
        count += near(png.at(x, y), colour, tolerance) ? 1 : 0;
    }
    return count;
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

}  // namespace
}  // namespace tambrelo::test
