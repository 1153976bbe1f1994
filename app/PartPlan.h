#pragma once

#include <cstdint>

#include "level/PassSettings.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Cuts dataLength (at least 10, fewer than 2^32 - 1 parts) into parts of
// bufferSize bytes (a non-zero multiple of the format's block align). Warns
// when the data does not end on a whole frame; the bytes of that partial
// frame are dropped. For 16-bit stereo PCM the warning is the first
// version's two lines, which scripts match; other formats name the bytes.
PartPlan planParts(std::int64_t dataLength, std::uint32_t bufferSize, const SampleFormat& format,
                   const Reporter& reporter);

}  // namespace tambrelo
