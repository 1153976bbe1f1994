#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "level/PassSettings.h"
#include "level/PictureColumns.h"
#include "level/kernels/ReportFigures.h"
#include "wav/SampleFormat.h"

// How the passes fill the picture's columns from the parts they already
// read: each block of frames split where a column ends, each piece's
// per-channel peaks raised into its column. Only a run that draws a
// picture has a gatherer, so one without pays nothing.

namespace tambrelo {

// The analysis: each part measured whole, straight into the columns.
class PictureInputGather {
public:
    PictureInputGather(PictureColumns& columns, const SampleFormat& format);

    // Raises the columns with the input's peaks of the part, whose first
    // frame is firstFrame of the audio; returns the part's highest key
    // (the codecs' key, 0 for silence), which with no clip allowed gives
    // the part's levels as the analysis's meter measures them.
    std::uint64_t addPart(std::span<const std::uint8_t> part, std::uint64_t firstFrame);

    // The parts added so far, from the first: the processing pass looks at
    // the input of the others.
    std::uint32_t partsAdded() const { return partsAdded_; }

    // The analysis's reference so far, in 16-bit units, which the picture
    // draws as a line; none before a part was measured.
    void noteReference(double level16) { reference_ = level16; }
    std::optional<double> reference() const { return reference_; }

private:
    PictureColumns& columns_;
    SampleFormat format_;
    std::vector<std::uint64_t> keys_;
    std::vector<double> peaks_;
    std::uint32_t partsAdded_ = 0;
    std::optional<double> reference_;
};

// The columns a pass fills, if any, and the parts from the first whose
// input the analysis already drew.
struct PictureFill {
    PictureColumns* columns = nullptr;
    std::uint32_t inputFromPart = 0;
};

// What the processing pass hands the gatherer of each part.
struct PicturePassPlan {
    std::uint32_t partFrames = 0;      // frames of a full part
    std::uint32_t inputFromPart = 0;   // the parts before it the analysis already drew
    bool output = false;               // a gain is applied: the output's peaks are drawn
    NormalizeMode mode = NormalizeMode::None;
    GainSet gains;
    bool countClamps = false;          // the gain changes samples: count the ones it clamps
};

// The processing pass: each slice is looked at before the gain (the input
// the analysis did not draw, and the samples the gain will clamp in what
// is written) and after it (the output's peaks in what is written). The
// figures of a part wait apart until the part is finished, as the worker
// may look at slices of the next part that a stop then leaves unwritten.
// beforeGain and afterGain run on the worker, in slice order; finishPart
// on the owner, after every slice of the part was worked.
class PicturePassGather {
public:
    PicturePassGather(PictureColumns& columns, const SampleFormat& format, const PicturePassPlan& plan);

    // writeStart and writeEnd: the bytes of the part that are written. The
    // samples clamped in each column are also added to clampedPerChannel
    // where it is not empty (the report's count of the part).
    void beforeGain(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice,
                    std::size_t writeStart, std::size_t writeEnd, std::span<std::uint64_t> clampedPerChannel);
    void afterGain(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice,
                   std::size_t writeStart, std::size_t writeEnd);
    void finishPart(std::uint32_t part);

    bool countsClamps() const { return clamps_.has_value(); }

private:
    // One part's columns, [firstColumn, firstColumn + columns), in keys.
    struct Stage {
        std::optional<std::uint32_t> part;
        std::uint32_t firstColumn = 0;
        std::vector<std::uint64_t> input;
        std::vector<std::uint64_t> output;
        std::vector<std::uint64_t> clipped;
        bool inputSeen = false;
        bool outputSeen = false;
    };
    Stage& stageOf(std::uint32_t part);
    // Whether the column's input (of the part's slices so far, or the
    // analysis's) may hold a sample the gain clamps.
    bool mayClamp(const Stage& stage, std::uint32_t part, std::size_t index) const;
    // Calls look(column, frames of the piece, first frame) for each piece of
    // bytes [from, to) of the slice that lies in one column.
    template <class Look>
    void eachPiece(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice, std::size_t from,
                   std::size_t to, Look look);

    PictureColumns& columns_;
    SampleFormat format_;
    PicturePassPlan plan_;
    std::optional<ClampCounter> clamps_;
    // No sample at or below this level (full-scale units) clamps.
    double unclampedLevel_ = 0;
    std::size_t stageColumns_ = 0;
    std::array<Stage, 2> stages_;
    std::vector<std::uint64_t> clampScratch_;
    std::vector<double> peaks_;
};

}  // namespace tambrelo
