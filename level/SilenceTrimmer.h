#pragma once

#include <cstdint>

namespace tambrelo {

// The bytes of the current part that the pass writes: [regionStart, regionEnd).
struct WriteRegion {
    std::uint32_t regionStart = 0;
    std::uint32_t regionEnd = 0;
};

// The audio bytes [start, end) that a trimmed output holds, counted from
// the first audio byte; whole frames.
struct KeptBytes {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Cuts the near-silence at both ends once the end search has found where
// the kept audio lies: each part is written where it overlaps the kept
// bytes, so the trim gives the same output for every part size.
class SilenceTrimmer {
public:
    // No trim: every part is written whole.
    SilenceTrimmer() = default;
    explicit SilenceTrimmer(KeptBytes kept) : kept_(kept), active_(true) {}

    // The bytes of the part that begins partStart bytes into the audio and
    // holds partLength bytes which are written; an empty region for a part
    // wholly outside the kept bytes.
    WriteRegion regionOf(std::uint64_t partStart, std::uint32_t partLength) const;

private:
    KeptBytes kept_;
    bool active_ = false;
};

}  // namespace tambrelo
