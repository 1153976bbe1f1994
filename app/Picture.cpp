/*
 * Draws the levels of a run as one SVG document, from per-column peaks, loudness and clip counts.
 * pictureGeometry first fixes the lanes, the scale and the size; a Plot then joins that geometry
 * to the columns and turns frames, columns and decibels into coordinates for the add functions.
 * Each of those appends its elements to a shared string, and as SVG paints in document order, the
 * order of the calls in renderPicture decides what covers what. Text that must stay readable over
 * the curves is gathered in a second string, labels, and appended after them.
 */
#include "app/Picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/MarkupText.h"

namespace tambrelo {
namespace {

namespace colour = pictureColour;

// The heights stack: the header's two lines have their baselines at 20 and 38, the clip row runs
// from 50 to 62, and the first lane starts at 72. Moving one means checking the next.
constexpr double marginLeft = 64;
constexpr double marginRight = 40;
constexpr double clipRowTop = 50;
constexpr double clipRowHeight = 12;
constexpr double firstLaneTop = 72;
constexpr double laneGap = 16;
constexpr double axisHeight = 30;
constexpr double legendHeight = 26;
constexpr double nominalPlotWidth = pictureColumnTarget;
constexpr std::size_t maxLanes = 8;

// Short numbers keep a 1,200-column path small: one decimal, none for a
// whole number.
std::string num(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
    std::string text = buffer.data();
    // The size test keeps compare's start position from wrapping around on a text shorter than two
    // characters.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    // A small negative value such as -0.04 prints as -0.0 and loses its decimal above, which would
    // leave a zero with a sign.
    if (text == "-0") text = "0";
    return text;
}

std::string fixed(double value, int decimals, bool sign = false) {
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), sign ? "%+.*f" : "%.*f", decimals, value);
    return buffer.data();
}

// h:mm:ss, with tenths where the ticks are closer than a second.
std::string clockText(double seconds, bool tenths) {
    // Rounding comes before the split into hours, minutes and seconds so that it carries: 59.96
    // with tenths becomes 60.0 and reads 0:01:00.0, where rounding the seconds alone would give a
    // 60 in the seconds place.
    const double rounded = tenths ? std::round(seconds * 10) / 10 : std::round(seconds);
    const auto whole = static_cast<std::uint64_t>(rounded);
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    std::string text = buffer.data();
    // The difference of two doubles can lie just under the tenth it stands for, so it is rounded
    // to the nearest one and not cut down.
    if (tenths) text += "." + std::to_string(static_cast<int>(std::lround((rounded - static_cast<double>(whole)) * 10)));
    return text;
}

// A length as the cut labels and the header give it: seconds with
// milliseconds below a minute, else h:mm:ss.mmm.
std::string lengthText(double seconds) {
    if (seconds < 60) return fixed(seconds, 3) + " s";
    const double whole = std::floor(seconds);
    return clockText(whole, false) + fixed(seconds - whole, 3).substr(1);
}

// Full scale, 1.0, is 0 dB and 0.5 is about -6.02. Silence gives minus infinity, which yInLane
// puts on the lane's floor, so callers can pass the result on without a test.
double toDb(double peak) { return peak > 0 ? 20.0 * std::log10(peak) : -INFINITY; }

// Holds the columns by reference, so they must outlive it. The grid, the curves and the level
// lines all take their positions from here, which keeps them on one scale.
struct Plot {
    const PictureColumns& columns;
    PictureGeometry geometry;

    // Frames count from the start of the input, before any trim. With 480 frames to a column one
    // pixel wide and the plot starting at 64, frame 4,800 falls at 74. framesPerColumn must not be
    // zero, as the division has no guard.
    double xOfFrame(std::uint64_t frame) const {
        return geometry.plotLeft +
               static_cast<double>(frame) / static_cast<double>(columns.framesPerColumn) * geometry.columnWidth;
    }
    double xOfColumn(std::uint32_t column) const { return geometry.plotLeft + column * geometry.columnWidth; }
    double plotRight() const { return geometry.plotLeft + geometry.plotWidth; }
    // Lane-relative: 0 at the lane's top.
    double yInLane(double db) const {
        // Non-finite levels go to the floor, and finite ones outside the scale stop at its edge,
        // so no curve leaves its lane. In a lane 180 high from 0 down to -60, a level of -20 gives
        // 60 and one of -75 gives 180.
        const double clamped = std::clamp(std::isfinite(db) ? db : geometry.dbFloor, geometry.dbFloor, geometry.dbTop);
        return geometry.laneHeight * (geometry.dbTop - clamped) / (geometry.dbTop - geometry.dbFloor);
    }
    double lanesBottom() const { return geometry.laneTops.back() + geometry.laneHeight; }
    // The loudest channel of the lane in the column.
    double lanePeak(const std::vector<double>& peaks, std::size_t lane, std::uint32_t column) const {
        double peak = 0;
        for (const std::uint16_t c : geometry.laneChannels[lane]) {
            // Peaks are stored column by column with the channels side by side: with 2 channels,
            // channel 1 of column 3 is at index 7. The vector must hold a value for every channel
            // of each column read.
            const double value = peaks[std::size_t{column} * columns.channels + c];
            if (std::isfinite(value)) peak = std::max(peak, value);
        }
        return peak;
    }
    // A rate of zero gives zero seconds, which also makes addTimeAxis return before it draws a
    // tick.
    double seconds(std::uint64_t frames) const {
        return columns.rate == 0 ? 0.0 : static_cast<double>(frames) / columns.rate;
    }
};

void addHeader(std::string& svg, const Plot& plot, const PictureText& text) {
    std::string first = escapeXml(text.fileName);
    // The two bytes are a middle dot in UTF-8, the encoding the XML declaration in renderPicture
    // names.
    if (!text.format.empty()) first += " \xC2\xB7 " + escapeXml(text.format);
    first += " \xC2\xB7 " + lengthText(plot.seconds(plot.columns.totalFrames));
    if (text.gainDb) {
        first += " \xC2\xB7 gain " + fixed(*text.gainDb, 2, true) + " dB";
        if (!text.gainSource.empty()) first += " (" + escapeXml(text.gainSource) + ")";
    } else {
        first += " \xC2\xB7 no gain";
    }
    std::string second;
    for (const PictureFigure& figure : text.figures) {
        if (!second.empty()) second += " \xC2\xB7 ";
        second += escapeXml(figure.label) + " " + escapeXml(figure.value);
    }
    svg += "<text class=\"title\" x=\"12\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + first + "</text>\n";
    svg += "<text class=\"figures\" x=\"12\" y=\"38\" font-size=\"11\">" + second + "</text>\n";
}

// The id is what addUnwritten and the legend refer to in their fill, so the three must agree. The
// white of the pattern is partly transparent: the input's envelope stays visible, faded, beneath
// the hatching.
void addDefs(std::string& svg) {
    svg += "<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#ffffff\" fill-opacity=\"0.55\"/>"
           "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"";
    svg += colour::hatch;
    svg += "\" stroke-width=\"2\"/></pattern></defs>\n";
}

// The level grid and its ticks: every 6 dB on the left, -1 dBFS on the right.
void addLevelAxis(std::string& svg, const Plot& plot, double top) {
    const PictureGeometry& g = plot.geometry;
    // Six decibels take 18 pixels in a lane 180 high but 12 in one of 120, so the lower lanes
    // label every other line. The count starts at the top: from 0 the labels are 0, -12, -24, and
    // from 6 they are 6, -6, -18.
    const bool everyTick = g.laneHeight >= 160;
    int index = 0;
    for (double db = g.dbTop; db >= g.dbFloor - 1e-9; db -= 6, ++index) {
        const double y = top + plot.yInLane(db);
        svg += "<path d=\"M" + num(g.plotLeft) + "," + num(y) + "H" + num(plot.plotRight()) + "\"/>";
        if (everyTick || index % 2 == 0) {
            svg += "<text class=\"db\" x=\"" + num(g.plotLeft - 4) + "\" y=\"" + num(y + 3.5) + "\" text-anchor=\"end\">" +
                   num(db) + "</text>";
        }
    }
    const double y1 = top + plot.yInLane(-1);
    svg += "<path d=\"M" + num(plot.plotRight()) + "," + num(y1) + "h5\"/><text class=\"db\" x=\"" + num(plot.plotRight() + 7) +
           "\" y=\"" + num(y1 + 3.5) + "\">-1</text>\n";
}

// The time grid and h:mm:ss labels under the last lane.
void addTimeAxis(std::string& svg, const Plot& plot) {
    static constexpr std::array<double, 19> steps{0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600,
                                                  900, 1800, 3600, 7200, 14400, 28800};
    const double duration = plot.seconds(plot.columns.totalFrames);
    if (duration <= 0) return;
    double step = steps.back();
    // Takes the smallest step that cuts the duration into at most 12 intervals. For 185 seconds,
    // 15 gives 12.3 and is passed over, 30 gives 6.2 and is taken, and the labels run from 0:00:00
    // to 0:03:00. The steps must stay in rising order.
    for (const double candidate : steps) {
        if (duration / candidate <= 12) {
            step = candidate;
            break;
        }
    }
    // Past 4 days the step keeps doubling, so no length has more than 12
    // ticks and the picture stays within its size.
    while (duration / step > 12) step *= 2;
    const double top = plot.geometry.laneTops.front();
    const double bottom = plot.lanesBottom();
    const double framesPerSecond = plot.columns.rate;
    // Each tick is computed from its index, not added up, so errors do not grow along the axis.
    // The small allowance keeps a tick that belongs exactly at the end: 3 times 0.1 comes out
    // slightly above 0.3 in doubles.
    for (int i = 0; i * step <= duration + 1e-9; ++i) {
        const double x = plot.xOfFrame(static_cast<std::uint64_t>(std::llround(i * step * framesPerSecond)));
        svg += "<path d=\"M" + num(x) + "," + num(top) + "V" + num(bottom + 4) + "\"/><text x=\"" + num(x) +
               "\" y=\"" + num(bottom + 16) + "\" class=\"time\" text-anchor=\"middle\">" + clockText(i * step, step < 1) +
               "</text>\n";
    }
}

void addGrid(std::string& svg, const Plot& plot) {
    svg += "<g class=\"grid\" stroke=\"";
    svg += colour::grid;
    svg += "\" stroke-width=\"1\" font-size=\"10\" fill=\"";
    svg += colour::text;
    svg += "\">\n";
    for (const double top : plot.geometry.laneTops) addLevelAxis(svg, plot, top);
    addTimeAxis(svg, plot);
    svg += "</g>\n";
}

// The shaded regions go under everything; their labels, into labels, over it.
void addCutRegions(std::string& svg, std::string& labels, const Plot& plot) {
    const PictureColumns& c = plot.columns;
    // The start is capped at the total and the end at what the start leaves, so the two regions
    // never overlap and the subtraction below cannot wrap. With 1,000 frames, a start of 700 and
    // an end of 500, the regions are 0 to 700 and 700 to 1,000.
    const std::uint64_t start = std::min(c.trimmedStartFrames, c.totalFrames);
    const std::uint64_t end = std::min(c.trimmedEndFrames, c.totalFrames - start);
    const double top = plot.geometry.laneTops.front();
    const double height = plot.lanesBottom() - top;
    const auto region = [&](std::uint64_t from, std::uint64_t to, const char* side) {
        if (to <= from) return;
        const double x0 = plot.xOfFrame(from);
        const double x1 = plot.xOfFrame(to);
        svg += "<rect class=\"cut\" data-side=\"" + std::string(side) + "\" x=\"" + num(x0) + "\" y=\"" + num(top) +
               "\" width=\"" + num(x1 - x0) + "\" height=\"" + num(height) + "\" fill=\"";
        svg += colour::cut;
        svg += "\"/>\n";
        // A narrow region at an edge keeps its label inside the plot.
        const double middle = std::clamp((x0 + x1) / 2, plot.geometry.plotLeft + 45, plot.plotRight() - 45);
        labels += "<text class=\"cut-length\" x=\"" + num(middle) + "\" y=\"" + num(top + 26) +
                  "\" text-anchor=\"middle\">cut " + lengthText(plot.seconds(to - from)) + "</text>\n";
    };
    region(0, start, "start");
    region(c.totalFrames - end, c.totalFrames, "end");
}

// The input's envelope: a filled step per column from the lane's floor up
// to the column's peak, with a solid outline.
void addInputEnvelope(std::string& svg, const Plot& plot, std::size_t lane) {
    const double top = plot.geometry.laneTops[lane];
    const double bottom = top + plot.geometry.laneHeight;
    std::string d = "M" + num(plot.geometry.plotLeft) + "," + num(bottom);
    // The steps are relative, so a rounded width would add its error once per column.
    // pictureGeometry makes the width a whole number, which num prints exactly.
    const std::string step = "h" + num(plot.geometry.columnWidth);
    std::string lastY;
    for (std::uint32_t column = 0; column < plot.columns.columnCount; ++column) {
        const std::string y = num(top + plot.yInLane(toDb(plot.lanePeak(plot.columns.inputPeaks, lane, column))));
        // A vertical move is written only where the printed height changes, which keeps level
        // stretches short. lastY starts empty, so the first column always writes one. In a lane
        // from 72 to 252, a path can read M64,252V132h1h1V140h1V252Z.
        if (y != lastY) d += "V" + y;
        d += step;
        lastY = y;
    }
    d += "V" + num(bottom) + "Z";
    svg += "<path class=\"input\" d=\"" + d + "\"/>\n";
}

// Whether any frame of the column was written: outside the cut regions and
// before the stop.
bool columnWritten(const PictureColumns& c, std::uint32_t column) {
    const std::uint64_t first = std::uint64_t{column} * c.framesPerColumn;
    const std::uint64_t end = c.columnEndFrame(column);
    const std::uint64_t writtenFrom = c.trimmedStartFrames;
    std::uint64_t writtenTo = c.totalFrames - std::min(c.trimmedEndFrames, c.totalFrames);
    if (c.stoppedAtFrame) writtenTo = std::min(writtenTo, *c.stoppedAtFrame);
    // Both ranges include their first frame and exclude their end, so this is true if they share a
    // frame. With 100 frames to a column and 250 cut at the start, column 1 ends at 200 and is
    // left out, while column 2, from 200 to 300, counts although half of it was cut.
    return first < writtenTo && end > writtenFrom;
}

// The output's envelope: a dashed step line over the columns that were
// written, broken where nothing was.
void addOutputEnvelope(std::string& svg, const Plot& plot, std::size_t lane) {
    const double top = plot.geometry.laneTops[lane];
    const std::string step = "h" + num(plot.geometry.columnWidth);
    std::string d;
    bool drawing = false;
    std::string lastY;
    for (std::uint32_t column = 0; column < plot.columns.columnCount; ++column) {
        if (!columnWritten(plot.columns, column)) {
            drawing = false;
            continue;
        }
        const std::string y = num(top + plot.yInLane(toDb(plot.lanePeak(plot.columns.outputPeaks, lane, column))));
        // After a gap the pen is set down anew with both coordinates, as relative steps would
        // otherwise carry on from the last written column. lastY may be stale at that point, but
        // this branch does not use it.
        if (!drawing) {
            d += "M" + num(plot.xOfColumn(column)) + "," + y;
        } else if (y != lastY) {
            d += "V" + y;
        }
        d += step;
        drawing = true;
        lastY = y;
    }
    if (!d.empty()) svg += "<path class=\"output\" d=\"" + d + "\"/>\n";
}

// The short-term loudness, lane-relative, drawn once and placed in every lane.
std::string loudnessPath(const Plot& plot) {
    std::string d;
    bool drawing = false;
    const std::vector<double>& lufs = plot.columns.shortTermLufs;
    // The vector may be shorter than the columns, or empty when loudness was not measured; an
    // empty path tells addEnvelopes to draw nothing.
    for (std::uint32_t column = 0; column < plot.columns.columnCount && column < lufs.size(); ++column) {
        if (!std::isfinite(lufs[column])) {
            drawing = false;
            continue;
        }
        // A value sits at the middle of its column and is joined to its neighbours by straight
        // lines, unlike the stepped peaks. A non-finite value breaks the line, and the next finite
        // one starts a new piece.
        const double x = plot.xOfColumn(column) + plot.geometry.columnWidth / 2;
        d += drawing ? 'L' : 'M';
        d += num(x);
        d += ',';
        // The height is left relative to the lane because the same path is reused in each of them.
        // Loudness shares the decibel scale: -23 LUFS is drawn at the height of -23 dBFS.
        d += num(plot.yInLane(lufs[column]));
        drawing = true;
    }
    return d;
}

// A level line across every lane, labelled in the first.
void addLevelLine(std::string& svg, const Plot& plot, const char* kind, double db, const std::string& label) {
    const double lane0 = plot.geometry.laneTops.front();
    std::string d;
    for (const double top : plot.geometry.laneTops) {
        d += 'M';
        d += num(plot.geometry.plotLeft);
        d += ',';
        d += num(top + plot.yInLane(db));
        d += 'H';
        d += num(plot.plotRight());
    }
    svg += "<path class=\"" + std::string(kind) + "\" d=\"" + d + "\"/><text class=\"" + kind + "-label\" x=\"" +
           num(plot.plotRight() - 4) + "\" y=\"" + num(lane0 + plot.yInLane(db) - 3) +
           "\" text-anchor=\"end\" stroke=\"none\">" + label + "</text>\n";
}

void addLevelLines(std::string& svg, const Plot& plot, const PictureText& text) {
    if (text.referenceDbfs && std::isfinite(*text.referenceDbfs)) {
        svg += "<g fill=\"none\" stroke=\"";
        svg += colour::reference;
        svg += "\" stroke-width=\"1.2\" stroke-dasharray=\"10 4\" font-size=\"10\">";
        addLevelLine(svg, plot, "reference", *text.referenceDbfs, "reference " + fixed(*text.referenceDbfs, 1) + " dBFS");
        svg += "</g>\n";
    }
    // A target that is not finite counts as none, and the group is opened only if at least one
    // line will go into it. Peak and loudness targets share a class, a colour and a dash pattern;
    // their labels tell them apart.
    const bool peak = text.peakTargetDbfs && std::isfinite(*text.peakTargetDbfs);
    const bool loudness = text.loudnessTargetLufs && std::isfinite(*text.loudnessTargetLufs);
    if (!peak && !loudness) return;
    svg += "<g fill=\"none\" stroke=\"";
    svg += colour::target;
    svg += "\" stroke-width=\"1.2\" stroke-dasharray=\"8 3 2 3\" font-size=\"10\">";
    if (peak) addLevelLine(svg, plot, "target", *text.peakTargetDbfs, "target " + fixed(*text.peakTargetDbfs, 1) + " dBFS");
    if (loudness) {
        addLevelLine(svg, plot, "target", *text.loudnessTargetLufs,
                     "loudness target " + fixed(*text.loudnessTargetLufs, 1) + " LUFS");
    }
    svg += "</g>\n";
}

// A stopped run: what was never written, hatched over the lanes.
void addUnwritten(std::string& svg, std::string& labels, const Plot& plot) {
    const PictureColumns& c = plot.columns;
    // A stop at or past the last frame left nothing unwritten. The legend repeats this condition,
    // so a change here belongs there too.
    if (!c.stoppedAtFrame || *c.stoppedAtFrame >= c.totalFrames) return;
    const double x0 = plot.xOfFrame(*c.stoppedAtFrame);
    const double x1 = plot.xOfFrame(c.totalFrames);
    const double top = plot.geometry.laneTops.front();
    svg += "<rect class=\"unwritten\" x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" + num(x1 - x0) +
           "\" height=\"" + num(plot.lanesBottom() - top) + "\" fill=\"url(#hatch)\"/>\n";
    // This label sits 14 pixels below the one of a cut region, so the two stay apart where a cut
    // at the end lies under the hatching.
    labels += "<text class=\"unwritten-label\" x=\"" + num((x0 + x1) / 2) + "\" y=\"" + num(top + 40) +
              "\" text-anchor=\"middle\">not written (stopped)</text>\n";
}

// The input under the hatching of what was not written, the output and the
// loudness over it: an output drawn where nothing was written would show.
void addEnvelopes(std::string& svg, std::string& labels, const Plot& plot) {
    const std::size_t lanes = plot.geometry.laneTops.size();
    svg += "<g fill=\"";
    svg += colour::inputFill;
    svg += "\" stroke=\"";
    svg += colour::inputLine;
    svg += "\" stroke-width=\"1\">\n";
    for (std::size_t lane = 0; lane < lanes; ++lane) addInputEnvelope(svg, plot, lane);
    svg += "</g>\n";
    addUnwritten(svg, labels, plot);
    if (!plot.columns.outputPeaks.empty()) {
        svg += "<g fill=\"none\" stroke=\"";
        svg += colour::output;
        svg += "\" stroke-width=\"1.6\" stroke-dasharray=\"6 2\">\n";
        for (std::size_t lane = 0; lane < lanes; ++lane) addOutputEnvelope(svg, plot, lane);
        svg += "</g>\n";
    }
    const std::string lufs = loudnessPath(plot);
    if (lufs.empty()) return;
    svg += "<g fill=\"none\" stroke=\"";
    svg += colour::loudness;
    svg += "\" stroke-width=\"1.6\" stroke-dasharray=\"1.5 2\" stroke-linecap=\"round\">\n"
           "<path id=\"loudness\" class=\"loudness\" d=\"" + lufs + "\" transform=\"translate(0," +
           num(plot.geometry.laneTops.front()) + ")\"/>\n";
    // The path already carries the shift to the first lane, so each copy adds only the distance
    // from there. With three lanes at 72, 208 and 344, the copies are moved by 136 and 272.
    for (std::size_t lane = 1; lane < lanes; ++lane) {
        svg += "<use xlink:href=\"#loudness\" y=\"" + num(plot.geometry.laneTops[lane] - plot.geometry.laneTops.front()) +
               "\"/>\n";
    }
    svg += "</g>\n";
}

// One mark per column with clipped samples, in the row above the lanes; its
// tooltip gives the count.
void addClipMarks(std::string& svg, const Plot& plot) {
    const PictureGeometry& g = plot.geometry;
    svg += "<text x=\"" + num(g.plotLeft - 4) + "\" y=\"" + num(g.clipRowTop + 10) +
           "\" text-anchor=\"end\" font-size=\"10\">clipped</text>\n<g class=\"clipped\" stroke=\"";
    svg += colour::clipped;
    svg += "\" stroke-width=\"3\">\n";
    for (std::uint32_t column = 0; column < plot.columns.columnCount && column < plot.columns.clipped.size(); ++column) {
        const std::uint64_t count = plot.columns.clipped[column];
        if (count == 0) continue;
        svg += "<path d=\"M" + num(plot.xOfColumn(column) + g.columnWidth / 2) + "," + num(g.clipRowTop) + "v" +
               num(g.clipRowHeight) + "\"><title>" + std::to_string(count) +
               (count == 1 ? " clipped sample" : " clipped samples") + "</title></path>\n";
    }
    svg += "</g>\n";
}

// Written to labels, not to the picture directly, so that the envelopes, which start at the same
// left edge, cannot cover the names.
void addLaneNames(std::string& labels, const Plot& plot) {
    for (std::size_t lane = 0; lane < plot.geometry.laneTops.size(); ++lane) {
        labels += "<text class=\"lane\" x=\"" + num(plot.geometry.plotLeft + 4) + "\" y=\"" +
                  num(plot.geometry.laneTops[lane] + 12) + "\" font-weight=\"bold\">" +
                  escapeXml(plot.geometry.laneNames[lane]) + "</text>\n";
    }
}

// One sample of each element the picture has, with its name.
void addLegend(std::string& svg, const Plot& plot, const PictureText& text) {
    double x = plot.geometry.plotLeft;
    const double y = plot.lanesBottom() + axisHeight + 8;
    std::string out = "<g class=\"legend\" font-size=\"10\">\n";
    // Places one sample with its name and moves x on for the next. The sample must be built from
    // the current x before the call, as the arguments below do. A name takes 6 pixels a character,
    // so the 10 letters and spaces of "input peak" move x by 94.
    const auto item = [&](const std::string& sample, const std::string& name) {
        out += sample + "<text x=\"" + num(x + 26) + "\" y=\"" + num(y + 4) + "\">" + name + "</text>\n";
        x += 34 + 6.0 * static_cast<double>(name.size());
    };
    const auto line = [&](std::string_view stroke, const char* dashes) {
        return "<path d=\"M" + num(x) + "," + num(y) + "h22\" fill=\"none\" stroke=\"" + std::string(stroke) +
               "\" stroke-width=\"1.6\" stroke-dasharray=\"" + dashes + "\"/>";
    };
    const auto box = [&](std::string_view fill, std::string_view stroke) {
        return "<rect x=\"" + num(x) + "\" y=\"" + num(y - 5) + "\" width=\"22\" height=\"10\" fill=\"" +
               std::string(fill) + "\" stroke=\"" + std::string(stroke) + "\"/>";
    };
    const PictureColumns& c = plot.columns;
    item(box(colour::inputFill, colour::inputLine), "input peak");
    if (!c.outputPeaks.empty()) item(line(colour::output, "6 2"), "output peak");
    if (!c.shortTermLufs.empty()) item(line(colour::loudness, "1.5 2"), "short-term loudness");
    if (text.referenceDbfs) item(line(colour::reference, "10 4"), "reference");
    if (text.peakTargetDbfs || text.loudnessTargetLufs) item(line(colour::target, "8 3 2 3"), "target");
    if (c.trimmedStartFrames > 0 || c.trimmedEndFrames > 0) item(box(colour::cut, "none"), "cut");
    if (c.stoppedAtFrame && *c.stoppedAtFrame < c.totalFrames) item(box("url(#hatch)", "none"), "not written");
    item("<path d=\"M" + num(x + 11) + "," + num(y - 6) + "v12\" stroke=\"" + std::string(colour::clipped) +
             "\" stroke-width=\"3\"/>",
         "clipped samples");
    svg += out + "</g>\n";
}

}  // namespace

// Names go to the channels in the order of the mask's set bits, lowest first. Without a mask, 1,
// 2, 4, 6 and 8 channels get a usual layout: 8 uses 0x63F, which reads L, R, C, LFE, BL, BR, SL,
// SR. Other counts are numbered, so 3 channels become ch1, ch2 and ch3.
std::vector<std::string> channelNames(std::uint16_t channels, std::uint32_t channelMask) {
    static constexpr std::array<const char*, 18> bitNames{"L",  "R",  "C",  "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                                          "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    std::uint32_t mask = channelMask;
    if (mask == 0) {
        switch (channels) {
            case 1: mask = 0x4; break;
            case 2: mask = 0x3; break;
            case 4: mask = 0x33; break;
            case 6: mask = 0x3F; break;
            case 8: mask = 0x63F; break;
            default: break;
        }
    }
    std::vector<std::string> names;
    std::uint32_t bit = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
        while (bit < 32 && (mask & (1U << bit)) == 0) ++bit;
        // Channels left when the named bits run out are numbered by position: a mask of 0x3 with 3
        // channels gives L, R, ch3. Setting bit to 32 then ends the search for the rest, and the
        // search tests that limit first because shifting a 32-bit value by 32 is undefined.
        if (bit < bitNames.size()) {
            names.emplace_back(bitNames[bit]);
            ++bit;
        } else {
            bit = 32;
            names.push_back("ch" + std::to_string(c + 1));
        }
    }
    return names;
}

PictureGeometry pictureGeometry(const PictureColumns& columns) {
    PictureGeometry g;
    // Whole pixels per column keep every path step short ("h1").
    g.columnWidth = columns.columnCount == 0
                        ? 1.0
                        : std::max(1.0, std::floor(nominalPlotWidth / static_cast<double>(columns.columnCount)));
    // With more columns than the nominal width has pixels, the column width stays at 1 and the
    // plot grows wider instead.
    g.plotLeft = marginLeft;
    g.plotWidth = columns.columnCount == 0 ? nominalPlotWidth : columns.columnCount * g.columnWidth;
    g.clipRowTop = clipRowTop;
    g.clipRowHeight = clipRowHeight;
    const std::vector<std::string> names = channelNames(columns.channels, columns.channelMask);
    // Rounds up, so there are at most 8 lanes: 8 channels get one each, while 12 go in pairs to 6
    // lanes, the first named after both its channels, such as L+R.
    const std::size_t group = std::max<std::size_t>(1, (columns.channels + maxLanes - 1) / maxLanes);
    for (std::size_t first = 0; first < columns.channels; first += group) {
        std::vector<std::uint16_t> members;
        std::string name;
        for (std::size_t c = first; c < std::min<std::size_t>(columns.channels, first + group); ++c) {
            members.push_back(static_cast<std::uint16_t>(c));
            name += (name.empty() ? "" : "+") + names[c];
        }
        g.laneChannels.push_back(std::move(members));
        g.laneNames.push_back(std::move(name));
    }
    // The lane vectors must not be empty: the drawing functions and the height below call front
    // and back on laneTops without a test.
    if (g.laneChannels.empty()) {  // no channels: one empty lane keeps the axes
        g.laneChannels.emplace_back();
        g.laneNames.emplace_back("");
    }
    // The taller lanes pass the limit of 160 in addLevelAxis and get a label on each grid line;
    // the lower ones do not.
    g.laneHeight = g.laneChannels.size() <= 2 ? 180 : 120;
    for (std::size_t lane = 0; lane < g.laneChannels.size(); ++lane) {
        g.laneTops.push_back(firstLaneTop + static_cast<double>(lane) * (g.laneHeight + laneGap));
    }
    // Float audio may go over full scale: the top then rises to show it.
    double loudest = 0;
    for (const double p : columns.inputPeaks) loudest = std::max(loudest, std::isfinite(p) ? p : 0.0);
    for (const double p : columns.outputPeaks) loudest = std::max(loudest, std::isfinite(p) ? p : 0.0);
    // The top is a multiple of 6 so that the grid, drawn downwards in steps of 6, still has a line
    // at 0 and at the floor. A peak of 1.5 is 3.5 dB and gives 6; one of 2.0 is just over 6 and
    // gives 12. Peaks above 24 dB are drawn at the edge.
    g.dbTop = loudest > 1.0 ? std::min(24.0, std::ceil(toDb(loudest) / 6) * 6) : 0.0;
    g.dbFloor = -60;
    g.width = g.plotLeft + g.plotWidth + marginRight;
    g.height = g.laneTops.back() + g.laneHeight + axisHeight + legendHeight;
    return g;
}

std::string renderPicture(const PictureColumns& columns, const PictureText& text) {
    const Plot plot{columns, pictureGeometry(columns)};
    const PictureGeometry& g = plot.geometry;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" width=\"" + num(g.width) +
                      "\" height=\"" + num(g.height) + "\" viewBox=\"0 0 " + num(g.width) + " " + num(g.height) +
                      "\" font-family=\"sans-serif\" fill=\"" + std::string(pictureColour::text) + "\">\n";
    // The grid's group sets a stroke that its labels would inherit as an outline; a style rule
    // outranks such inherited attributes and turns it off for all text.
    svg += "<title>" + escapeXml(text.fileName) + "</title>\n<style>text{stroke:none}</style>\n";
    addDefs(svg);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(pictureColour::background) + "\"/>\n";
    addHeader(svg, plot, text);
    // Filled by the calls down to addLaneNames and appended only then, so this text lies over the
    // shading, the curves and the lines. A function that adds to it must run before that point.
    std::string labels = "<g font-size=\"10\">\n";
    addCutRegions(svg, labels, plot);
    addGrid(svg, plot);
    addEnvelopes(svg, labels, plot);
    addLevelLines(svg, plot, text);
    addClipMarks(svg, plot);
    addLaneNames(labels, plot);
    svg += labels + "</g>\n";
    addLegend(svg, plot, text);
    svg += "</svg>\n";
    return svg;
}

}  // namespace tambrelo
