#pragma once

#include <cstdint>

#include "level/PassSettings.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Cuts dataLength (at least 10, fewer than 2^32 - 1 parts) into parts of
// bufferSize bytes (a non-zero multiple of blockAlign). Warns when the data
// does not end on a whole frame; the bytes of that partial frame are
// dropped.
PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, std::uint32_t blockAlign,
                   const Reporter& reporter);

}  // namespace tambrelo
