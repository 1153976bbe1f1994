#pragma once

#include <cstdint>
#include <span>

#include "level/FrameKernels.h"
#include "platform/Reporter.h"

namespace tambrelo {

// The bytes of the current part that the pass writes: [regionStart, regionEnd).
struct WriteRegion {
    std::uint32_t regionStart = 0;
    std::uint32_t regionEnd = 0;
};

// Cuts near-silence before the earliest loud frame of the first part and
// after the last loud frame of the last part, keeping one quiet frame
// there. Frames come from the end of a part back to its start.
class SilenceTrimmer {
public:
    explicit SilenceTrimmer(std::int32_t cutLevel) : cutLevel_(cutLevel) {}

    // Loud: either value beyond -cutLevel..+cutLevel, the bounds quiet. The
    // comparison is done in 64 bits, where -cutLevel exists for every
    // cutLevel; a negative cutLevel makes every frame loud.
    bool isLoud(std::int32_t left, std::int32_t right) const {
        const std::int64_t limit = cutLevel_;
        return left > limit || left < -limit || right > limit || right < -limit;
    }

    // Before each part is read.
    void beginPart(bool isFirstPart, bool isLastPart);

    // True while this part needs examineFrame at all.
    bool active() const { return startTrimActive_ || endTrimActive_; }

    // Once per frame, after the gain and before the store.
    void examineFrame(std::uint32_t offset, std::int32_t left, std::int32_t right, WriteRegion& region) {
        const bool loud = isLoud(left, right);
        if (startTrimActive_ && loud) region.regionStart = offset;
        if (endTrimActive_) {
            if (loud) {
                endTrimActive_ = false;
            } else {
                region.regionEnd = offset + 4;
            }
        }
    }

    // Once per part instead of examineFrame for each of its frames, after
    // the part's frames are stored (gain applied, channels exchanged or
    // not): the same region as the backward walk, found by a search for the
    // earliest loud frame (start trim) and the latest one (end trim). The
    // exchange changes no decision, as the loud test treats both channels
    // alike.
    void examinePart(std::span<const std::uint8_t> part, WriteRegion& region,
                     KernelPath path = fastestKernelPath());

    // Once after the part loop, with the bytes written for the last part.
    void endPass(std::uint64_t writeLength, bool partProcessed, const Reporter& reporter) const;

private:
    std::int32_t cutLevel_;
    bool startTrimActive_ = false;
    bool endTrimActive_ = false;
};

}  // namespace tambrelo
