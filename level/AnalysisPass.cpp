#include "level/AnalysisPass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include "level/PictureGather.h"
#include "level/kernels/PictureKernels.h"
#include "level/kernels/SampleKernels.h"

#include "platform/Messages.h"
#include "platform/SliceRing.h"

namespace tambrelo {
namespace {

int asInt(std::uint64_t value) { return static_cast<int>(value); }

struct AnalysisResult {
    double referenceLevel = 0.0;  // in 16-bit units: an integer for 16-bit PCM
    double nativeReference = 0.0;  // the same in the format's own units
    StopReason stop = StopReason::None;
    IoFault readFault;
};

// One part's levels in 16-bit units, and the reference in the format's own.
struct MeasuredPart {
    double peak = 0.0;
    double reference = 0.0;
    double nativeReference = 0.0;
};

MeasuredPart measuredPart(const FormatLevels& levels, const SampleFormat& format) {
    return {levels.peak16, levels.reference * format.toLevel16Factor(), levels.reference};
}

// The level that the peak reaches once the gain lifts the reference to
// full scale. 16-bit PCM keeps its integer division, which truncates;
// other formats take the exact ratio.
double clipLevelOf(double peak, double reference, const SampleFormat& format) {
    if (format.isPcm16()) {
        // The product fits 32 bits: both levels are at most 32768.
        return static_cast<double>((static_cast<std::uint32_t>(peak) * fullScale16) / static_cast<std::uint32_t>(reference));
    }
    return peak * fullScale16 / reference;
}

// The analysis on the slice ring: each part read whole, then measured, its
// figures gathered for the report when asked for, its progress line printed.
class LevelWork final : public PartWork {
public:
    LevelWork(const PassSettings& settings, const PartPlan& plan, Keyboard& keyboard, const Reporter& reporter,
              AnalysisFigures* figures, PictureInputGather* picture)
        : settings_(settings), plan_(plan), keyboard_(keyboard), reporter_(reporter), figures_(figures),
          picture_(picture),
          totalKbytes_(static_cast<std::uint64_t>(plan.dataLength) >> 10) {
        if (figures != nullptr) figureMeter_.emplace(settings.format);
    }

    bool beginPart(std::uint32_t) override {
        result.stop = pollStop(keyboard_);
        if (result.stop == StopReason::None) return true;
        reporter_.print(msg::analysisStopped);
        return false;
    }

    // The meters look at a part whole.
    void workSlice(std::uint32_t, std::size_t, std::span<std::uint8_t>) override {}
    std::optional<PartEnd> regionAhead(std::uint32_t) override { return std::nullopt; }

    PartEnd finishPart(std::uint32_t partIndex, std::span<std::uint8_t> bytes) override {
        const std::span<const std::uint8_t> part = bytes;
        std::optional<FormatLevels> gathered;
        const std::uint64_t firstFrame =
            std::uint64_t{partIndex} * (settings_.bufferSize / settings_.format.blockAlign());
        std::uint64_t pictureKey = 0;
        if (picture_ != nullptr) pictureKey = picture_->addPart(part, firstFrame);
        if (figures_ != nullptr) {
            // The same look gives the part's levels where it can, which the
            // analysis then need not look for again.
            figureMeter_->gather(part, firstFrame, figures_->peaks, figures_->budgetReferences);
            gathered = figureMeter_->lastPartLevels(settings_.maxClips);
        } else if (picture_ != nullptr && settings_.maxClips == 0) {
            // So does the picture's, with no clip allowed.
            gathered = levelsOfHighestKey(settings_.format, pictureKey);
        }
        const MeasuredPart levels =
            measuredPart(gathered ? *gathered : meter_.measure(part, settings_.format, settings_.maxClips),
                         settings_.format);
        if (levels.reference > result.referenceLevel) {
            result.referenceLevel = levels.reference;
            result.nativeReference = levels.nativeReference;
        }
        if (levels.peak > peakLevel_) peakLevel_ = levels.peak;
        if (picture_ != nullptr) picture_->noteReference(result.referenceLevel);
        const double clipLevel = clipLevelOf(peakLevel_, result.referenceLevel, settings_.format);
        const float peekDb = levelToDecibels(result.referenceLevel);
        const float maxclipDb = levelToDecibels(clipLevel);
        const std::uint64_t positionKbytes = partEndPosition(plan_, partIndex, settings_.bufferSize) >> 10;
        reporter_.print(msg::analysisPart, asInt(partIndex + 1), asInt(plan_.partCount), asInt(positionKbytes),
                        asInt(totalKbytes_), static_cast<double>(peekDb), static_cast<double>(maxclipDb));
        const bool signLimitReached = result.referenceLevel >= static_cast<double>(settings_.signLimit);
        if (figures_ != nullptr) {
            figures_->partsAnalyzed = partIndex + 1;
            figures_->bytesRead += part.size();
            figures_->referenceLevel = result.referenceLevel;
            figures_->peakLevel = peakLevel_;
            figures_->statusPeekDb = peekDb;
            figures_->statusMaxclipDb = maxclipDb;
            figures_->signLimitReached = signLimitReached;
        }
        return {0, 0, !signLimitReached};
    }

    AnalysisResult result;

private:
    const PassSettings& settings_;
    const PartPlan& plan_;
    Keyboard& keyboard_;
    const Reporter& reporter_;
    AnalysisFigures* figures_;
    PictureInputGather* picture_;
    std::uint64_t totalKbytes_;
    SampleLevelMeter meter_;
    std::optional<FigureMeter> figureMeter_;
    double peakLevel_ = 0.0;
};

// The page cache gives a 16-bit part about five times as fast as its peak
// takes to find, so handing slices to another core, whose cache must then
// fetch them, costs more than it hides (measured: -na 1.7 times the read
// floor on two threads, 2.3 on three, against 1.26 on one; 24-bit stereo
// measured slice by slice 2.1 and 2.4 against 1.7): the analysis reads and
// measures on one.
constexpr unsigned analysisThreads = 1;

AnalysisResult analyzePeaks(const PassSettings& settings, const PartPlan& plan, std::FILE* input,
                            std::span<std::uint8_t> buffer, Keyboard& keyboard, const Reporter& reporter,
                            AnalysisFigures* figures, PictureInputGather* picture) {
    reporter.print(msg::analysisStart);
    LevelWork work(settings, plan, keyboard, reporter, figures, picture);
    // The ring reads the descriptor at given offsets, from the stream's position on.
    const std::int64_t start = ftello(input);
    if (start < 0) {
        work.result.readFault = {IoStep::Seek, errno};
        return work.result;
    }
    const RingLayout layout{plan.partCount, settings.bufferSize, plan.lastPartLength, settings.format.blockAlign()};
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

float levelToDecibels(double level) {
    if (level == 0.0) return 0.0F;
    return static_cast<float>(20.0 * std::log10(level * (1.0 / 32768.0)));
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

GainSet gainFromReference(double reference, const SampleFormat& format) {
    if (format.isPcm16()) return gainFromReference(static_cast<std::uint32_t>(reference));
    GainSet gains;
    gains.floatGain = static_cast<float>(format.fullScale() / reference);
    // 32678/32768 of full scale with 12 fraction bits: 32678 x 4096 x
    // 2^(bits-16) / reference, exact in integers for integer PCM.
    if (format.isFloat()) {
        const double scaled = 133849088.0 / (reference * 32768.0);
        constexpr double highest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
        gains.fixedGain = scaled >= highest ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(scaled);
    } else {
        const auto level = static_cast<std::uint64_t>(reference);
        gains.fixedGain = format.bits >= 16 ? (std::uint64_t{133849088} << (format.bits - 16U)) / level
                                            : (std::uint64_t{133849088} >> (16U - format.bits)) / level;
    }
    return gains;
}

StopReason prepareGain(PassSettings& settings, const PartPlan& plan, std::FILE* input, std::span<std::uint8_t> buffer,
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault& readFault,
                       AnalysisFigures* figures, PictureInputGather* picture) {
    if (settings.normalizeMode == NormalizeMode::None) return StopReason::None;
    if (settings.gainTenthsDb != 0) {
        gains = gainFromTenthsDb(static_cast<std::int32_t>(settings.gainTenthsDb));
        return StopReason::None;
    }
    const AnalysisResult analysis = analyzePeaks(settings, plan, input, buffer, keyboard, reporter,
                                                 settings.gatherReportFigures ? figures : nullptr, picture);
    // A stopped analysis, or one whose part was not read whole (its levels
    // mean nothing), leaves no step but the copy.
    if (analysis.readFault || analysis.stop != StopReason::None) {
        readFault = analysis.readFault;
        settings.cutLevel = 0;
        settings.swapChannels = 0;
        settings.normalizeMode = NormalizeMode::None;
        return analysis.stop;
    }
    if (analysis.referenceLevel >= static_cast<double>(settings.signLimit)) {
        settings.normalizeMode = NormalizeMode::None;
        return StopReason::None;
    }
    // Audio shorter than one frame of a wide format has no part to
    // measure: it counts as silent, whose reference is one step.
    const double oneStep = settings.format.isFloat() ? 1.0 / 32768.0 : 1.0;
    gains = gainFromReference(analysis.nativeReference > 0.0 ? analysis.nativeReference : oneStep, settings.format);
    return StopReason::None;
}

}  // namespace tambrelo
