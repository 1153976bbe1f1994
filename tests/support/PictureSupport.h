#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "app/Picture.h"
#include "level/PictureColumns.h"
#include "support/PngImage.h"
#include "support/RunTool.h"

namespace tambrelo::test {

// The path of an outside program found in PATH, or empty. A test that needs
// one calls requireProgram, which fails the test with the Debian package to
// install when it is missing: such a test never skips.
std::string programPath(const std::string& name);
std::string requireProgram(const std::string& name, const std::string& package);

void writeTextFile(const std::string& path, const std::string& text);
std::string readTextFile(const std::string& path);

// The columns a pass would gather from 2 s of silence, 4 s of a 1 kHz tone
// at -20 dBFS (peak 0.1) and 2 s of silence, 44.1 kHz stereo, filled block
// by block the way a pass does (its parts split at column ends). With a
// gain, the output is the input times gain over the frames written: all
// but the trimmed ends, and none from stoppedAt on.
struct ToneRun {
    double gain = 0;  // 0: no gain applied
    std::uint64_t trimStartFrames = 0;
    std::uint64_t trimEndFrames = 0;
    std::optional<std::uint64_t> stoppedAt;
};
inline constexpr std::uint32_t toneRate = 44100;
inline constexpr double toneStartSeconds = 2;
inline constexpr double toneEndSeconds = 6;
inline constexpr double toneLengthSeconds = 8;
inline constexpr double tonePeak = 0.1;
PictureColumns silenceToneSilence(const ToneRun& run);

// Checks that xmllint parses the SVG at path (a test failure where not).
void expectParses(const std::string& path);
// Writes the SVG into dir as name, checks that it parses, and returns its path.
std::string writeParsed(const ScratchDir& dir, const std::string& name, const std::string& svg);

// The answer of an XPath expression that yields a string or a number.
std::string xpath(const std::string& path, const std::string& expression);

// The SVG rendered by rsvg-convert; none (and a test failure) where it fails.
std::optional<PngImage> renderPng(const std::string& svgPath);

// The layout as a test computes it from the geometry's figures, for audio
// at rate frames per second.
struct Layout {
    PictureGeometry g;
    double framesPerColumn;
    double rate = toneRate;
    int columnOfSeconds(double seconds) const {
        return static_cast<int>(std::floor(seconds * rate / framesPerColumn));
    }
    std::uint32_t xOfColumn(int column) const {
        return static_cast<std::uint32_t>(g.plotLeft + (column + 0.5) * g.columnWidth);
    }
    double yOfDb(std::size_t lane, double db) const {
        return g.laneTops[lane] + g.laneHeight * (g.dbTop - db) / (g.dbTop - g.dbFloor);
    }
};

// The topmost row of the lane in which the column shows the input's fill or
// outline; none when the column has neither.
std::optional<double> inputTop(const PngImage& png, const Layout& layout, std::size_t lane, int column);

// Rows [from, to) of the column x that have the colour.
int countColour(const PngImage& png, std::uint32_t x, double from, double to, PngImage::Pixel colour,
                int tolerance = 40);

}  // namespace tambrelo::test
