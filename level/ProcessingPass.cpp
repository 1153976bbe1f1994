#include "level/ProcessingPass.h"

#include "platform/Messages.h"

namespace tambrelo {
namespace {

// A gain that leaves every sample as it is.
bool gainChangesSamples(const FrameSettings& settings) {
    switch (settings.mode) {
        case NormalizeMode::Float: return settings.gains.floatGain != 1.0F;
        case NormalizeMode::Integer: return settings.gains.fixedGain != 4096;
        default: return false;
    }
}

int asInt(std::uint64_t value) { return static_cast<int>(value); }

}  // namespace

void processFrames(std::span<std::uint8_t> part, const FrameSettings& settings, KernelPath path) {
    const std::span<std::uint8_t> frames = part.first(part.size() & ~std::size_t{3});
    // Each frame is handled by itself, so whole-part kernels in buffer order
    // give the bytes of the backward frame walk; a step that changes nothing
    // costs nothing.
    if (gainChangesSamples(settings)) {
        if (settings.mode == NormalizeMode::Float) {
            floatGainFrames(frames, settings.gains.floatGain, settings.swapChannels, path);
        } else {
            fixedGainFrames(frames, settings.gains.fixedGain, settings.swapChannels, path);
        }
    } else if (settings.swapChannels) {
        swapFrames(frames, path);
    }
}

LoudFrameJudge loudFrameJudge(const FrameSettings& settings, std::int32_t cutLevel, KernelPath path) {
    LoudFrameJudge judge;
    judge.frameBytes = 4;
    if (gainChangesSamples(settings)) {
        judge.store = [settings, path](std::span<std::uint8_t> frames) {
            FrameSettings gainOnly = settings;
            gainOnly.swapChannels = false;
            processFrames(frames, gainOnly, path);
        };
    }
    judge.earliestLoud = [cutLevel, path](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        return earliestLoudFrame(frames, cutLevel, path);
    };
    judge.latestLoud = [cutLevel, path](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        return latestLoudFrame(frames, cutLevel, path);
    };
    return judge;
}

PassResult runProcessingPass(std::FILE* input, std::FILE* output, std::span<std::uint8_t> buffer,
                             const PartPlan& plan, const GainSet& gains, const PassSettings& settings,
                             const SilenceTrimmer& trimmer, Keyboard& keyboard, const Reporter& reporter) {
    const std::uint64_t totalKbytes = static_cast<std::uint64_t>(plan.dataLength) >> 10;
    const bool gainFromAnalysis =
        (settings.normalizeMode == NormalizeMode::Float || settings.normalizeMode == NormalizeMode::Integer) &&
        settings.gainTenthsDb == 0;
    if (gainFromAnalysis) {
        reporter.print(msg::gainLine, asInt(plan.partCount),
                       asInt(plan.partCount), asInt(totalKbytes), asInt(totalKbytes));
    }

    FrameSettings frameSettings{settings.normalizeMode, gains, settings.swapChannels != 0};
    PassResult result;
    for (std::uint32_t partIndex = 0; partIndex < plan.partCount; ++partIndex) {
        result.stop = pollStop(keyboard);
        if (result.stop != StopReason::None) {
            reporter.print(msg::passStopped);
            break;
        }
        const std::uint32_t partLength = partLengthOf(plan, partIndex, settings.bufferSize);
        const std::uint64_t positionKbytes = partEndPosition(plan, partIndex, settings.bufferSize) >> 10;
        reporter.print(msg::passRead, asInt(partIndex + 1), asInt(plan.partCount),
                       asInt(positionKbytes), asInt(totalKbytes));
        std::size_t got = 0;
        result.readFault = readExactly(input, buffer.first(partLength), got);
        // A part not read whole is not written at all.
        if (result.readFault) break;
        reporter.print(msg::passProcess);
        const WriteRegion region =
            trimmer.regionOf(static_cast<std::uint64_t>(partIndex) * settings.bufferSize, partLength);
        const std::uint32_t writeLength = region.regionEnd - region.regionStart;
        // Only what is written needs its frames made.
        processFrames(buffer.subspan(region.regionStart, writeLength), frameSettings);
        reporter.print(msg::passWrite);
        std::size_t written = 0;
        result.writeFault = writeExactly(output, buffer.subspan(region.regionStart, writeLength), written);
        // Only whole frames count; the header must not claim what is not there.
        result.totalWritten += written & ~std::size_t{3};
        if (result.writeFault) break;
    }
    return result;
}

}  // namespace tambrelo
