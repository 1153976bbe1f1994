/*
 * Checks how audio data is split into parts of one buffer each, and what is said when the data
 * ends in the middle of a frame. Each table row goes through planParts with a Reporter on a
 * temporary stream. The resulting plan is then passed, with the same buffer size, to
 * partEndPosition, which must land on the end of the last whole frame. The later tests read single
 * parts by index, up to lengths close to 2^32. Plans do not carry the buffer size, so the callers
 * here must repeat the one they planned with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/PartPlan.h"
#include "support/RunTool.h"

namespace tambrelo {
namespace {

using test::TempStream;

// A multiple of 4 (4 * 524160), so a full buffer of 4-byte frames never splits one.
constexpr std::uint32_t defaultBuffer = 2096640;
// Compared with the whole message text, so the wording and the newline must match exactly.
std::string partialWarning(std::uint64_t bytes) {
    return "Warning! Partial frame of " + std::to_string(bytes) + " bytes at the end of the audio, not written!\n";
}
// What 16-bit stereo PCM says instead, whatever the bytes.
const std::string stereo16Warning = "The input file is not a 16 bit stereo wave!\nOutfile will be truncated!\n";

// Every bit counts as valid here, so the frame size follows from bits and channels: 24 bits in 6
// channels make 18 bytes.
SampleFormat formatOf(SampleEncoding encoding, std::uint16_t bits, std::uint16_t channels) {
    SampleFormat format;
    format.encoding = encoding;
    format.bits = bits;
    format.validBits = bits;
    format.channels = channels;
    return format;
}

// A lastPartLength of 0 does not mean an empty part: the data ends with a full buffer, and
// partCount counts no extra part.
struct PlanCase {
    std::int64_t dataLength;
    std::uint32_t bufferSize;
    std::uint32_t partCount;
    std::uint32_t lastPartLength;
    bool warns;
};

TEST(PlanParts, LengthTable) {
    // 64-bit on purpose: 4 * gib is 2^32, which would overflow a 32-bit int.
    constexpr std::int64_t gib = 1LL << 30;
    const PlanCase cases[] = {
        // Fits one buffer.
        {10, defaultBuffer, 1, 8, true},
        {12, defaultBuffer, 1, 12, false},
        {4003, defaultBuffer, 1, 4000, true},
        {defaultBuffer - 1, defaultBuffer, 1, defaultBuffer - 4, true},
        {defaultBuffer, defaultBuffer, 1, defaultBuffer, false},
        // Whole buffers and a short last part.
        {defaultBuffer + 1, defaultBuffer, 1, 0, true},
        {defaultBuffer + 3, defaultBuffer, 1, 0, true},
        {defaultBuffer + 4, defaultBuffer, 2, 4, false},
        {2LL * defaultBuffer, defaultBuffer, 2, 0, false},
        {5LL * defaultBuffer, defaultBuffer, 5, 0, false},
        {3LL * defaultBuffer + 2, defaultBuffer, 3, 0, true},
        {3LL * defaultBuffer + 8, defaultBuffer, 4, 8, false},
        {5120000, defaultBuffer, 3, 926720, false},
        {10000, 4096, 3, 1808, false},
        {40, 8, 5, 0, false},
        {4000, 4, 1000, 0, false},
        // Beyond 2 GiB up to what the output header can count: no sign trouble.
        {2 * gib, defaultBuffer, 1025, 524288, false},
        {2 * gib + 2, defaultBuffer, 1025, 524288, true},
        {5 * gib / 2, defaultBuffer, 1281, 655360, false},
        {4 * gib - 4 * 1024 * 1024, 4 * 1024 * 1024, 1023, 0, false},
        {maxDataLength, defaultBuffer, 2049, 1048536, true},
        {maxDataLength - 3, defaultBuffer, 2049, 1048536, false},
        {maxDataLength, 0xFFFFFFFC, 1, 4294967256U, true},
        {maxDataLength - 3, 4, 1073741814, 0, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE("dataLength " + std::to_string(c.dataLength) + ", bufferSize " + std::to_string(c.bufferSize));
        // A fresh stream for each row, so a warning from an earlier row cannot satisfy this one.
        TempStream messages;
        const PartPlan plan = planParts(c.dataLength, c.bufferSize, SampleFormat{}, Reporter(messages.get()));
        EXPECT_EQ(plan.dataLength, c.dataLength);
        EXPECT_EQ(plan.partCount, c.partCount);
        EXPECT_EQ(plan.lastPartLength, c.lastPartLength);
        EXPECT_EQ(messages.text(), c.warns ? stereo16Warning : "");
        // The parts cover the data but for the 1 to 3 odd bytes.
        const std::uint64_t covered = partEndPosition(plan, plan.partCount - 1, c.bufferSize);
        // Clearing the two low bits rounds down to a 4-byte frame: 4003 gives 4000. With
        // defaultBuffer + 3 the three odd bytes open no second part, so the end stays at
        // defaultBuffer.
        EXPECT_EQ(covered, static_cast<std::uint64_t>(c.dataLength) & ~std::uint64_t{3});
    }
}

// Frames of other formats: parts of whole frames, the partial frame at the
// end dropped and said with its bytes. Frames of 4 bytes that are not
// 16-bit stereo PCM say it so too.
TEST(PlanParts, FramesOfEveryFormat) {
    // partialBytes is what remains after the last whole frame, and 0 expects silence. For 1000
    // bytes in 6-byte frames with a 96-byte buffer, ten full parts leave 40 bytes: 36 form part 11
    // and 4 are dropped.
    struct FrameCase {
        std::int64_t dataLength;
        std::uint32_t bufferSize;
        SampleFormat format;
        std::uint32_t partCount;
        std::uint32_t lastPartLength;
        std::uint32_t partialBytes;
    };
    constexpr SampleEncoding pcm = SampleEncoding::Pcm;
    const FrameCase cases[] = {
        {1000, 96, formatOf(pcm, 24, 2), 11, 36, 4},
        {1002, 96, formatOf(pcm, 24, 2), 11, 42, 0},
        {960, 96, formatOf(pcm, 24, 2), 10, 0, 0},
        {100, 18, formatOf(pcm, 24, 6), 5, 0, 10},   // parts of one frame
        {1001, 5, formatOf(pcm, 8, 1), 201, 1, 0},
        {20, 3, formatOf(pcm, 24, 1), 6, 0, 2},      // parts of one frame
        {800, 384, formatOf(SampleEncoding::Float, 64, 6), 2, 0, 32},  // the partial frame is the whole remainder
        {1003, 400, formatOf(pcm, 16, 2), 3, 200, 3},
        {1003, 400, formatOf(pcm, 8, 4), 3, 200, 3},
        {1002, 400, formatOf(pcm, 32, 1), 3, 200, 2},
        {1001, 400, formatOf(SampleEncoding::Float, 32, 1), 3, 200, 1},
        {1003, 400, formatOf(pcm, 16, 1), 3, 202, 1},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE("dataLength " + std::to_string(c.dataLength) + ", block " +
                     std::to_string(c.format.blockAlign()));
        TempStream messages;
        const PartPlan plan = planParts(c.dataLength, c.bufferSize, c.format, Reporter(messages.get()));
        EXPECT_EQ(plan.partCount, c.partCount);
        EXPECT_EQ(plan.lastPartLength, c.lastPartLength);
        // The format picks the wording, not the frame size: 8-bit audio in 4 channels also has
        // 4-byte frames but gets the message with the byte count.
        const std::string said = c.format.isStereo16Pcm() ? stereo16Warning : partialWarning(c.partialBytes);
        EXPECT_EQ(messages.text(), c.partialBytes != 0 ? said : "");
        EXPECT_EQ(partEndPosition(plan, plan.partCount - 1, c.bufferSize),
                  static_cast<std::uint64_t>(c.dataLength - c.partialBytes));
    }
}

// Part indexes start at 0. 10000 bytes are two parts of 4096 and one of 1808, and the end position
// of the last part is the data length itself.
TEST(PlanParts, PartLengthsAndEndPositions) {
    TempStream messages;
    const PartPlan plan = planParts(10000, 4096, SampleFormat{}, Reporter(messages.get()));
    EXPECT_EQ(partLengthOf(plan, 0, 4096), 4096U);
    EXPECT_EQ(partLengthOf(plan, 1, 4096), 4096U);
    EXPECT_EQ(partLengthOf(plan, 2, 4096), 1808U);
    EXPECT_EQ(partEndPosition(plan, 0, 4096), 4096U);
    EXPECT_EQ(partEndPosition(plan, 1, 4096), 8192U);
    EXPECT_EQ(partEndPosition(plan, 2, 4096), 10000U);

    // A whole number of buffers: the last part is a full one.
    const PartPlan whole = planParts(5LL * 4096, 4096, SampleFormat{}, Reporter(messages.get()));
    // lastPartLength is 0 in this plan, yet the length asked for part 4 must be the full 4096.
    EXPECT_EQ(partLengthOf(whole, 4, 4096), 4096U);
    EXPECT_EQ(partEndPosition(whole, 4, 4096), 5U * 4096);
}

TEST(PlanParts, EndPositionsOfHugeFiles) {
    TempStream messages;
    // Near the 4 GiB limit the end positions pass 2^31 and approach 2^32
    // without wrapping or turning negative.
    const PartPlan plan = planParts(maxDataLength, defaultBuffer, SampleFormat{}, Reporter(messages.get()));
    // 1024 * 2096640, the last end below 2^31 (2147483648); the next part's end lies above it,
    // where a signed 32-bit value would turn negative.
    EXPECT_EQ(partEndPosition(plan, 1023, defaultBuffer), 2146959360U);
    EXPECT_EQ(partEndPosition(plan, 1024, defaultBuffer), 2149056000U);
    EXPECT_EQ(partEndPosition(plan, 2047, defaultBuffer), 4293918720U);
    // The short last part adds 1048536 to 4293918720, which stops 40 bytes before 2^32.
    EXPECT_EQ(partEndPosition(plan, 2048, defaultBuffer), 4294967256U);
    EXPECT_EQ(partLengthOf(plan, 2048, defaultBuffer), 1048536U);
    // The same position in whole units of 1024 bytes, rounded down; a sign error before the shift
    // would show here.
    EXPECT_EQ(partEndPosition(plan, 2048, defaultBuffer) >> 10, 4194303U);

    // The smallest buffer for 4-byte frames gives the most parts, 1073741814, so index times size
    // is tested with a large index instead of a large buffer.
    const PartPlan tiny = planParts(maxDataLength - 3, 4, SampleFormat{}, Reporter(messages.get()));
    EXPECT_EQ(partEndPosition(tiny, tiny.partCount - 1, 4), 4294967256U);
    EXPECT_EQ(partLengthOf(tiny, tiny.partCount - 1, 4), 4U);
}

}  // namespace
}  // namespace tambrelo
