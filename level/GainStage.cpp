#include "level/GainStage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/Messages.h"

namespace tambrelo {
namespace {

// The scan from top down, where no level above top has a count.
PartLevels scanLevelsFrom(const LevelHistogram& levels, std::uint32_t maxClips, std::uint32_t top) {
    PartLevels result;
    // Every level above top adds nothing and so passes as a reference.
    if (top < fullScale) result.partReference = top + 1;
    bool peakFound = false;
    std::uint32_t accumulated = 0;
    for (std::uint32_t level = top; level >= 1; --level) {
        accumulated += levels[level];
        if (!peakFound && accumulated != 0) {
            result.partPeak = level;
            peakFound = true;
        }
        if (accumulated > maxClips) break;
        result.partReference = level;
    }
    return result;
}

// The highest level with a count; 0 for none.
std::uint32_t highestCounted(const LevelHistogram& levels) {
    std::uint32_t level = fullScale;
    while (level > 0 && levels[level] == 0) --level;
    return level;
}

int asInt(std::uint64_t value) { return static_cast<int>(value); }

struct AnalysisResult {
    std::uint32_t referenceLevel = 0;
    StopReason stop = StopReason::None;
    IoFault readFault;
};

AnalysisResult analyzePeaks(const PassSettings& settings, const PartPlan& plan, std::FILE* input,
                            std::span<std::uint8_t> buffer, Keyboard& keyboard, const Reporter& reporter,
                            AnalysisFigures* figures) {
    reporter.print(msg::analysisStart);
    LevelMeter meter;
    std::optional<FigureMeter> figureMeter;
    if (figures != nullptr) figureMeter.emplace();
    const std::uint64_t totalKbytes = static_cast<std::uint64_t>(plan.dataLength) >> 10;
    AnalysisResult result;
    std::uint32_t peakLevel = 0;
    for (std::uint32_t partIndex = 0; partIndex < plan.partCount; ++partIndex) {
        result.stop = pollStop(keyboard);
        if (result.stop != StopReason::None) {
            reporter.print(msg::analysisStopped);
            return result;
        }
        const std::uint32_t partLength = partLengthOf(plan, partIndex, settings.bufferSize);
        const std::uint64_t positionKbytes = partEndPosition(plan, partIndex, settings.bufferSize) >> 10;
        std::size_t got = 0;
        result.readFault = readExactly(input, buffer.first(partLength), got);
        if (result.readFault) return result;
        const std::span<const std::uint8_t> part = buffer.first(partLength);
        std::uint32_t partPeak = 0;
        if (figures != nullptr) {
            // The same look gives the part's peak, which the analysis then
            // need not look for again.
            const std::uint64_t firstFrame = std::uint64_t{partIndex} * (settings.bufferSize / 4);
            partPeak = figureMeter->gather(part, firstFrame, figures->peaks, figures->budgetReferences);
        }
        const PartLevels levels = figures != nullptr && settings.maxClips == 0 ? levelsFromPeak(partPeak)
                                                                               : meter.measure(part, settings.maxClips);
        if (levels.partReference > result.referenceLevel) result.referenceLevel = levels.partReference;
        if (levels.partPeak > peakLevel) peakLevel = levels.partPeak;
        if (figures != nullptr) {
            figures->partsAnalyzed = partIndex + 1;
            figures->bytesRead += partLength;
            figures->referenceLevel = result.referenceLevel;
            figures->peakLevel = peakLevel;
            figures->signLimitReached = result.referenceLevel >= settings.signLimit;
        }
        // The product fits 32 bits: both levels are at most 32768.
        const std::uint32_t clipLevel = (peakLevel * fullScale) / result.referenceLevel;
        const float peekDb = levelToDecibels(result.referenceLevel);
        const float maxclipDb = levelToDecibels(clipLevel);
        reporter.print(msg::analysisPart,
                       asInt(partIndex + 1), asInt(plan.partCount), asInt(positionKbytes), asInt(totalKbytes),
                       static_cast<double>(peekDb), static_cast<double>(maxclipDb));
        if (figures != nullptr) {
            figures->statusPeekDb = peekDb;
            figures->statusMaxclipDb = maxclipDb;
        }
        if (result.referenceLevel >= settings.signLimit) break;
    }
    return result;
}

}  // namespace

LevelMeter::LevelMeter()
    : histogram_(std::make_unique<LevelHistogram>()), blockPeaks_(std::make_unique<LevelHistogram>()) {}

PartLevels LevelMeter::measure(std::span<const std::uint8_t> part, std::uint32_t maxClips, KernelPath path) {
    LevelHistogram& blockPeaks = *blockPeaks_;
    LevelHistogram& histogram = *histogram_;
    if (maxClips == 0) return levelsFromPeak(peakLevel(part, path));
    // Every block holds a sample at its peak, so where more than maxClips
    // blocks peak at floorLevel or above, more than maxClips samples lie
    // there too: the scan stops at floorLevel or above and needs no count
    // below it. Where no level has that many blocks, every level counts.
    blockPeaks.fill(0);
    countBlockPeaks(part, blockPeaks, path);
    const std::uint32_t top = highestCounted(blockPeaks);
    if (top == 0) return {fullScale, 1};
    std::uint32_t floorLevel = top;
    std::uint64_t blocks = blockPeaks[top];
    while (blocks <= maxClips && floorLevel > 1) blocks += blockPeaks[--floorLevel];
    histogram.fill(0);
    countLevelsFrom(part, floorLevel, histogram, path);
    return scanLevelsFrom(histogram, maxClips, top);
}

PartLevels levelsFromPeak(std::uint32_t peak) {
    // The walk stops at the first level with a sample: the peak.
    if (peak == 0) return {fullScale, 1};
    return {peak, std::min(peak + 1, fullScale)};
}

float levelToDecibels(std::uint32_t level) {
    if (level == 0) return 0.0F;
    return static_cast<float>(20.0 * std::log10(static_cast<double>(level) * (1.0 / 32768.0)));
}

GainSet gainFromTenthsDb(std::int32_t gainTenthsDb) {
    GainSet gains;
    const double exponent = static_cast<double>(gainTenthsDb) / 200.0;
    const double power = std::pow(10.0, exponent);
    // Past the float range the gain is infinite rather than an undefined conversion.
    gains.floatGain = power > static_cast<double>(std::numeric_limits<float>::max())
                          ? std::numeric_limits<float>::infinity()
                          : static_cast<float>(power);
    // Derived from the gain after its rounding to a float, as the two modes
    // must agree; saturates where the product no longer fits 32 bits.
    const double scaled = static_cast<double>(gains.floatGain) * 4096.0;
    constexpr double highest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    gains.fixedGain = scaled >= highest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(scaled);
    return gains;
}

GainSet gainFromReference(std::uint32_t referenceLevel) {
    GainSet gains;
    // 32678 x 4096: Integer mode lifts the reference to 32678, not 32768.
    gains.fixedGain = 133849088U / referenceLevel;
    gains.floatGain = static_cast<float>(32768.0 / static_cast<double>(referenceLevel));
    return gains;
}

StopReason prepareGain(PassSettings& settings, const PartPlan& plan, std::FILE* input, std::span<std::uint8_t> buffer,
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault& readFault,
                       AnalysisFigures* figures) {
    if (settings.normalizeMode == NormalizeMode::None) return StopReason::None;
    if (settings.gainTenthsDb != 0) {
        gains = gainFromTenthsDb(static_cast<std::int32_t>(settings.gainTenthsDb));
        return StopReason::None;
    }
    const AnalysisResult analysis = analyzePeaks(settings, plan, input, buffer, keyboard, reporter,
                                                 settings.gatherReportFigures ? figures : nullptr);
    // A stopped analysis, or one whose part was not read whole (its levels
    // mean nothing), leaves no step but the copy.
    if (analysis.readFault || analysis.stop != StopReason::None) {
        readFault = analysis.readFault;
        settings.cutLevel = 0;
        settings.swapChannels = 0;
        settings.normalizeMode = NormalizeMode::None;
        return analysis.stop;
    }
    if (analysis.referenceLevel >= settings.signLimit) {
        settings.normalizeMode = NormalizeMode::None;
        return StopReason::None;
    }
    gains = gainFromReference(analysis.referenceLevel);
    return StopReason::None;
}

}  // namespace tambrelo
