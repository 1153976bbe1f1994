/*
 * Fits metadata chunks copied from a WAV input to audio that was cut or changed on the way to the
 * output. The functions keep no state: they judge or patch in place the bytes they are handed,
 * mostly against one MetadataEdit. A loop must pass its kept test before it is moved, and the ids
 * of rejected cue points decide which adtl entries go with them.
 */
#include "wav/MetadataEdit.h"

#include <array>

#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

constexpr std::size_t timeReferenceOffset = 338;
constexpr std::size_t versionOffset = 346;
constexpr std::size_t loudnessOffset = 412;
constexpr std::size_t loudnessFields = 5;
constexpr std::uint16_t loudnessUnknown = 0x7FFF;

constexpr std::size_t cuePositionOffset = 4;
constexpr std::size_t cueSampleOffset = 20;
constexpr std::size_t loopStartOffset = 8;
constexpr std::size_t loopEndOffset = 12;

// Needs frame >= cutStartFrames: the difference is unsigned and narrowed to 32 bits, so an earlier
// frame would wrap to a huge one. With a cut of 1000, frame 1500 becomes 500.
std::uint32_t movedBack(std::uint32_t frame, const MetadataEdit& edit) {
    return static_cast<std::uint32_t>(frame - edit.cutStartFrames);
}

}  // namespace

bool carriedOver(std::string_view id) {
    static constexpr std::array<std::string_view, 7> remade = {"fmt ", "data", "fact", "ds64", "JUNK", "PAD ", "FLLR"};
    for (const std::string_view made : remade) {
        if (id == made) return false;
    }
    return true;
}

bool droppedAfter(std::string_view id, const MetadataEdit& edit) { return id == "PEAK" && !edit.plainCopy; }

void patchBext(std::span<std::uint8_t> head, const MetadataEdit& edit) {
    // TimeReference fills bytes 338 to 345, so a body of just 346 bytes is still moved and a
    // shorter one stays untouched.
    if (head.size() < versionOffset) return;
    const std::uint64_t reference = static_cast<std::uint64_t>(loadLe32(head.data() + timeReferenceOffset)) |
                                    (static_cast<std::uint64_t>(loadLe32(head.data() + timeReferenceOffset + 4)) << 32);
    const std::uint64_t moved = reference + edit.cutStartFrames;
    storeLe32(head.data() + timeReferenceOffset, static_cast<std::uint32_t>(moved));
    storeLe32(head.data() + timeReferenceOffset + 4, static_cast<std::uint32_t>(moved >> 32));
    // The loudness fields end at 412 + 2 * 5 = 422, so this size test also covers the version read
    // at 346.
    if (!edit.gain || head.size() < loudnessOffset + 2 * loudnessFields) return;
    if (loadLe16(head.data() + versionOffset) < 2) return;
    for (std::size_t field = 0; field < loudnessFields; ++field) {
        storeLe16(head.data() + loudnessOffset + 2 * field, loudnessUnknown);
    }
}

bool frameKept(std::uint64_t frame, const MetadataEdit& edit) {
    // The first test keeps the unsigned subtraction from wrapping. With a cut of 1000 and 500 kept
    // frames, 1000 to 1500 pass and 1501 fails.
    return frame >= edit.cutStartFrames && frame - edit.cutStartFrames <= edit.keptFrames;
}

bool cuePointKept(std::span<const std::uint8_t, cuePointBytes> point, const MetadataEdit& edit) {
    return frameKept(loadLe32(point.data() + cueSampleOffset), edit);
}

std::uint32_t cuePointId(std::span<const std::uint8_t, cuePointBytes> point) { return loadLe32(point.data()); }

void moveCuePoint(std::span<std::uint8_t, cuePointBytes> point, const MetadataEdit& edit) {
    for (const std::size_t field : {cuePositionOffset, cueSampleOffset}) {
        std::uint8_t* at = point.data() + field;
        const std::uint32_t frame = loadLe32(at);
        // A position before the cut (a play-order position of another
        // list) stays as it is rather than wrapping.
        if (frame >= edit.cutStartFrames) storeLe32(at, movedBack(frame, edit));
    }
}

bool smplLoopKept(std::span<const std::uint8_t, smplLoopBytes> loop, const MetadataEdit& edit) {
    return frameKept(loadLe32(loop.data() + loopStartOffset), edit) &&
           frameKept(loadLe32(loop.data() + loopEndOffset), edit);
}

void moveSmplLoop(std::span<std::uint8_t, smplLoopBytes> loop, const MetadataEdit& edit) {
    for (const std::size_t field : {loopStartOffset, loopEndOffset}) {
        std::uint8_t* at = loop.data() + field;
        // Unlike moveCuePoint this has no guard, so a loop that smplLoopKept refused could wrap
        // here.
        storeLe32(at, movedBack(loadLe32(at), edit));
    }
}

bool adtlEntryDropped(std::span<const std::uint8_t> body, const std::set<std::uint32_t>& droppedCues) {
    // A body too short to hold an id is kept.
    return body.size() >= 4 && droppedCues.count(loadLe32(body.data())) != 0;
}

}  // namespace tambrelo
