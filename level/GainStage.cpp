#include "level/GainStage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/Messages.h"
#include "platform/SliceRing.h"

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

// The page cache gives a slice in about five times as long as its peak
// takes to find, so handing slices between threads costs more than it hides
// (measured: -na 1.7 times the read floor on two threads, 2.3 on three,
// against 1.26 on one): the analysis reads and measures on one.
constexpr unsigned analysisThreads = 1;

struct AnalysisResult {
    std::uint32_t referenceLevel = 0;
    StopReason stop = StopReason::None;
    IoFault readFault;
};

// The analysis over the ring of slices: each slice's peak (or block peaks)
// as it arrives, the part's levels once it is whole, then the progress line.
class LevelWork final : public PartWork {
public:
    LevelWork(const PassSettings& settings, const PartPlan& plan, Keyboard& keyboard, const Reporter& reporter)
        : settings_(settings), plan_(plan), keyboard_(keyboard), reporter_(reporter),
          totalKbytes_(static_cast<std::uint64_t>(plan.dataLength) >> 10), meter_(settings.maxClips) {}

    bool beginPart(std::uint32_t) override {
        result.stop = pollStop(keyboard_);
        if (result.stop == StopReason::None) return true;
        reporter_.print(msg::analysisStopped);
        return false;
    }

    void workSlice(std::uint32_t partIndex, std::size_t, std::span<std::uint8_t> slice) override {
        meter_.addRun(partIndex, slice);
    }

    // Only a count with clips allowed looks at the part again once it is whole.
    bool needsWholePart(std::uint32_t) override { return settings_.maxClips != 0; }

    PartEnd finishPart(std::uint32_t partIndex, std::span<std::uint8_t> part) override {
        const PartLevels levels = meter_.finish(partIndex, part);
        if (levels.partReference > result.referenceLevel) result.referenceLevel = levels.partReference;
        if (levels.partPeak > peakLevel_) peakLevel_ = levels.partPeak;
        // The product fits 32 bits: both levels are at most 32768.
        const std::uint32_t clipLevel = (peakLevel_ * fullScale) / result.referenceLevel;
        const std::uint64_t positionKbytes = partEndPosition(plan_, partIndex, settings_.bufferSize) >> 10;
        reporter_.print(msg::analysisPart, asInt(partIndex + 1), asInt(plan_.partCount), asInt(positionKbytes),
                        asInt(totalKbytes_), static_cast<double>(levelToDecibels(result.referenceLevel)),
                        static_cast<double>(levelToDecibels(clipLevel)));
        return {0, 0, result.referenceLevel < settings_.signLimit};
    }

    AnalysisResult result;

private:
    const PassSettings& settings_;
    const PartPlan& plan_;
    Keyboard& keyboard_;
    const Reporter& reporter_;
    std::uint64_t totalKbytes_;
    LevelMeter meter_;
    std::uint32_t peakLevel_ = 0;
};

AnalysisResult analyzePeaks(const PassSettings& settings, const PartPlan& plan, std::FILE* input,
                            std::span<std::uint8_t> buffer, Keyboard& keyboard, const Reporter& reporter) {
    reporter.print(msg::analysisStart);
    LevelWork work(settings, plan, keyboard, reporter);
    // The ring reads the descriptor at given offsets, from the stream's position on.
    const std::int64_t start = ftello(input);
    if (start < 0) {
        work.result.readFault = {IoStep::Seek, errno};
        return work.result;
    }
    const RingLayout layout{plan.partCount, settings.bufferSize, plan.lastPartLength, 2};
    const RingResult ring = runSliceRing({fileno(input), start, -1}, buffer, layout, work, analysisThreads);
    work.result.readFault = ring.readFault;
    // The stream stands behind the last part measured, as after plain reads.
    if (ring.partsFinished != 0 && !ring.readFault) {
        const std::uint64_t consumed = partEndPosition(plan, ring.partsFinished - 1, settings.bufferSize);
        fseeko(input, static_cast<off_t>(start) + static_cast<off_t>(consumed), SEEK_SET);
    }
    return work.result;
}

}  // namespace

LevelMeter::LevelMeter(std::uint32_t maxClips, KernelPath path)
    : maxClips_(maxClips), path_(path), histogram_(std::make_unique<LevelHistogram>()),
      blockPeaks_(std::make_unique<LevelHistogram>()) {
    blockPeaks_->fill(0);
}

void LevelMeter::addRun(std::uint32_t part, std::span<const std::uint8_t> samples) {
    if (maxClips_ == 0) {
        std::uint32_t& peak = peaks_[part & 1];
        peak = std::max(peak, peakLevel(samples, path_));
    } else {
        countBlockPeaks(samples, *blockPeaks_, path_);
    }
}

PartLevels LevelMeter::finish(std::uint32_t partIndex, std::span<const std::uint8_t> part) {
    LevelHistogram& blockPeaks = *blockPeaks_;
    LevelHistogram& histogram = *histogram_;
    if (maxClips_ == 0) {
        // The scan stops at the first level with a sample: the peak.
        const std::uint32_t peak = std::exchange(peaks_[partIndex & 1], 0);
        if (peak == 0) return {fullScale, 1};
        return {peak, std::min(peak + 1, fullScale)};
    }
    // Every block holds a sample at its peak, so where more than maxClips
    // blocks peak at floorLevel or above, more than maxClips samples lie
    // there too: the scan stops at floorLevel or above and needs no count
    // below it. Where no level has that many blocks, every level counts.
    const std::uint32_t top = highestCounted(blockPeaks);
    std::uint32_t floorLevel = top;
    std::uint64_t blocks = top == 0 ? 0 : blockPeaks[top];
    while (top != 0 && blocks <= maxClips_ && floorLevel > 1) blocks += blockPeaks[--floorLevel];
    blockPeaks.fill(0);
    if (top == 0) return {fullScale, 1};
    histogram.fill(0);
    countLevelsFrom(part, floorLevel, histogram, path_);
    return scanLevelsFrom(histogram, maxClips_, top);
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
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault& readFault) {
    if (settings.normalizeMode == NormalizeMode::None) return StopReason::None;
    if (settings.gainTenthsDb != 0) {
        gains = gainFromTenthsDb(static_cast<std::int32_t>(settings.gainTenthsDb));
        return StopReason::None;
    }
    const AnalysisResult analysis = analyzePeaks(settings, plan, input, buffer, keyboard, reporter);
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
