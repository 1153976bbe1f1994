#pragma once

#include <cstdint>

#include "level/PassSettings.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Cuts dataLength (at least 10, at most maxDataLength) into parts of
// bufferSize bytes (a non-zero multiple of 4). Warns when the data does not
// end on a whole frame; the 1 to 3 odd bytes are dropped.
PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, const Reporter& reporter);

}  // namespace tambrelo
