#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "app/PartPlan.h"
#include "app/RunSettings.h"
#include "level/FrameKernels.h"
#include "level/GainSet.h"
#include "level/SilenceTrimmer.h"
#include "platform/CheckedIo.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Float step: the exact product, clamped to 16 bits, truncated toward zero.
// The clamp comes first, in double precision, so no conversion is out of
// range; a NaN (a 0 sample under an infinite gain) gives 0.
inline std::int32_t applyFloatGain(std::int32_t sample, float gain) {
    const double product = static_cast<double>(sample) * static_cast<double>(gain);
    if (product >= 32767.0) return 32767;
    if (product <= -32768.0) return -32768;
    if (product != product) return 0;
    return static_cast<std::int32_t>(product);
}

// Integer step: a 64-bit product, so a large gain saturates instead of
// wrapping, shifted right arithmetically by 12 bits and clamped.
inline std::int32_t applyFixedGain(std::int32_t sample, std::uint32_t gain) {
    const std::int64_t scaled = (static_cast<std::int64_t>(sample) * static_cast<std::int64_t>(gain)) >> 12;
    if (scaled > 32767) return 32767;
    if (scaled < -32768) return -32768;
    return static_cast<std::int32_t>(scaled);
}

// What the frame loop does to each frame.
struct FrameSettings {
    NormalizeMode mode = NormalizeMode::None;
    GainSet gains;
    bool swapChannels = false;
};

// The frame loop over one part (whole frames; a trailing partial frame is
// left alone): gain, the trimmer's look, then the store, swapped or not.
// Gives exactly what a walk from the last frame back to the first, frame by
// frame, gives; every path gives the same.
void processFrames(std::span<std::uint8_t> part, const FrameSettings& settings, SilenceTrimmer& trimmer,
                   WriteRegion& region, KernelPath path = fastestKernelPath());

// How a pass ended. totalWritten counts only whole frames that reached the
// output; a fault ends the pass before the next part.
struct PassResult {
    std::uint64_t totalWritten = 0;
    StopReason stop = StopReason::None;
    IoFault readFault;   // a part of the input that could not be read whole
    IoFault writeFault;  // a part the output did not take whole
};

// Reads, processes and writes every part in order; stops before the next
// part on a key or a stop signal, and at a failed read or write, of which
// nothing that was not read is written. The input stands at the first audio
// byte and the output right after the provisional header.
PassResult runProcessingPass(std::FILE* input, std::FILE* output, std::span<std::uint8_t> buffer,
                             const PartPlan& plan, const GainSet& gains, const RunSettings& settings,
                             Keyboard& keyboard, const Reporter& reporter);

}  // namespace tambrelo
