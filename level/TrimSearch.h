#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>

#include "platform/CheckedIo.h"
#include "platform/Console.h"

namespace tambrelo {

// How the end search sees the frames of one sample format. The search
// knows nothing of samples: it reads parts, lets store turn them into the
// frames the processing pass will store (the gain; nothing for a run
// without one) and asks the two finders where the loud frames are.
struct LoudFrameJudge {
    std::uint32_t frameBytes = 4;
    // Changes a span of whole frames in place as the pass will; empty when
    // the pass leaves the samples as they are.
    std::function<void(std::span<std::uint8_t>)> store;
    // Byte offset of the earliest (latest) loud frame of a span of whole
    // stored frames, if there is one.
    std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)> earliestLoud;
    std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)> latestLoud;
};

// Where the audio lies that the search reads: the parts of the processing
// pass, partSize bytes each from audioStart, the last one shorter, together
// audioBytes bytes. Every part but the last holds whole frames.
struct TrimSearchArea {
    std::int64_t audioStart = 0;
    std::uint64_t audioBytes = 0;
    std::uint32_t partSize = 0;
};

// The first and the last loud frame of the audio, as frame numbers from
// its start.
struct LoudEnds {
    std::uint64_t firstLoudFrame = 0;
    std::uint64_t lastLoudFrame = 0;
    bool operator==(const LoudEnds&) const = default;
};

struct TrimSearchResult {
    std::optional<LoudEnds> loud;  // empty when every frame is quiet
    StopReason stop = StopReason::None;
    IoFault readFault;  // a part that could not be read whole, or a failed seek
};

// Finds the first loud frame by reading the parts forward from the start
// and the last one by reading them backward from the end, each part into
// buffer and judged as the pass will store it; only the parts up to the
// ones holding these frames are read. The keyboard and the stop signals are
// polled once per part, before its read, and a stop ends the search at once.
// Prints nothing. Leaves the input at any position.
TrimSearchResult findLoudEnds(std::FILE* input, const TrimSearchArea& area, std::span<std::uint8_t> buffer,
                              const LoudFrameJudge& judge, Keyboard& keyboard);

// The frames of the cut stretches that a margin of keepMs milliseconds
// leaves: round(keepMs x sampleRate / 1000), halves up; a negative keepMs
// leaves none.
std::uint64_t marginFrames(std::int32_t keepMs, std::uint32_t sampleRate);

// Frames [begin, end) of the audio.
struct FrameRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const FrameRange&) const = default;
};

// The frames the trimmed output holds, of frameCount (at least 1): margin
// frames before the first loud frame and after the last one, and at least
// the one quiet frame after the last loud frame that the trim has always
// kept, never more than there are. Audio without a loud frame keeps its
// first frame alone.
FrameRange framesToKeep(const std::optional<LoudEnds>& loud, std::uint64_t frameCount, std::uint64_t margin);

}  // namespace tambrelo
