/*
 * Decides which metadata chunks survive an edit and shifts the frame numbers inside them, working
 * only on bytes and text the caller holds in memory. A MetadataEdit drives nearly all of it: the
 * time references grow by the frames cut at the start, while cue points and loops shrink by them.
 * The tests for cue points and loops read input frames, so they must run before the functions that
 * rewrite those same fields in place. Ids of cue points that were not kept then decide which adtl
 * entries go too.
 */
#include "wav/MetadataEdit.h"

#include <array>
#include <optional>
#include <string>

#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

// Byte offsets within the bext body. The time reference takes 8 bytes (338 to 345), and the five
// 16-bit loudness fields end at 412 + 10 = 422, which is bextPatchedBytes.
constexpr std::size_t timeReferenceOffset = 338;
constexpr std::size_t versionOffset = 346;
constexpr std::size_t loudnessOffset = 412;
constexpr std::size_t loudnessFields = 5;
constexpr std::uint16_t loudnessUnknown = 0x7FFF;

constexpr std::size_t cuePositionOffset = 4;
constexpr std::size_t cueSampleOffset = 20;
constexpr std::size_t loopStartOffset = 8;
constexpr std::size_t loopEndOffset = 12;

// The frame must not lie before the cut, or the result wraps: frame 100 with a cut of 300 would
// give 4294967096.
std::uint32_t movedBack(std::uint32_t frame, const MetadataEdit& edit) {
    return static_cast<std::uint32_t>(frame - edit.cutStartFrames);
}

}  // namespace

bool carriedOver(std::string_view id) {
    static constexpr std::array<std::string_view, 7> remade = {"fmt ", "data", "fact", "ds64", "JUNK", "PAD ", "FLLR"};
    for (const std::string_view made : remade) {
        // The whole id is compared, trailing space included.
        if (id == made) return false;
    }
    return true;
}

bool droppedAfter(std::string_view id, const MetadataEdit& edit) {
    // Peak figures and the peak envelope describe the samples as they were.
    return (id == "PEAK" || id == "levl") && !edit.plainCopy;
}

void patchBext(std::span<std::uint8_t> head, const MetadataEdit& edit) {
    // A body that ends before the version field is left untouched; from 346 bytes on, the whole
    // time reference is there.
    if (head.size() < versionOffset) return;
    const std::uint64_t reference = static_cast<std::uint64_t>(loadLe32(head.data() + timeReferenceOffset)) |
                                    (static_cast<std::uint64_t>(loadLe32(head.data() + timeReferenceOffset + 4)) << 32);
    // The cut is added because the output starts later than the input did. The sum is made in 64
    // bits so that a carry reaches the high half: low 0xFFFFFFFF, high 0 and a cut of 1 give low
    // 0, high 1.
    const std::uint64_t moved = reference + edit.cutStartFrames;
    storeLe32(head.data() + timeReferenceOffset, static_cast<std::uint32_t>(moved));
    storeLe32(head.data() + timeReferenceOffset + 4, static_cast<std::uint32_t>(moved >> 32));
    // With neither a gain nor a measurement the stored loudness still stands. The length test also
    // covers the version read below.
    if ((!edit.gain && !edit.loudness) || head.size() < loudnessOffset + 2 * loudnessFields) return;
    if (loadLe16(head.data() + versionOffset) < 2) return;
    for (std::size_t field = 0; field < loudnessFields; ++field) {
        // Measured figures win even when a gain was applied.
        const std::uint16_t value = edit.loudness ? (*edit.loudness)[field] : loudnessUnknown;
        storeLe16(head.data() + loudnessOffset + 2 * field, value);
    }
}

namespace {

// The text between <name> and </name>, as offsets into text.
struct ElementText {
    // npos marks an element that was not found; an empty element is found and has begin equal to
    // end.
    std::size_t begin = std::string::npos;
    std::size_t end = 0;
};

// Finds the first exact open tag, so one with attributes does not match. For the name A,
// "<A>12</A>" gives begin 3 and end 5.
ElementText elementText(const std::string& text, std::string_view name) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a
    // literal + std::string temporary here.
    std::string open("<");
    open.append(name).append(">");
    std::string close("</");
    close.append(name).append(">");
    const std::size_t at = text.find(open);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = text.find(close, begin);
    if (end == std::string::npos) return {};
    return {begin, end};
}

// A 32-bit decimal value, white space around it allowed.
std::optional<std::uint32_t> decimal32(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    digits = digits.substr(first, digits.find_last_not_of(" \t\r\n") - first + 1);
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. Longer text is
    // refused even if it only has leading zeros.
    if (digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still be too many: 9999999999 gets this far and is refused here.
    if (value > 0xFFFFFFFFU) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Moves one low/high pair by frames; a pair it cannot read, or whose
// moved value the low half alone cannot hold, stays as it is.
bool movePair(std::string& text, std::string_view lowName, std::string_view highName, std::uint64_t frames) {
    const ElementText low = elementText(text, lowName);
    if (low.begin == std::string::npos) return false;
    const std::optional<std::uint32_t> lowValue = decimal32(std::string_view(text).substr(low.begin, low.end - low.begin));
    const ElementText high = elementText(text, highName);
    // A missing high element counts as 0, but one that is present and unreadable becomes empty and
    // stops the move.
    std::optional<std::uint32_t> highValue = 0;
    if (high.begin != std::string::npos) {
        highValue = decimal32(std::string_view(text).substr(high.begin, high.end - high.begin));
    }
    if (!lowValue || !highValue) return false;
    const std::uint64_t moved = ((std::uint64_t{*highValue} << 32) | *lowValue) + frames;
    // Without a high element a carry has nowhere to go: low 4294967000 moved by 500 stays as it
    // is. With a high of 0 the pair would become 204 and 1.
    if (high.begin == std::string::npos && (moved >> 32) != 0) return false;
    // The later element first, so the earlier one's offsets still hold.
    const auto put = [&](const ElementText& where, std::uint32_t value) {
        // The new number can differ in length from the old text, as when 999 becomes 1000, which
        // shifts all that follows it.
        text.replace(where.begin, where.end - where.begin, std::to_string(value));
    };
    const auto lowMoved = static_cast<std::uint32_t>(moved);
    const auto highMoved = static_cast<std::uint32_t>(moved >> 32);
    if (high.begin == std::string::npos) {
        put(low, lowMoved);
    } else if (high.begin > low.begin) {
        put(high, highMoved);
        put(low, lowMoved);
    } else {
        put(low, lowMoved);
        put(high, highMoved);
    }
    return true;
}

}  // namespace

bool moveIxmlTimeReference(std::string& text, const MetadataEdit& edit) {
    // Leaving early keeps the text byte for byte, since rewriting a number would drop its white
    // space and leading zeros.
    if (edit.cutStartFrames == 0) return false;
    const bool reference =
        movePair(text, "BWF_TIME_REFERENCE_LOW", "BWF_TIME_REFERENCE_HIGH", edit.cutStartFrames);
    // Called in a statement of its own, because inside the || below it would be skipped whenever
    // the first pair had moved.
    const bool midnight = movePair(text, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI",
                                   edit.cutStartFrames);
    return reference || midnight;
}

bool frameKept(std::uint64_t frame, const MetadataEdit& edit) {
    // The first test keeps the subtraction from wrapping. With a cut of 100 and 50 frames kept,
    // frames 100 to 150 pass and 151 does not.
    return frame >= edit.cutStartFrames && frame - edit.cutStartFrames <= edit.keptFrames;
}

bool cuePointKept(std::span<const std::uint8_t, cuePointBytes> point, const MetadataEdit& edit) {
    // The sample offset alone decides; the position field is not looked at.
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
    // Both ends must be kept, so a loop that the cut runs through is not shortened but fails the
    // test.
    return frameKept(loadLe32(loop.data() + loopStartOffset), edit) &&
           frameKept(loadLe32(loop.data() + loopEndOffset), edit);
}

void moveSmplLoop(std::span<std::uint8_t, smplLoopBytes> loop, const MetadataEdit& edit) {
    for (const std::size_t field : {loopStartOffset, loopEndOffset}) {
        std::uint8_t* at = loop.data() + field;
        // There is no guard against wrapping here, unlike in moveCuePoint: call this only for a
        // loop that smplLoopKept accepted before the move.
        storeLe32(at, movedBack(loadLe32(at), edit));
    }
}

bool adtlEntryDropped(std::span<const std::uint8_t> body, const std::set<std::uint32_t>& droppedCues) {
    // The size test comes first so that the load stays inside the body; a shorter entry counts as
    // not dropped.
    return body.size() >= 4 && droppedCues.count(loadLe32(body.data())) != 0;
}

}  // namespace tambrelo
