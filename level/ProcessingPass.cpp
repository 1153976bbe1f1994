#include "level/ProcessingPass.h"

namespace tambrelo {
namespace {

inline std::int32_t loadSample(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline void storeSample(std::uint8_t* bytes, std::int32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

// One instantiation per mode, swap and trim, so the loop body carries no
// decision that stays the same for the whole part.
template <NormalizeMode Mode, bool Swap, bool Trim>
void frameLoop(std::uint8_t* data, std::uint32_t length, const GainSet& gains, SilenceTrimmer& trimmer,
               WriteRegion& region) {
    for (std::uint32_t offset = length; offset >= 4;) {
        offset -= 4;
        std::uint8_t* frame = data + offset;
        std::int32_t left = loadSample(frame);
        std::int32_t right = loadSample(frame + 2);
        if constexpr (Mode == NormalizeMode::Float) {
            left = applyFloatGain(left, gains.floatGain);
            right = applyFloatGain(right, gains.floatGain);
        } else if constexpr (Mode == NormalizeMode::Integer) {
            left = applyFixedGain(left, gains.fixedGain);
            right = applyFixedGain(right, gains.fixedGain);
        }
        if constexpr (Trim) trimmer.examineFrame(offset, left, right, region);
        storeSample(frame, Swap ? right : left);
        storeSample(frame + 2, Swap ? left : right);
    }
}

template <NormalizeMode Mode>
void frameLoopFor(std::uint8_t* data, std::uint32_t length, const FrameSettings& settings,
                  SilenceTrimmer& trimmer, WriteRegion& region) {
    const bool trim = trimmer.active();
    if (settings.swapChannels) {
        if (trim) {
            frameLoop<Mode, true, true>(data, length, settings.gains, trimmer, region);
        } else {
            frameLoop<Mode, true, false>(data, length, settings.gains, trimmer, region);
        }
    } else if (trim) {
        frameLoop<Mode, false, true>(data, length, settings.gains, trimmer, region);
    } else {
        frameLoop<Mode, false, false>(data, length, settings.gains, trimmer, region);
    }
}

int asInt(std::uint64_t value) { return static_cast<int>(value); }

}  // namespace

void processFrames(std::span<std::uint8_t> part, const FrameSettings& settings, SilenceTrimmer& trimmer,
                   WriteRegion& region) {
    const auto length = static_cast<std::uint32_t>(part.size() & ~std::size_t{3});
    switch (settings.mode) {
        case NormalizeMode::Float: frameLoopFor<NormalizeMode::Float>(part.data(), length, settings, trimmer, region); break;
        case NormalizeMode::Integer: frameLoopFor<NormalizeMode::Integer>(part.data(), length, settings, trimmer, region); break;
        default: frameLoopFor<NormalizeMode::None>(part.data(), length, settings, trimmer, region); break;
    }
}

PassResult runProcessingPass(std::FILE* input, std::FILE* output, std::span<std::uint8_t> buffer,
                             const PartPlan& plan, const GainSet& gains, const RunSettings& settings,
                             Keyboard& keyboard, const Reporter& reporter) {
    const std::uint64_t totalKbytes = static_cast<std::uint64_t>(plan.dataLength) >> 10;
    const bool gainFromAnalysis =
        (settings.normalizeMode == NormalizeMode::Float || settings.normalizeMode == NormalizeMode::Integer) &&
        settings.gainTenthsDb == 0;
    if (gainFromAnalysis) {
        // Overwrites the analysis line up to the sign of its peak figure, so
        // the digits behind it read as the gain applied.
        reporter.print("\rRead    ... part %2d/%d (%5d/%d kbytes) (gain/maxclip: +", asInt(plan.partCount),
                       asInt(plan.partCount), asInt(totalKbytes), asInt(totalKbytes));
    }

    FrameSettings frameSettings{settings.normalizeMode, gains, settings.swapChannels != 0};
    SilenceTrimmer trimmer(settings.cutLevel);
    PassResult result;
    std::uint64_t writeLength = 0;
    bool partProcessed = false;
    for (std::uint32_t partIndex = 0; partIndex < plan.partCount; ++partIndex) {
        result.stop = pollStop(keyboard);
        if (result.stop != StopReason::None) {
            reporter.print("\rTerminated ");
            break;
        }
        const std::uint32_t partLength = partLengthOf(plan, partIndex, settings.bufferSize);
        const std::uint64_t positionKbytes = partEndPosition(plan, partIndex, settings.bufferSize) >> 10;
        trimmer.beginPart(partIndex == 0, partIndex + 1 == plan.partCount);
        reporter.print("\rRead    ... part %2d/%d (%5d/%d kbytes) ", asInt(partIndex + 1), asInt(plan.partCount),
                       asInt(positionKbytes), asInt(totalKbytes));
        std::size_t got = 0;
        result.readFault = readExactly(input, buffer.first(partLength), got);
        // A part not read whole is not written at all.
        if (result.readFault) break;
        reporter.print("\rProcess ");
        WriteRegion region{0, partLength};
        processFrames(buffer.first(partLength), frameSettings, trimmer, region);
        reporter.print("\rWrite   ...");
        writeLength = region.regionEnd - region.regionStart;
        std::size_t written = 0;
        result.writeFault = writeExactly(output, buffer.subspan(region.regionStart, writeLength), written);
        // Only whole frames count; the header must not claim what is not there.
        result.totalWritten += written & ~std::size_t{3};
        partProcessed = true;
        if (result.writeFault) break;
    }
    trimmer.endPass(writeLength, partProcessed, reporter);
    return result;
}

}  // namespace tambrelo
