#pragma once

#include <cstdint>
#include <span>

#include "level/FrameKernels.h"
#include "platform/Reporter.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// The bytes of the current part that the pass writes: [regionStart, regionEnd).
struct WriteRegion {
    std::uint32_t regionStart = 0;
    std::uint32_t regionEnd = 0;
};

// Cuts near-silence before the earliest loud frame of the first part and
// after the last loud frame of the last part, keeping one quiet frame
// there, deciding once per part where its written region begins and ends.
class SilenceTrimmer {
public:
    explicit SilenceTrimmer(std::int32_t cutLevel) : cutLevel_(cutLevel) {}

    // Before each part is read.
    void beginPart(bool isFirstPart, bool isLastPart);

    // True while this part has a trim to decide.
    bool active() const { return startTrimActive_ || endTrimActive_; }

    // Once per part, after the part's frames are stored (gain applied,
    // channels exchanged or not): the region that a walk from the last frame
    // back to the first gives, found by a search for the earliest loud frame
    // (start trim) and the latest one (end trim). The exchange changes no
    // decision, as the loud test treats both channels alike.
    // Frames are blockAlign bytes of the format.
    void examinePart(std::span<const std::uint8_t> part, const SampleFormat& format, WriteRegion& region,
                     KernelPath path = fastestKernelPath());

    // Once after the part loop, with the bytes written for the last part.
    void endPass(std::uint64_t writeLength, bool partProcessed, const Reporter& reporter) const;

private:
    std::int32_t cutLevel_;
    bool startTrimActive_ = false;
    bool endTrimActive_ = false;
};

}  // namespace tambrelo
