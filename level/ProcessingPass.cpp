#include "level/ProcessingPass.h"

#include <algorithm>
#include <cerrno>

#include "level/SampleKernels.h"
#include "platform/KernelCopy.h"
#include "platform/Messages.h"
#include "platform/SliceRing.h"

namespace tambrelo {
namespace {

constexpr std::uint32_t kernelCopyPartBytes = 64U << 20;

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

// What every part's messages and the trimmer's end need.
struct PassFrame {
    const PartPlan& plan;
    const PassSettings& settings;
    Keyboard& keyboard;
    const Reporter& reporter;
    std::uint64_t totalKbytes = 0;
};

// The key test and the part's first line, before a part counts as read.
bool beginPassPart(const PassFrame& frame, std::uint32_t partIndex, StopReason& stop) {
    stop = pollStop(frame.keyboard);
    if (stop != StopReason::None) {
        frame.reporter.print(msg::passStopped);
        return false;
    }
    const std::uint64_t positionKbytes = partEndPosition(frame.plan, partIndex, frame.settings.bufferSize) >> 10;
    frame.reporter.print(msg::passRead, asInt(partIndex + 1), asInt(frame.plan.partCount), asInt(positionKbytes),
                         asInt(frame.totalKbytes));
    return true;
}

// The pass over the ring: the sample steps on each slice as it arrives,
// the trimmer's look once the part is whole.
class FrameWork final : public PartWork {
public:
    FrameWork(const PassFrame& frame, const FrameSettings& frameSettings)
        : frame_(frame), format_(frame.settings.format), frameSettings_(frameSettings),
          trimmer_(frame.settings.cutLevel) {}

    bool beginPart(std::uint32_t partIndex) override { return beginPassPart(frame_, partIndex, stop_); }

    void workSlice(std::uint32_t, std::size_t, std::span<std::uint8_t> slice) override {
        changeFrames(slice, format_, frameSettings_, path_);
    }

    bool needsWholePart(std::uint32_t partIndex) override {
        // Only a part with a trim to decide: the first and the last.
        return frame_.settings.cutLevel != 0 && (partIndex == 0 || partIndex + 1 == frame_.plan.partCount);
    }

    PartEnd finishPart(std::uint32_t partIndex, std::span<std::uint8_t> part) override {
        frame_.reporter.print(msg::passProcess);
        trimmer_.beginPart(partIndex == 0, partIndex + 1 == frame_.plan.partCount);
        // A streamed part comes without its bytes, written whole by now.
        WriteRegion region{0, partLengthOf(frame_.plan, partIndex, frame_.settings.bufferSize)};
        if (trimmer_.active()) {
            trimmer_.examinePart(part.first(part.size() - part.size() % format_.blockAlign()), format_, region, path_);
        }
        frame_.reporter.print(msg::passWrite);
        writeLength_ = region.regionEnd - region.regionStart;
        partProcessed_ = true;
        return {region.regionStart, region.regionEnd, true};
    }

    StopReason stop() const { return stop_; }
    void endPass() const { trimmer_.endPass(writeLength_, partProcessed_, frame_.reporter); }

private:
    const PassFrame& frame_;
    SampleFormat format_;
    FrameSettings frameSettings_;
    SilenceTrimmer trimmer_;
    KernelPath path_ = fastestKernelPath();
    StopReason stop_ = StopReason::None;
    std::uint64_t writeLength_ = 0;
    bool partProcessed_ = false;
};

PassResult runRing(const PassFrame& frame, const FrameSettings& frameSettings, int input, std::int64_t inputStart,
                   int output, std::span<std::uint8_t> buffer) {
    FrameWork work(frame, frameSettings);
    const RingLayout layout{frame.plan.partCount, frame.settings.bufferSize, frame.plan.lastPartLength,
                            frame.settings.format.blockAlign()};
    // A copy has no sample work to hide: the overlap would only set the
    // reads beside the writes, which share the page cache, and measured
    // slower than reading and writing whole parts on one thread.
    const bool changes = gainChangesSamples(frameSettings, frame.settings.format) || frameSettings.swapChannels;
    const unsigned threads = changes ? ringThreads() : 1;
    const RingResult ring = runSliceRing({input, inputStart, output}, buffer, layout, work, threads);
    work.endPass();
    return {ring.bytesWritten, work.stop(), ring.readFault, ring.writeFault};
}

// Parts copied as they are, with no trimming to decide: each part's
// messages as the ring prints them, the bytes copied in the kernel where it can.
PassResult copyParts(const PassFrame& frame, int input, std::int64_t inputStart, int output,
                     std::span<std::uint8_t> buffer) {
    KernelCopy copy;
    PassResult result;
    for (std::uint32_t partIndex = 0; partIndex < frame.plan.partCount; ++partIndex) {
        if (!beginPassPart(frame, partIndex, result.stop)) break;
        const std::uint32_t partLength = partLengthOf(frame.plan, partIndex, frame.settings.bufferSize);
        const std::int64_t at = inputStart + static_cast<std::int64_t>(partIndex) * frame.settings.bufferSize;
        const PartCopy part = copy.copyPart(input, at, output, partLength, buffer);
        // A part not read whole is not written at all.
        result.readFault = part.readFault;
        if (result.readFault) break;
        frame.reporter.print(msg::passProcess);
        frame.reporter.print(msg::passWrite);
        // Only whole frames count; the header must not claim what is not there.
        result.totalWritten += part.written - part.written % frame.settings.format.blockAlign();
        result.writeFault = part.writeFault;
        if (result.writeFault) break;
    }
    return result;
}

}  // namespace

void changeFrames(std::span<std::uint8_t> part, const SampleFormat& format, const FrameSettings& settings,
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
    // A step that changes nothing costs nothing.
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

PassResult runProcessingPass(std::FILE* input, std::FILE* output, std::span<std::uint8_t> buffer,
                             const PartPlan& plan, const GainSet& gains, const PassSettings& settings,
                             Keyboard& keyboard, const Reporter& reporter) {
    const PassFrame frame{plan, settings, keyboard, reporter, static_cast<std::uint64_t>(plan.dataLength) >> 10};
    const bool gainFromAnalysis =
        (settings.normalizeMode == NormalizeMode::Float || settings.normalizeMode == NormalizeMode::Integer) &&
        settings.gainTenthsDb == 0;
    if (gainFromAnalysis) {
        reporter.print(msg::gainLine, asInt(plan.partCount), asInt(plan.partCount), asInt(frame.totalKbytes),
                       asInt(frame.totalKbytes));
    }

    // The passes read and write the descriptors from here on: the input at
    // given offsets, the output (unbuffered, so at the stream's position).
    const std::int64_t inputStart = ftello(input);
    if (inputStart < 0) return {0, StopReason::None, {IoStep::Seek, errno}, {}};
    const int inputFd = fileno(input);
    const int outputFd = fileno(output);

    const FrameSettings frameSettings{settings.normalizeMode, gains, settings.swapChannels != 0};
    const bool changesBytes =
        gainChangesSamples(frameSettings, settings.format) || frameSettings.swapChannels || settings.cutLevel != 0;
    // A copy in the kernel saves the trip through the buffer, but each call
    // costs about 0.2 ms on ext4 (measured: 2 MiB parts copy 1.3x slower
    // than a read and a write), so it pays only for long parts.
    if (!changesBytes && settings.bufferSize >= kernelCopyPartBytes) {
        return copyParts(frame, inputFd, inputStart, outputFd, buffer);
    }
    return runRing(frame, frameSettings, inputFd, inputStart, outputFd, buffer);
}

}  // namespace tambrelo
