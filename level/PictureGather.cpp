/*
 * Splits blocks of audio frames where a picture column ends, takes per-channel peak keys of each
 * piece and raises them, as full-scale levels, into shared PictureColumns. The analysis writes
 * straight into the columns. The processing pass goes through two stages, picked by the part's
 * lowest bit, so one part can be gathered while the one before it waits to be finished. For each
 * slice beforeGain comes first, then the gain, then afterGain; finishPart moves the stage into the
 * columns and frees it.
 */
#include "level/PictureGather.h"

#include <algorithm>

#include "level/kernels/PictureKernels.h"

namespace tambrelo {
namespace {

// The keys of a column as the columns take them: per channel, in full-scale units.
void levelsOf(const SampleFormat& format, std::span<const std::uint64_t> keys, std::vector<double>& peaks) {
    peaks.resize(keys.size());
    for (std::size_t c = 0; c < keys.size(); ++c) peaks[c] = fullScaleLevel(format, keys[c]);
}

}  // namespace

// The columns are held by reference, so they must outlive the gatherer and be laid out before the
// first part is added.
PictureInputGather::PictureInputGather(PictureColumns& columns, const SampleFormat& format)
    : columns_(columns), format_(format), keys_(format.channels, 0) {}

std::uint64_t PictureInputGather::addPart(std::span<const std::uint8_t> part, std::uint64_t firstFrame) {
    const std::size_t frameBytes = format_.blockAlign();
    // Division drops an incomplete last frame. The cap at totalFrames also keeps the loop moving:
    // at or past that frame columnEndFrame gives no later end, so frame would never advance.
    const std::uint64_t endFrame = std::min(firstFrame + part.size() / frameBytes, columns_.totalFrames);
    std::uint64_t highest = 0;
    for (std::uint64_t frame = firstFrame; frame < endFrame;) {
        const std::uint32_t column = columns_.columnOf(frame);
        const std::uint64_t end = std::min(columns_.columnEndFrame(column), endFrame);
        // Keys start from 0 for each piece, or a loud column would raise the quieter ones after
        // it.
        std::fill(keys_.begin(), keys_.end(), 0);
        raiseChannelKeys(part.subspan((frame - firstFrame) * frameBytes, (end - frame) * frameBytes), format_, keys_);
        for (const std::uint64_t key : keys_) highest = std::max(highest, key);
        levelsOf(format_, keys_, peaks_);
        columns_.addInputBlock(column, peaks_);
        frame = end;
    }
    ++partsAdded_;
    return highest;
}

PicturePassGather::PicturePassGather(PictureColumns& columns, const SampleFormat& format, const PicturePassPlan& plan)
    : columns_(columns), format_(format), plan_(plan), clampScratch_(format.channels, 0) {
    if (plan.countClamps) {
        clamps_.emplace(format, plan.mode, plan.gains);
        // Kept in the units of the column peaks, so mayClamp can hold both stage keys and the
        // analysis's peaks against it.
        unclampedLevel_ = fullScaleLevel(format, highestUnclampedKey(format, *clamps_));
    }
    // A part's frames fall in at most this many columns (one more where it
    // starts inside one).
    const std::uint64_t perPart = plan.partFrames / columns.framesPerColumn + 2;
    // With 1000 frames a part and 300 a column this gives 3 + 2 = 5: a part starting at frame 299
    // ends at 1298 and touches columns 0 to 4.
    stageColumns_ = static_cast<std::size_t>(std::min<std::uint64_t>(perPart, columns.columnCount));
    for (Stage& stage : stages_) {
        stage.input.assign(stageColumns_ * format.channels, 0);
        if (plan.output) stage.output.assign(stageColumns_ * format.channels, 0);
        stage.clipped.assign(stageColumns_, 0);
    }
}

// Parts n and n + 2 share a stage, so part n must be finished before a slice of n + 2 arrives;
// otherwise its figures are wiped here.
PicturePassGather::Stage& PicturePassGather::stageOf(std::uint32_t part) {
    Stage& stage = stages_[part & 1];
    if (stage.part != part) {
        // finishPart cleared it, or it holds a part that was never finished.
        std::fill(stage.input.begin(), stage.input.end(), 0);
        std::fill(stage.output.begin(), stage.output.end(), 0);
        std::fill(stage.clipped.begin(), stage.clipped.end(), 0);
        stage.part = part;
        stage.firstColumn = columns_.columnOf(std::uint64_t{part} * plan_.partFrames);
        stage.inputSeen = false;
        stage.outputSeen = false;
    }
    return stage;
}

// A cheap test that spares counting. It may say yes for a piece that has no clamped sample, as the
// peak can come from elsewhere in the column; the count itself then settles it.
bool PicturePassGather::mayClamp(const Stage& stage, std::uint32_t part, std::size_t index) const {
    const std::size_t channels = format_.channels;
    // The processing pass drew this part's input: the keys of its slices
    // so far include the piece's own.
    if (part >= plan_.inputFromPart) {
        const auto first = stage.input.begin() + static_cast<std::ptrdiff_t>(index * channels);
        const std::uint64_t highest = *std::max_element(first, first + static_cast<std::ptrdiff_t>(channels));
        return fullScaleLevel(format_, highest) > unclampedLevel_;
    }
    // The analysis drew the whole column before the pass began.
    const std::size_t column = stage.firstColumn + index;
    const auto first = columns_.inputPeaks.begin() + static_cast<std::ptrdiff_t>(column * channels);
    return *std::max_element(first, first + static_cast<std::ptrdiff_t>(channels)) > unclampedLevel_;
}

// Offsets are bytes within the part and must fall on whole frames, or the unsigned at could wrap
// below the slice's start. With 4-byte frames and 250 frames a column, 400 bytes at offset 800 of
// part 0 are frames 200 to 299: look gets column 0 with bytes 0 to 199 of the slice, then column 1
// with bytes 200 to 399.
template <class Look>
void PicturePassGather::eachPiece(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice,
                                  std::size_t from, std::size_t to, Look look) {
    const std::size_t frameBytes = format_.blockAlign();
    const std::size_t begin = std::max(from, offset);
    const std::size_t end = std::min(to, offset + slice.size());
    if (begin >= end) return;
    const std::uint64_t partFirst = std::uint64_t{part} * plan_.partFrames;
    const std::uint64_t lastFrame = std::min(partFirst + end / frameBytes, columns_.totalFrames);
    const Stage& stage = stages_[part & 1];
    for (std::uint64_t frame = partFirst + begin / frameBytes; frame < lastFrame;) {
        const std::uint32_t column = columns_.columnOf(frame);
        const std::uint64_t pieceEnd = std::min(columns_.columnEndFrame(column), lastFrame);
        const std::size_t at = static_cast<std::size_t>(frame - partFirst) * frameBytes - offset;
        const std::size_t index = column - stage.firstColumn;
        const auto length = static_cast<std::size_t>(pieceEnd - frame) * frameBytes;
        if (index < stageColumns_) look(index, slice.subspan(at, length));
        frame = pieceEnd;
    }
}

void PicturePassGather::beforeGain(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice,
                                   std::size_t writeStart, std::size_t writeEnd,
                                   std::span<std::uint64_t> clampedPerChannel) {
    Stage& stage = stageOf(part);
    const std::size_t channels = format_.channels;
    if (part >= plan_.inputFromPart) {
        stage.inputSeen = true;
        const auto raise = [&](std::size_t index, std::span<const std::uint8_t> piece) {
            raiseChannelKeys(piece, format_, std::span(stage.input).subspan(index * channels, channels));
        };
        // The input is drawn over the whole slice, trimmed frames included, and before the clamps
        // are counted, since mayClamp reads these keys.
        eachPiece(part, offset, slice, 0, offset + slice.size(), raise);
    }
    if (!clamps_) return;
    // Where the gain is chosen so that nothing clips, as by the analysis,
    // no piece needs its count.
    eachPiece(part, offset, slice, writeStart, writeEnd, [&](std::size_t index, std::span<const std::uint8_t> piece) {
        if (!mayClamp(stage, part, index)) return;
        // Cleared for each piece, as its counts are added to two totals and an earlier piece's
        // must not go in again.
        std::fill(clampScratch_.begin(), clampScratch_.end(), 0);
        clamps_->count(piece, clampScratch_);
        for (std::size_t c = 0; c < channels; ++c) {
            stage.clipped[index] += clampScratch_[c];
            if (c < clampedPerChannel.size()) clampedPerChannel[c] += clampScratch_[c];
        }
    });
}

void PicturePassGather::afterGain(std::uint32_t part, std::size_t offset, std::span<const std::uint8_t> slice,
                                  std::size_t writeStart, std::size_t writeEnd) {
    // Without output the stage's output keys have no room, and outputSeen stays false, so
    // finishPart leaves them alone.
    if (!plan_.output) return;
    Stage& stage = stageOf(part);
    const std::size_t channels = format_.channels;
    stage.outputSeen = true;
    eachPiece(part, offset, slice, writeStart, writeEnd, [&](std::size_t index, std::span<const std::uint8_t> piece) {
        raiseChannelKeys(piece, format_, std::span(stage.output).subspan(index * channels, channels));
    });
}

void PicturePassGather::finishPart(std::uint32_t part) {
    Stage& stage = stages_[part & 1];
    // A part with no open stage, or one finished already, adds nothing; clipped counts are summed,
    // so a second round would double them.
    if (stage.part != part) return;
    const std::size_t channels = format_.channels;
    for (std::size_t index = 0; index < stageColumns_; ++index) {
        const auto column = static_cast<std::uint32_t>(stage.firstColumn + index);
        // For parts the analysis drew, inputPeaks is left unwritten here, as the worker may be
        // reading it in mayClamp for the next part.
        if (stage.inputSeen) {
            levelsOf(format_, std::span(stage.input).subspan(index * channels, channels), peaks_);
            columns_.addInputBlock(column, peaks_);
        }
        if (stage.outputSeen) {
            levelsOf(format_, std::span(stage.output).subspan(index * channels, channels), peaks_);
            columns_.addOutputBlock(column, peaks_);
        }
        // A column shared by two parts gets the sum of their counts and the higher of their peaks.
        // Stage columns past the picture's last one are ignored by the columns.
        columns_.addClipped(column, stage.clipped[index]);
    }
    stage.part.reset();
}

}  // namespace tambrelo
