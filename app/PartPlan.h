#pragma once

#include <cstdint>

#include "platform/Reporter.h"

namespace tambrelo {

// How the audio data is cut into parts of bufferSize bytes.
struct PartPlan {
    std::int64_t dataLength = 0;      // bytes from the first audio byte to the end of the input
    std::uint32_t partCount = 0;      // at least 1 once planned
    std::uint32_t lastPartLength = 0;  // multiple of 4; 0 when the last part is a full buffer

    bool operator==(const PartPlan&) const = default;
};

// The most audio bytes a 44-byte header with 32-bit size fields can count:
// the RIFF size, data bytes + 36, must fit in 32 bits.
inline constexpr std::int64_t maxDataLength = 0xFFFFFFFFLL - 36;

// Cuts dataLength (at least 10, at most maxDataLength) into parts of
// bufferSize bytes (a non-zero multiple of 4). Warns when the data does not
// end on a whole frame; the 1 to 3 odd bytes are dropped.
PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, const Reporter& reporter);

// Length in bytes of part partIndex.
std::uint32_t partLengthOf(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize);

// Bytes of audio read once part partIndex is in.
std::uint64_t partEndPosition(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize);

}  // namespace tambrelo
