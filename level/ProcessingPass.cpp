#include "level/ProcessingPass.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "level/PictureGather.h"
#include "level/kernels/ReportFigures.h"
#include "level/kernels/SampleKernels.h"
#include "level/Steps.h"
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
// each part written where the trimmer places its region, which is known
// before the part is read.
class FrameWork final : public PartWork {
public:
    FrameWork(const PassFrame& frame, const FrameSettings& frameSettings, const SilenceTrimmer& trimmer,
              const GainSet& gains, const PictureFill& picture, LoudnessMeter* loudness)
        : frame_(frame), format_(frame.settings.format), frameSettings_(frameSettings), trimmer_(trimmer),
          loudness_(loudness) {
        // The samples the gain will clamp, counted before it is applied, in
        // what is written; per part, as the slices of the next part may be
        // worked before this one is finished.
        if (frame.settings.gatherReportFigures || saysClippedSamples(frame.settings)) {
            clamped_.assign(format_.channels, 0);
            for (auto& part : partClamps_) part.assign(format_.channels, 0);
            if (gainChangesSamples(frameSettings, format_)) {
                clamps_.emplace(format_, frame.settings.normalizeMode, gains);
            }
        }
        if (picture.columns != nullptr) {
            const PicturePassPlan plan{frame.settings.bufferSize / format_.blockAlign(), picture.inputFromPart,
                                       isGainStep(frame.settings.normalizeMode), frame.settings.normalizeMode, gains,
                                       gainChangesSamples(frameSettings, format_)};
            picture_.emplace(*picture.columns, format_, plan);
        }
    }

    bool beginPart(std::uint32_t partIndex) override { return beginPassPart(frame_, partIndex, stop_); }

    void workSlice(std::uint32_t partIndex, std::size_t offset, std::span<std::uint8_t> slice) override {
        // The worker sees the slices in order, each once: the input as read.
        if (loudness_ != nullptr) loudness_->add(slice.data(), slice.size());
        if (picture_) return workPictureSlice(partIndex, offset, slice);
        if (!clamps_) return processFrames(slice, format_, frameSettings_, path_);
        // The written frames of the slice: [from, to) within it.
        const PartEnd region = regionOf(partIndex);
        const std::size_t from = std::clamp(region.writeStart, offset, offset + slice.size()) - offset;
        const std::size_t to = std::clamp(region.writeEnd, offset + from, offset + slice.size()) - offset;
        std::vector<std::uint64_t>& counts = partClamps_[partIndex & 1];
        if (format_.isPcm16() && format_.channels <= 2) {
            // The 16-bit kernel counts in its own walk, over the written
            // frames; the frames around them get the gain alone. Mono runs
            // on it in pairs of samples, whose two counts are its one.
            std::uint64_t pairCounts[2] = {0, 0};
            const ClampTally tally = clamps_->tally(format_.channels == 2 ? counts.data() : pairCounts);
            processFrames(slice.first(from), format_, frameSettings_, path_);
            processFrames(slice.subspan(from, to - from), format_, frameSettings_, path_, &tally);
            processFrames(slice.subspan(to), format_, frameSettings_, path_);
            if (format_.channels == 1) counts[0] += pairCounts[0] + pairCounts[1];
            return;
        }
        if (from < to) clamps_->count(slice.subspan(from, to - from), counts);
        processFrames(slice, format_, frameSettings_, path_);
    }

    std::optional<PartEnd> regionAhead(std::uint32_t partIndex) override { return regionOf(partIndex); }

    PartEnd finishPart(std::uint32_t partIndex, std::span<std::uint8_t>) override {
        if (picture_) picture_->finishPart(partIndex);
        frame_.reporter.print(msg::passProcess);
        frame_.reporter.print(msg::passWrite);
        if (!clamped_.empty()) {
            std::vector<std::uint64_t>& part = partClamps_[partIndex & 1];
            for (std::size_t channel = 0; channel < clamped_.size(); ++channel) {
                clamped_[channel] += std::exchange(part[channel], 0);
            }
        }
        return regionOf(partIndex);
    }

    StopReason stop() const { return stop_; }
    std::vector<std::uint64_t> takeClamped() { return std::move(clamped_); }

private:
    // The same steps with the picture's looks around the gain; the picture
    // counts the clamped samples per column, and the report's per channel
    // with them.
    void workPictureSlice(std::uint32_t partIndex, std::size_t offset, std::span<std::uint8_t> slice) {
        const PartEnd region = regionOf(partIndex);
        const std::span<std::uint64_t> clamped =
            clamps_ ? std::span(partClamps_[partIndex & 1]) : std::span<std::uint64_t>{};
        picture_->beforeGain(partIndex, offset, slice, region.writeStart, region.writeEnd, clamped);
        processFrames(slice, format_, frameSettings_, path_);
        picture_->afterGain(partIndex, offset, slice, region.writeStart, region.writeEnd);
    }

    PartEnd regionOf(std::uint32_t partIndex) const {
        const WriteRegion region =
            trimmer_.regionOf(static_cast<std::uint64_t>(partIndex) * frame_.settings.bufferSize,
                              partLengthOf(frame_.plan, partIndex, frame_.settings.bufferSize));
        return {region.regionStart, region.regionEnd, true};
    }

    const PassFrame& frame_;
    SampleFormat format_;
    FrameSettings frameSettings_;
    const SilenceTrimmer& trimmer_;
    LoudnessMeter* loudness_;
    KernelPath path_ = fastestKernelPath();
    StopReason stop_ = StopReason::None;
    std::optional<ClampCounter> clamps_;
    std::array<std::vector<std::uint64_t>, 2> partClamps_;
    std::vector<std::uint64_t> clamped_;  // of the parts finished
    std::optional<PicturePassGather> picture_;
};

// The bytes of the parts [0, parts): what the report counts as read.
std::uint64_t bytesOfParts(const PassFrame& frame, std::uint32_t parts) {
    return parts == 0 ? 0 : partEndPosition(frame.plan, parts - 1, frame.settings.bufferSize);
}

PassResult runRing(const PassFrame& frame, const FrameSettings& frameSettings, const SilenceTrimmer& trimmer,
                   int input, std::int64_t inputStart, int output, std::span<std::uint8_t> buffer,
                   const PictureFill& picture, LoudnessMeter* loudness) {
    FrameWork work(frame, frameSettings, trimmer, frameSettings.gains, picture, loudness);
    const RingLayout layout{frame.plan.partCount, frame.settings.bufferSize, frame.plan.lastPartLength,
                            frame.settings.format.blockAlign()};
    // A copy has no sample work to hide: the overlap would only set the
    // reads beside the writes, which share the page cache, and measured
    // slower than reading and writing whole parts on one thread.
    const bool changes = gainChangesSamples(frameSettings, frame.settings.format) || frameSettings.swapChannels ||
                         loudness != nullptr;
    const unsigned limit = frame.settings.threadLimit;
    const unsigned threads = !changes ? 1 : limit != 0 ? std::min(limit, ringThreads()) : ringThreads();
    const RingResult ring = runSliceRing({input, inputStart, output}, buffer, layout, work, threads);
    PassResult result{ring.bytesWritten, work.stop(), ring.readFault, ring.writeFault, {}};
    if (frame.settings.gatherReportFigures) {
        // A part a write failed in was read whole, as the part-by-part pass
        // reads a part before it writes it.
        result.figures.bytesRead =
            bytesOfParts(frame, ring.writeFault ? ring.partsWritten + 1 : ring.partsFinished);
    }
    result.figures.clamped = work.takeClamped();
    if (saysClippedSamples(frame.settings)) {
        std::uint64_t clipped = 0;
        for (const std::uint64_t count : result.figures.clamped) clipped += count;
        if (clipped != 0) frame.reporter.print(msg::samplesClipped, static_cast<unsigned long long>(clipped));
    }
    return result;
}

// Parts copied as they are, with no trimming to decide: each part's
// messages as the ring prints them, the bytes copied in the kernel where it can.
PassResult copyParts(const PassFrame& frame, int input, std::int64_t inputStart, int output,
                     std::span<std::uint8_t> buffer) {
    KernelCopy copy;
    PassResult result;
    if (frame.settings.gatherReportFigures) result.figures.clamped.assign(frame.settings.format.channels, 0);
    for (std::uint32_t partIndex = 0; partIndex < frame.plan.partCount; ++partIndex) {
        if (!beginPassPart(frame, partIndex, result.stop)) break;
        const std::uint32_t partLength = partLengthOf(frame.plan, partIndex, frame.settings.bufferSize);
        const std::int64_t at = inputStart + static_cast<std::int64_t>(partIndex) * frame.settings.bufferSize;
        const PartCopy part = copy.copyPart(input, at, output, partLength, buffer);
        // A part not read whole is not written at all.
        result.readFault = part.readFault;
        if (result.readFault) break;
        if (frame.settings.gatherReportFigures) result.figures.bytesRead += partLength;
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

bool saysClippedSamples(const PassSettings& settings) {
    // The loudness gain is as fixed as -ndb's: a ceiling above full scale lets it clip.
    return isGainStep(settings.normalizeMode) && (settings.gainTenthsDb != 0 || settings.gainFromLoudness);
}

void printGainLine(const Reporter& reporter, double gainDb, const std::string& source) {
    reporter.print(msg::gainOwnLine, gainDb, source.c_str());
}

void processFrames(std::span<std::uint8_t> part, const SampleFormat& format, const FrameSettings& settings,
                  KernelPath path, const ClampTally* tally) {
    // A step that changes nothing costs nothing; the gain kernels swap in
    // the same walk where they can.
    if (format.isFloat() && settings.gains.wideFloatGain != 0.0 && isGainStep(settings.mode)) {
        const double integerShare = settings.mode == NormalizeMode::Integer ? 32678.0 / 32768.0 : 1.0;
        applyWideFloatGain(part, format, settings.gains.wideFloatGain * integerShare, path, settings.swapChannels);
    } else if (gainChangesSamples(settings, format)) {
        if (settings.mode == NormalizeMode::Float) {
            applyFloatGain(part, format, settings.gains.floatGain, path, settings.swapChannels, tally);
        } else {
            applyFixedGain(part, format, settings.gains.fixedGain, path, settings.swapChannels, tally);
        }
    } else if (settings.swapChannels) {
        swapChannelPairs(part, format, path);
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
                             const SilenceTrimmer& trimmer, Keyboard& keyboard, const Reporter& reporter,
                             const PictureFill& picture, LoudnessMeter* loudness) {
    const PassFrame frame{plan, settings, keyboard, reporter, static_cast<std::uint64_t>(plan.dataLength) >> 10};
    const bool gainFromAnalysis =
        (settings.normalizeMode == NormalizeMode::Float || settings.normalizeMode == NormalizeMode::Integer) &&
        settings.gainTenthsDb == 0;
    if (!settings.gainNote.source.empty()) {
        printGainLine(reporter, settings.gainNote.gainDb, settings.gainNote.source);
    } else if (gainFromAnalysis) {
        reporter.print(msg::gainLine, asInt(plan.partCount), asInt(plan.partCount), asInt(frame.totalKbytes),
                       asInt(frame.totalKbytes));
    }

    // The passes read and write the descriptors from here on: the input at
    // given offsets, the output (unbuffered, so at the stream's position).
    const std::int64_t inputStart = ftello(input);
    if (inputStart < 0) return {0, StopReason::None, {IoStep::Seek, errno}, {}, {}};
    const int inputFd = fileno(input);
    const int outputFd = fileno(output);

    const FrameSettings frameSettings{settings.normalizeMode, gains, settings.swapChannels != 0};
    const Steps steps = stepsOf(settings);
    const bool changesBytes = gainChangesSamples(frameSettings, settings.format) || steps.swap || steps.trim;
    // A copy in the kernel saves the trip through the buffer, but on ext4 a
    // call whose ends split the page cache's large pages costs about 0.2 ms
    // more (measured: parts of the default 2,096,640 bytes copy 1.3x slower
    // than a read and a write; 1 to 4 MiB ones no faster than those), so it
    // pays only for long parts, where a call's two ends hardly count.
    // A picture and the loudness need the bytes in the buffer.
    const bool inBuffer = picture.columns != nullptr || loudness != nullptr;
    if (!changesBytes && settings.bufferSize >= kernelCopyPartBytes && !inBuffer) {
        return copyParts(frame, inputFd, inputStart, outputFd, buffer);
    }
    return runRing(frame, frameSettings, trimmer, inputFd, inputStart, outputFd, buffer, picture, loudness);
}

}  // namespace tambrelo
