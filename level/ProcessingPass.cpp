#include "level/ProcessingPass.h"

#include <algorithm>
#include <optional>

#include "level/SampleKernels.h"

#include "platform/Messages.h"

namespace tambrelo {
namespace {

// A gain that leaves every sample as it is. On float data every gain runs,
// as it also turns NaN and infinite samples into 0.
bool gainChangesSamples(const FrameSettings& settings, const SampleFormat& format) {
    const bool gainStep = settings.mode == NormalizeMode::Float || settings.mode == NormalizeMode::Integer;
    if (format.isFloat()) return gainStep;
    switch (settings.mode) {
        case NormalizeMode::Float: return settings.gains.floatGain != 1.0F;
        case NormalizeMode::Integer: return settings.gains.fixedGain != 4096;
        default: return false;
    }
}

int asInt(std::uint64_t value) { return static_cast<int>(value); }

}  // namespace

void processFrames(std::span<std::uint8_t> part, const SampleFormat& format, const FrameSettings& settings,
                   KernelPath path) {
    if (!format.isStereo16Pcm()) {
        const std::span<std::uint8_t> frames = part.first(part.size() - part.size() % format.blockAlign());
        if (gainChangesSamples(settings, format)) {
            if (settings.mode == NormalizeMode::Float) {
                applyFloatGain(frames, format, settings.gains.floatGain, path);
            } else {
                applyFixedGain(frames, format, settings.gains.fixedGain, path);
            }
        }
        if (settings.swapChannels) swapChannelPairs(frames, format, path);
        return;
    }
    const std::span<std::uint8_t> frames = part.first(part.size() & ~std::size_t{3});
    // Each frame is handled by itself, so whole-part kernels in buffer order
    // give the bytes of the backward frame walk; a step that changes nothing
    // costs nothing.
    if (gainChangesSamples(settings, format)) {
        if (settings.mode == NormalizeMode::Float) {
            floatGainFrames(frames, settings.gains.floatGain, settings.swapChannels, path);
        } else {
            // 16-bit gains stay within 32 bits; from 2^27 on every sample
            // saturates anyway.
            const auto gain = static_cast<std::uint32_t>(std::min<std::uint64_t>(settings.gains.fixedGain, 0xFFFFFFFFU));
            fixedGainFrames(frames, gain, settings.swapChannels, path);
        }
    } else if (settings.swapChannels) {
        swapFrames(frames, path);
    }
}

LoudFrameJudge loudFrameJudge(const SampleFormat& format, const FrameSettings& settings, std::int32_t cutLevel,
                              KernelPath path) {
    LoudFrameJudge judge;
    judge.frameBytes = format.blockAlign();
    if (gainChangesSamples(settings, format)) {
        judge.store = [format, settings, path](std::span<std::uint8_t> frames) {
            FrameSettings gainOnly = settings;
            gainOnly.swapChannels = false;
            processFrames(frames, format, gainOnly, path);
        };
    }
    judge.earliestLoud = [format, cutLevel, path](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        return earliestLoudFrame(frames, format, cutLevel, path);
    };
    judge.latestLoud = [format, cutLevel, path](std::span<const std::uint8_t> frames) -> std::optional<std::size_t> {
        return latestLoudFrame(frames, format, cutLevel, path);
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
    const std::size_t blockAlign = settings.format.blockAlign();
    PassResult result;
    const bool figures = settings.gatherReportFigures;
    // The samples the gain will clamp, counted before it is applied.
    std::optional<ClampCounter> clamps;
    if (figures) result.figures.clamped.assign(settings.format.channels, 0);
    if (figures && gainChangesSamples(frameSettings, settings.format)) {
        clamps.emplace(settings.format, settings.normalizeMode, gains);
    }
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
        if (figures) result.figures.bytesRead += partLength;
        if (clamps) clamps->count(buffer.subspan(region.regionStart, writeLength), result.figures.clamped);
        // Only what is written needs its frames made.
        processFrames(buffer.subspan(region.regionStart, writeLength), settings.format, frameSettings);
        reporter.print(msg::passWrite);
        std::size_t written = 0;
        result.writeFault = writeExactly(output, buffer.subspan(region.regionStart, writeLength), written);
        // Only whole frames count; the header must not claim what is not there.
        result.totalWritten += written - written % blockAlign;
        if (result.writeFault) break;
    }
    return result;
}

}  // namespace tambrelo
