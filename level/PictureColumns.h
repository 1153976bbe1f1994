#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What a pass gathers for the picture of a run: per column of the time
// axis, the peaks of the input and the output, the clipped samples and the
// short-term loudness, plus the frames cut and those never written. Plain
// values, so the passes fill it and the picture writer reads it.

namespace tambrelo {

// Columns a picture has for a long file; a short one has fewer (a column
// holds at least one frame).
inline constexpr std::uint32_t pictureColumnTarget = 1200;

struct PictureColumns {
    std::uint64_t totalFrames = 0;     // frames of the input's audio
    std::uint32_t rate = 0;            // frames per second
    std::uint16_t channels = 0;
    std::uint32_t channelMask = 0;     // 0: none declared
    std::uint64_t framesPerColumn = 1; // every column but the last covers exactly this many
    std::uint32_t columnCount = 0;

    // Peaks in full-scale units (1.0 is full scale), finite and >= 0, at
    // [column * channels + channel]; 0 for a silent or unvisited column.
    std::vector<double> inputPeaks;
    // The same for the output; empty when no gain was applied.
    std::vector<double> outputPeaks;
    // Samples the gain clipped, per column.
    std::vector<std::uint64_t> clipped;
    // Short-term loudness in LUFS per column; empty when loudness was not
    // measured; a non-finite entry has no value (silence, or before the
    // first window).
    std::vector<double> shortTermLufs;

    std::uint64_t trimmedStartFrames = 0;  // cut before the first frame written
    std::uint64_t trimmedEndFrames = 0;    // cut after the last
    // A stopped run: the input frame at which writing stopped; the frames
    // from there to the end were not written.
    std::optional<std::uint64_t> stoppedAtFrame;

    // Columns for totalFrames frames: framesPerColumn is the least count
    // that fits them in pictureColumnTarget columns, so a pass finds a
    // frame's column with one division.
    static PictureColumns forAudio(std::uint64_t totalFrames, std::uint16_t channels, std::uint32_t rate,
                                   std::uint32_t channelMask, bool withOutput, bool withLoudness) {
        PictureColumns columns;
        columns.totalFrames = totalFrames;
        columns.rate = rate;
        columns.channels = channels;
        columns.channelMask = channelMask;
        // Rounded up without adding first, which could wrap for any length.
        const auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1U : 0U); };
        columns.framesPerColumn = std::max<std::uint64_t>(1, ceilDiv(totalFrames, pictureColumnTarget));
        columns.columnCount = static_cast<std::uint32_t>(ceilDiv(totalFrames, columns.framesPerColumn));
        const std::size_t cells = std::size_t{columns.columnCount} * channels;
        columns.inputPeaks.assign(cells, 0.0);
        if (withOutput) columns.outputPeaks.assign(cells, 0.0);
        columns.clipped.assign(columns.columnCount, 0);
        if (withLoudness) columns.shortTermLufs.assign(columns.columnCount, NAN);
        return columns;
    }

    std::uint32_t columnOf(std::uint64_t frame) const {
        return static_cast<std::uint32_t>(frame / framesPerColumn);
    }
    // One past the last frame of column: a pass splits a block there.
    std::uint64_t columnEndFrame(std::uint32_t column) const {
        if (column >= columnCount) return totalFrames;
        const std::uint64_t first = std::uint64_t{column} * framesPerColumn;  // at most totalFrames: no wrap
        return totalFrames - first <= framesPerColumn ? totalFrames : first + framesPerColumn;
    }

    // Raise the column's peaks with those of a block of frames that lies
    // within it (one figure per channel, full-scale units). A NaN or
    // infinite float sample has no level, so it leaves the peak.
    void addInputBlock(std::uint32_t column, std::span<const double> channelPeaks) {
        raise(inputPeaks, column, channelPeaks);
    }
    void addOutputBlock(std::uint32_t column, std::span<const double> channelPeaks) {
        raise(outputPeaks, column, channelPeaks);
    }
    void addClipped(std::uint32_t column, std::uint64_t count) {
        if (column < clipped.size()) clipped[column] += count;
    }
    void setShortTermLufs(std::uint32_t column, double lufs) {
        if (column < shortTermLufs.size()) shortTermLufs[column] = lufs;
    }
    // Folds the meter's value for frames [first, end) into every column
    // they touch: a column over several steps shows the loudest, one
    // within a step shows that step's value. Silence (-infinity) counts
    // as a value, so a louder one replaces it and nothing else does.
    void raiseShortTermLufs(std::uint64_t first, std::uint64_t end, double lufs) {
        if (shortTermLufs.empty() || first >= end || first >= totalFrames || std::isnan(lufs)) return;
        const std::uint32_t last = columnOf(std::min(end, totalFrames) - 1);
        for (std::uint32_t column = columnOf(first); column <= last && column < shortTermLufs.size(); ++column) {
            double& value = shortTermLufs[column];
            if (std::isnan(value) || lufs > value) value = lufs;
        }
    }

private:
    void raise(std::vector<double>& peaks, std::uint32_t column, std::span<const double> channelPeaks) const {
        if (column >= columnCount) return;
        const std::size_t first = std::size_t{column} * channels;
        const std::size_t count = std::min<std::size_t>(channelPeaks.size(), channels);
        if (first + count > peaks.size()) return;
        for (std::size_t c = 0; c < count; ++c) {
            const double level = std::fabs(channelPeaks[c]);
            if (std::isfinite(level)) peaks[first + c] = std::max(peaks[first + c], level);
        }
    }
};

}  // namespace tambrelo
