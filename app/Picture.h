#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "level/PictureColumns.h"

// The picture of a run: one self-contained SVG of what the run did to the
// levels, drawn from the columns a pass gathered and a few figures of the
// report.

namespace tambrelo {

// One figure of the header's second line: "peak after" "-0.1 dBFS".
struct PictureFigure {
    std::string label;
    std::string value;
};

// What the picture says beside the columns. Every text is outside input and
// is escaped where it lands.
struct PictureText {
    std::string fileName;
    std::string format;                  // as shown: "16-bit PCM, 44100 Hz, 2 channels"
    std::optional<double> gainDb;        // the gain applied; none: no gain
    std::string gainSource;              // what set the gain: "peak", "-ndb", "loudness"
    std::vector<PictureFigure> figures;  // the report's main figures, in order
    std::optional<double> referenceDbfs;       // the analysis's reference level
    std::optional<double> peakTargetDbfs;      // a peak target, as a line
    std::optional<double> loudnessTargetLufs;  // a loudness target, as a line
};

// The colours of the picture. Every element differs by its line style or
// fill as well, so a print in grey still tells them apart.
namespace pictureColour {
inline constexpr std::string_view background = "#ffffff";
inline constexpr std::string_view grid = "#d8d8d8";
inline constexpr std::string_view cut = "#e4e4e4";
inline constexpr std::string_view inputFill = "#9bbad9";
inline constexpr std::string_view inputLine = "#3d6e9e";
inline constexpr std::string_view output = "#d4601c";
inline constexpr std::string_view loudness = "#23893a";
inline constexpr std::string_view reference = "#505050";
inline constexpr std::string_view target = "#a8218a";
inline constexpr std::string_view clipped = "#d01818";
inline constexpr std::string_view hatch = "#6a6a6a";
inline constexpr std::string_view text = "#202020";
}  // namespace pictureColour

// Where things stand in the picture, in SVG user units (pixels at 1:1).
// Column c spans x from plotLeft + c * columnWidth, one columnWidth wide;
// a level of d dBFS stands at laneTop + laneHeight * (dbTop - d) / (dbTop -
// dbFloor), clamped to the lane.
struct PictureGeometry {
    double width = 0;
    double height = 0;
    double plotLeft = 0;
    double plotWidth = 0;
    double columnWidth = 1;
    double clipRowTop = 0;
    double clipRowHeight = 0;
    double laneHeight = 0;
    std::vector<double> laneTops;
    std::vector<std::string> laneNames;
    // The channels each lane shows the loudest of: one each up to 8
    // channels, else pairs (or the fewest in a group that keeps 8 lanes).
    std::vector<std::vector<std::uint16_t>> laneChannels;
    double dbTop = 0;
    double dbFloor = -60;
};

// The names of the channels in the order stored: by the mask's bits (L, R,
// C, LFE, BL, BR, FLC, FRC, BC, SL, SR, TC, TFL, TFC, TFR, TBL, TBC, TBR),
// by the usual layout for 1, 2, 4, 6 and 8 channels without a mask, and
// "ch" with the 1-based number for a channel neither names.
std::vector<std::string> channelNames(std::uint16_t channels, std::uint32_t channelMask);

PictureGeometry pictureGeometry(const PictureColumns& columns);

// The SVG document. Its size is bounded by the column count, not the
// length: under 300 KB for up to 8 lanes.
std::string renderPicture(const PictureColumns& columns, const PictureText& text);

}  // namespace tambrelo
