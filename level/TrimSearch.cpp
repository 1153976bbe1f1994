#include "level/TrimSearch.h"

#include <algorithm>

namespace tambrelo {
namespace {

// One part of the search area, where it lies and how long it is.
struct SearchPart {
    std::uint64_t start = 0;
    std::uint32_t length = 0;
};

SearchPart partAt(const TrimSearchArea& area, std::uint64_t index) {
    const std::uint64_t start = index * area.partSize;
    const std::uint64_t left = area.audioBytes - start;
    return {start, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, area.partSize))};
}

// Reads one part into the buffer and makes its frames what the pass will
// store; the result is the stored frames, whole frames only.
IoFault readStoredPart(std::FILE* input, const TrimSearchArea& area, const SearchPart& part,
                       std::span<std::uint8_t> buffer, const LoudFrameJudge& judge, bool seek,
                       std::span<std::uint8_t>& frames) {
    if (seek) {
        if (const IoFault fault = seekTo(input, area.audioStart + static_cast<std::int64_t>(part.start))) return fault;
    }
    std::size_t got = 0;
    if (const IoFault fault = readExactly(input, buffer.first(part.length), got)) return fault;
    frames = buffer.first(part.length - part.length % judge.frameBytes);
    if (judge.store) judge.store(frames);
    return {};
}

}  // namespace

TrimSearchResult findLoudEnds(std::FILE* input, const TrimSearchArea& area, std::span<std::uint8_t> buffer,
                              const LoudFrameJudge& judge, Keyboard& keyboard) {
    TrimSearchResult result;
    if (area.partSize == 0 || area.audioBytes == 0 || judge.frameBytes == 0) return result;
    const std::uint64_t partCount = (area.audioBytes + area.partSize - 1) / area.partSize;

    // Forward from the start to the first part that holds a loud frame.
    std::uint64_t firstPart = partCount;
    std::uint64_t firstLoud = 0;
    std::span<std::uint8_t> frames;
    for (std::uint64_t index = 0; index < partCount; ++index) {
        result.stop = pollStop(keyboard);
        if (result.stop != StopReason::None) return result;
        const SearchPart part = partAt(area, index);
        result.readFault = readStoredPart(input, area, part, buffer, judge, index == 0, frames);
        if (result.readFault) return result;
        if (const auto offset = judge.earliestLoud(frames)) {
            firstPart = index;
            firstLoud = (part.start + *offset) / judge.frameBytes;
            break;
        }
    }
    if (firstPart == partCount) return result;

    // Backward from the end down to that part at most. When it is the last
    // part, the buffer still holds it as stored.
    std::optional<std::uint64_t> lastLoud;
    std::uint64_t index = partCount;
    if (firstPart + 1 == partCount) {
        const auto offset = judge.latestLoud(frames);
        if (offset) lastLoud = (partAt(area, firstPart).start + *offset) / judge.frameBytes;
        index = firstPart;
    }
    while (!lastLoud && index > firstPart) {
        --index;
        result.stop = pollStop(keyboard);
        if (result.stop != StopReason::None) return result;
        const SearchPart part = partAt(area, index);
        result.readFault = readStoredPart(input, area, part, buffer, judge, true, frames);
        if (result.readFault) return result;
        if (const auto offset = judge.latestLoud(frames)) lastLoud = (part.start + *offset) / judge.frameBytes;
    }
    // An input that changed under the search can leave the first loud
    // frame's part quiet when read again; that frame is then the last.
    result.loud = LoudEnds{firstLoud, std::max(firstLoud, lastLoud.value_or(firstLoud))};
    return result;
}

std::uint64_t marginFrames(std::int32_t keepMs, std::uint32_t sampleRate) {
    if (keepMs <= 0) return 0;
    // At most 2^31 x 2^32: fits 64 bits with the half added.
    return (static_cast<std::uint64_t>(keepMs) * sampleRate + 500) / 1000;
}

FrameRange framesToKeep(const std::optional<LoudEnds>& loud, std::uint64_t frameCount, std::uint64_t margin) {
    if (!loud || frameCount == 0) return {0, std::min<std::uint64_t>(frameCount, 1)};
    const std::uint64_t last = std::min(loud->lastLoudFrame, frameCount - 1);
    const std::uint64_t first = std::min(loud->firstLoudFrame, last);
    const std::uint64_t begin = first > margin ? first - margin : 0;
    // The one quiet frame behind the last loud frame counts inside the margin.
    const std::uint64_t after = std::max<std::uint64_t>(margin, 1);
    const std::uint64_t behind = frameCount - last - 1;
    return {begin, last + 1 + std::min(after, behind)};
}

}  // namespace tambrelo
