/*
 * Builds small bext, cue point, loop and label byte images by hand, runs the metadata edit
 * functions over them, and reads the fields back at fixed offsets. A MetadataEdit carries the cut
 * and the gain into the calls, and the patch and move functions change the caller's buffer in
 * place. For cue points and loops the kept check comes before the move, and entries that fail it
 * are not moved.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/WavBytes.h"
#include "wav/MetadataEdit.h"

namespace tambrelo {
namespace {

using test::Bytes;
using test::le32At;

// Low byte first, whatever the host's byte order. The index is not checked, so the buffer must
// already hold at + 4 bytes.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
// Distinct loudness values, as a recorder's analysis left them.
std::uint16_t loudness(std::size_t field) { return static_cast<std::uint16_t>(0xF700 + field); }

// The bytes widen to int before the shift, so the high one is not lost: 0x02 then 0xF7 reads as
// 0xF702.
std::uint16_t le16At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// A bext body of the given version: TimeReference at 338 (low, high),
// Version at 346, loudness fields from 412.
Bytes bextBody(std::uint16_t version, std::uint64_t timeReference) {
    // Zero filled, so fields not set below read as 0. The last loudness field ends at 412 + 2 * 5
    // = 422, well inside the body.
    Bytes body(602, 0);
    put32(body, 338, static_cast<std::uint32_t>(timeReference));
    put32(body, 342, static_cast<std::uint32_t>(timeReference >> 32));
    put16(body, 346, version);
    for (std::size_t field = 0; field < 5; ++field) put16(body, 412 + 2 * field, loudness(field));
    return body;
}

TEST(Bext, TimeReferenceMovesByTheFramesCutAtTheStart) {
    Bytes body = bextBody(1, 0xFFFFFFF0ULL);  // the move carries into the high word
    MetadataEdit edit;
    edit.cutStartFrames = 0x20;
    patchBext(body, edit);
    // 0xFFFFFFF0 + 0x20 = 0x100000010, so the low word is 0x10 and the carry makes the high word
    // 1.
    EXPECT_EQ(le32At(body, 338), 0x10U);
    EXPECT_EQ(le32At(body, 342), 1U);
}

TEST(Bext, LoudnessOfVersionTwoIsUnknownAfterAGain) {
    struct Case {
        std::string name;
        std::uint16_t version;
        bool gain;
        bool unknown;
    };
    // Marking needs both version 2 and a gain; the other two rows each take one of these away.
    for (const Case& c : std::vector<Case>{{"Version2Gain", 2, true, true},
                                           {"Version2NoGain", 2, false, false},
                                           {"Version1Gain", 1, true, false}}) {
        SCOPED_TRACE(c.name);
        Bytes body = bextBody(c.version, 1000);
        MetadataEdit edit;
        edit.gain = c.gain;
        edit.plainCopy = !c.gain;
        patchBext(body, edit);
        for (std::size_t field = 0; field < 5; ++field) {
            // The starting values run from 0xF700 to 0xF704, so a field left alone cannot pass for
            // one set to 0x7FFF.
            const std::uint16_t expected = c.unknown ? std::uint16_t{0x7FFF} : loudness(field);
            EXPECT_EQ(le16At(body, 412 + 2 * field), expected);
        }
        // No frames are cut here, so the time reference stays put, with or without a gain.
        EXPECT_EQ(le32At(body, 338), 1000U);
    }
}

TEST(Bext, AShortBodyIsLeftAlone) {
    // 300 bytes end before the time reference at 338. The fill of 7 makes a stray write show up.
    Bytes body(300, 7);
    patchBext(body, MetadataEdit{50, 100, true, false});
    EXPECT_EQ(body, Bytes(300, 7));
}

// The frame stands at both 4 and 20, and a move has to change both while leaving the id and the
// four letters between them.
std::array<std::uint8_t, cuePointBytes> cuePoint(std::uint32_t id, std::uint32_t frame) {
    Bytes bytes(cuePointBytes, 0);
    put32(bytes, 0, id);
    put32(bytes, 4, frame);
    bytes[8] = 'd', bytes[9] = 'a', bytes[10] = 't', bytes[11] = 'a';
    put32(bytes, 20, frame);
    std::array<std::uint8_t, cuePointBytes> point{};
    std::copy(bytes.begin(), bytes.end(), point.begin());
    return point;
}

TEST(Cue, PointsMoveOrAreDroppedInsideACutRegion) {
    const MetadataEdit edit{100, 1000, false, false};  // input frames 100..1100 are kept
    struct Case {
        std::uint32_t frame;
        bool kept;
        std::uint32_t moved;
    };
    // Both ends count as kept: 1100 moves to 1100 - 100 = 1000, while 99 and 1101 are just
    // outside.
    for (const Case& c : std::vector<Case>{{0, false, 0}, {99, false, 0}, {100, true, 0}, {600, true, 500},
                                           {1100, true, 1000}, {1101, false, 0}}) {
        SCOPED_TRACE(c.frame);
        auto point = cuePoint(7, c.frame);
        EXPECT_EQ(cuePointKept(point, edit), c.kept);
        EXPECT_EQ(cuePointId(point), 7U);
        // A dropped point has no place in the output; for frame 99, subtracting 100 would go below
        // zero.
        if (!c.kept) continue;
        moveCuePoint(point, edit);
        const Bytes bytes(point.begin(), point.end());
        EXPECT_EQ(le32At(bytes, 4), c.moved);
        EXPECT_EQ(le32At(bytes, 20), c.moved);
        EXPECT_EQ(le32At(bytes, 8), le32At(Bytes{'d', 'a', 't', 'a'}, 0));
    }
}

TEST(Smpl, LoopsMoveAndThoseReachingACutRegionAreDropped) {
    const MetadataEdit edit{100, 1000, false, false};
    auto loop = [](std::uint32_t start, std::uint32_t end) {
        std::array<std::uint8_t, smplLoopBytes> bytes{};
        Bytes b(smplLoopBytes, 0);
        put32(b, 0, 3);
        put32(b, 8, start);
        put32(b, 12, end);
        std::copy(b.begin(), b.end(), bytes.begin());
        return bytes;
    };
    // One end outside 100..1100 is enough to drop a loop: the first starts too early, the second
    // ends too late.
    EXPECT_FALSE(smplLoopKept(loop(50, 500), edit));
    EXPECT_FALSE(smplLoopKept(loop(500, 1200), edit));
    auto kept = loop(150, 1100);
    ASSERT_TRUE(smplLoopKept(kept, edit));
    moveSmplLoop(kept, edit);
    const Bytes bytes(kept.begin(), kept.end());
    EXPECT_EQ(le32At(bytes, 8), 50U);
    EXPECT_EQ(le32At(bytes, 12), 1000U);
    EXPECT_EQ(le32At(bytes, 0), 3U);
}

TEST(MetadataEdit, WhichChunksAreCarriedOverOrDropped) {
    // Names match by exact case: "JUNK" is not carried over, but "junk" in the next list is.
    for (const char* remade : {"fmt ", "data", "fact", "ds64", "JUNK", "PAD ", "FLLR"}) {
        EXPECT_FALSE(carriedOver(remade)) << remade;
    }
    for (const char* kept : {"bext", "LIST", "cue ", "iXML", "smpl", "PEAK", "id3 ", "_PMX", "junk"}) {
        EXPECT_TRUE(carriedOver(kept)) << kept;
    }
    MetadataEdit copy;
    MetadataEdit gain;
    gain.gain = true;
    gain.plainCopy = false;
    EXPECT_FALSE(droppedAfter("PEAK", copy));
    EXPECT_TRUE(droppedAfter("PEAK", gain));
    EXPECT_FALSE(droppedAfter("bext", gain));
    const Bytes label = {9, 0, 0, 0, 'a', 0};
    EXPECT_TRUE(adtlEntryDropped(label, {9}));
    EXPECT_FALSE(adtlEntryDropped(label, {8}));
    // Two bytes cannot hold the four-byte id, so the entry stays although its first byte is 9.
    EXPECT_FALSE(adtlEntryDropped(Bytes{9, 0}, {9}));
}

}  // namespace
}  // namespace tambrelo
