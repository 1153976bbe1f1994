#include "level/SilenceTrimmer.h"

#include "level/SampleKernels.h"

#include "platform/Messages.h"

namespace tambrelo {

void SilenceTrimmer::beginPart(bool isFirstPart, bool isLastPart) {
    startTrimActive_ = cutLevel_ != 0 && isFirstPart;
    endTrimActive_ = cutLevel_ != 0 && isLastPart;
}

void SilenceTrimmer::examinePart(std::span<const std::uint8_t> part, const SampleFormat& format, WriteRegion& region,
                                 KernelPath path) {
    const std::uint32_t frame = format.blockAlign();
    const std::span<const std::uint8_t> frames = part.first(part.size() - part.size() % frame);
    if (startTrimActive_) {
        if (const auto earliest = earliestLoudFrame(frames, format, cutLevel_, path)) region.regionStart = *earliest;
    }
    if (endTrimActive_ && !frames.empty()) {
        if (const auto latest = latestLoudFrame(frames, format, cutLevel_, path)) {
            // The walk stops at the latest loud frame, having moved the end
            // to the quiet frame behind it, if there is one.
            endTrimActive_ = false;
            if (*latest + frame < frames.size()) region.regionEnd = *latest + 2 * frame;
        } else {
            // Every frame quiet: the walk ends at the first.
            region.regionEnd = frame;
        }
    }
}

void SilenceTrimmer::endPass(std::uint64_t writeLength, bool partProcessed, const Reporter& reporter) const {
    // A pass stopped before its first part cut nothing, so there is nothing
    // to warn about.
    if (cutLevel_ != 0 && partProcessed && writeLength == 0) {
        reporter.print(msg::endPartZero);
    }
}

}  // namespace tambrelo
