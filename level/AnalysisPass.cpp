#include "level/AnalysisPass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "level/PictureGather.h"
#include "level/Steps.h"
#include "level/kernels/PictureKernels.h"
#include "level/kernels/SampleKernels.h"

#include "platform/Messages.h"
#include "platform/SliceRing.h"

namespace tambrelo {
namespace {

int asInt(std::uint64_t value) { return static_cast<int>(value); }

struct AnalysisResult {
    double referenceLevel = 0.0;  // in 16-bit units: an integer for 16-bit PCM
    double nativeReference = 0.0;  // the same in the format's own units, where it is always finite
    StopReason stop = StopReason::None;
    IoFault readFault;
};

// One part's levels in 16-bit units, and in the format's own.
struct MeasuredPart {
    double peak = 0.0;
    double reference = 0.0;
    double nativePeak = 0.0;
    double nativeReference = 0.0;
};

MeasuredPart measuredPart(const FormatLevels& levels, const SampleFormat& format) {
    return {levels.peak16, level16Of(levels.reference, format), levels.peak, levels.reference};
}

// Decibels of a ratio of levels; 0 gives 0.0.
float ratioToDecibels(double ratio) {
    if (ratio == 0.0) return 0.0F;
    return static_cast<float>(20.0 * std::log10(ratio));
}

// The status line's two figures: the reference relative to full scale, and
// the level that the peak reaches once the gain lifts the reference to full
// scale. 16-bit PCM keeps its integer division, which truncates; other
// formats take the exact ratio of their own levels, finite where the same
// in 16-bit units would not be (a float peak of 1e308).
struct StatusFigures {
    float peekDb = 0.0F;
    float maxclipDb = 0.0F;
};

StatusFigures statusFiguresOf(double nativePeak, double nativeReference, const SampleFormat& format) {
    if (format.isPcm16()) {
        // The product fits 32 bits: both levels are at most 32768.
        const auto peak = static_cast<std::uint32_t>(nativePeak);
        const auto reference = static_cast<std::uint32_t>(nativeReference);
        return {levelToDecibels(nativeReference), levelToDecibels(static_cast<double>((peak * fullScale16) / reference))};
    }
    // The peak's figure as a difference of logarithms: the quotient of a
    // float peak near 1e300 and a tiny reference would pass the double range.
    const float maxclipDb = nativePeak == 0.0 || nativeReference == 0.0
                                ? ratioToDecibels(nativePeak / nativeReference)
                                : static_cast<float>(20.0 * (std::log10(nativePeak) - std::log10(nativeReference)));
    return {ratioToDecibels(nativeReference / format.fullScale()), maxclipDb};
}

// Whether the analysis may stop at the sign limit: only where no later part
// can pass the level the gain brings the reference to, for a reference above
// it is brought down, whatever the sign limit.
bool stopsAtSignLimit(const PassSettings& settings) {
    if (!isGainStep(settings.normalizeMode)) return true;
    return !settings.format.isFloat() && settings.peakTargetTenthsDb >= 0;
}

// The analysis on the slice ring: each part read whole, then measured, its
// figures gathered for the report when asked for, its progress line printed.
class LevelWork final : public PartWork {
public:
    LevelWork(const PassSettings& settings, const PartPlan& plan, Keyboard& keyboard, const Reporter& reporter,
              AnalysisFigures* figures, PictureInputGather* picture, LoudnessMeter* loudness,
              const std::uint8_t* ringBuffer)
        : settings_(settings), plan_(plan), keyboard_(keyboard), reporter_(reporter), figures_(figures),
          picture_(picture), loudness_(loudness), ringBuffer_(ringBuffer),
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
        // The loudness meter measures the part where it lies while the
        // levels are found here and the next part is read.
        lastPart_ = part.data();
        if (loudness_ != nullptr) loudness_->lend(part.data(), part.size());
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
        if (levels.nativeReference > result.nativeReference) {
            result.referenceLevel = levels.reference;
            result.nativeReference = levels.nativeReference;
        }
        if (levels.nativePeak > nativePeak_) {
            peakLevel_ = levels.peak;
            nativePeak_ = levels.nativePeak;
        }
        if (picture_ != nullptr) picture_->noteReference(result.referenceLevel);
        const StatusFigures status = statusFiguresOf(nativePeak_, result.nativeReference, settings_.format);
        const float peekDb = status.peekDb;
        const float maxclipDb = status.maxclipDb;
        const std::uint64_t positionKbytes = partEndPosition(plan_, partIndex, settings_.bufferSize) >> 10;
        reporter_.print(msg::analysisPart, asInt(partIndex + 1), asInt(plan_.partCount), asInt(positionKbytes),
                        asInt(totalKbytes_), static_cast<double>(peekDb), static_cast<double>(maxclipDb));
        const bool signLimitReached =
            stopsAtSignLimit(settings_) && result.referenceLevel >= static_cast<double>(settings_.signLimit);
        if (figures_ != nullptr) {
            figures_->partsAnalyzed = partIndex + 1;
            figures_->bytesRead += part.size();
            figures_->referenceLevel = result.referenceLevel;
            figures_->peakLevel = peakLevel_;
            figures_->statusPeekDb = peekDb;
            figures_->statusMaxclipDb = maxclipDb;
            figures_->signLimitReached = signLimitReached;
        }
        // The loudness needs every part, whatever the peak says.
        return {0, 0, !signLimitReached || loudness_ != nullptr};
    }

    // The meter may still be measuring the part just finished in the ring's
    // buffer: the next goes to the meter's spare place, and the one after
    // back to the buffer.
    std::span<std::uint8_t> placeFor(std::uint32_t) override {
        if (loudness_ == nullptr || lastPart_ != ringBuffer_) return {};
        return loudness_->spare(settings_.bufferSize);
    }

    AnalysisResult result;

private:
    const PassSettings& settings_;
    const PartPlan& plan_;
    Keyboard& keyboard_;
    const Reporter& reporter_;
    AnalysisFigures* figures_;
    PictureInputGather* picture_;
    LoudnessMeter* loudness_;
    const std::uint8_t* ringBuffer_;
    const std::uint8_t* lastPart_ = nullptr;
    std::uint64_t totalKbytes_;
    SampleLevelMeter meter_;
    std::optional<FigureMeter> figureMeter_;
    double peakLevel_ = 0.0;   // in 16-bit units
    double nativePeak_ = 0.0;  // the same in the format's own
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
                            AnalysisFigures* figures, PictureInputGather* picture, LoudnessMeter* loudness) {
    reporter.print(msg::analysisStart);
    LevelWork work(settings, plan, keyboard, reporter, figures, picture, loudness, buffer.data());
    // The ring reads the descriptor at given offsets, from the stream's position on.
    const std::int64_t start = ftello(input);
    if (start < 0) {
        work.result.readFault = {IoStep::Seek, errno};
        return work.result;
    }
    const RingLayout layout{plan.partCount, settings.bufferSize, plan.lastPartLength, settings.format.blockAlign()};
    const RingResult ring = runSliceRing({fileno(input), start, -1}, buffer, layout, work, analysisThreads);
    // The buffer is the next pass's: the meter must be done with it.
    if (loudness != nullptr) loudness->takeBack();
    work.result.readFault = ring.readFault;
    // The stream stands behind the last part measured, as after plain reads.
    if (ring.partsFinished != 0 && !ring.readFault) {
        const std::uint64_t consumed = partEndPosition(plan, ring.partsFinished - 1, settings.bufferSize);
        fseeko(input, static_cast<off_t>(start) + static_cast<off_t>(consumed), SEEK_SET);
    }
    return work.result;
}

// A non-negative value as an unsigned T, the most T holds from there on.
template <typename T>
T saturatingCast(double value) {
    constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
    return value >= highest ? std::numeric_limits<T>::max() : static_cast<T>(value);
}

// The gains of a multiplier: the float gain, infinite past the float
// range, and the fixed gain derived from it after its rounding to a float,
// as the two modes must agree, saturating where it no longer fits 32 bits.
GainSet gainFromPower(double power) {
    GainSet gains;
    gains.floatGain = power > static_cast<double>(std::numeric_limits<float>::max())
                          ? std::numeric_limits<float>::infinity()
                          : static_cast<float>(power);
    gains.fixedGain = saturatingCast<std::uint32_t>(static_cast<double>(gains.floatGain) * 4096.0);
    return gains;
}

}  // namespace

float levelToDecibels(double level) {
    if (level == 0.0) return 0.0F;
    return static_cast<float>(20.0 * std::log10(level * (1.0 / 32768.0)));
}

GainSet gainFromDb(double gainDb) { return gainFromPower(std::pow(10.0, gainDb / 20.0)); }

GainSet gainFromTenthsDb(std::int32_t gainTenthsDb) {
    const double exponent = static_cast<double>(gainTenthsDb) / 200.0;
    return gainFromPower(std::pow(10.0, exponent));
}

GainSet gainFromReference(std::uint32_t referenceLevel) {
    GainSet gains;
    // 32678 x 4096: Integer mode lifts the reference to 32678, not 32768.
    gains.fixedGain = 133849088U / referenceLevel;
    gains.floatGain = static_cast<float>(32768.0 / static_cast<double>(referenceLevel));
    return gains;
}

namespace {

GainSet plainGainFromReference(double reference, const SampleFormat& format, double targetFactor) {
    if (targetFactor != 1.0) {
        // A target below full scale: both targets shrink by its factor,
        // the integer one 32678/32768 of the float one with 12 fraction bits.
        GainSet gains;
        const double floatTarget = format.fullScale() * targetFactor;
        gains.floatGain = static_cast<float>(floatTarget / reference);
        gains.fixedGain = saturatingCast<std::uint64_t>(floatTarget * (133849088.0 / 32768.0) / reference);
        return gains;
    }
    if (format.isPcm16()) return gainFromReference(static_cast<std::uint32_t>(reference));
    GainSet gains;
    gains.floatGain = static_cast<float>(format.fullScale() / reference);
    // 32678/32768 of full scale with 12 fraction bits: 32678 x 4096 x
    // 2^(bits-16) / reference, exact in integers for integer PCM.
    if (format.isFloat()) {
        gains.fixedGain = saturatingCast<std::uint64_t>(133849088.0 / (reference * 32768.0));
    } else if (format.bits >= 16) {
        gains.fixedGain = (std::uint64_t{133849088} << (format.bits - 16U)) / static_cast<std::uint64_t>(reference);
    } else {
        // The reference holds a fraction of a step here (referenceStep), a
        // whole number of 16-bit units: the division in those is exact.
        const auto reference16 = static_cast<std::uint64_t>(reference * format.toLevel16Factor());
        gains.fixedGain = std::uint64_t{133849088} / reference16;
    }
    return gains;
}

// Float data: the gain in double where a float cannot hold it.
void keepWideGain(GainSet& gains, double quotient, const SampleFormat& format) {
    if (format.isFloat() && quotient < static_cast<double>(std::numeric_limits<float>::min())) {
        gains.wideFloatGain = quotient;
    }
}

}  // namespace

GainSet gainFromReference(double reference, const SampleFormat& format, double targetFactor) {
    GainSet gains = plainGainFromReference(reference, format, targetFactor);
    keepWideGain(gains, format.fullScale() * targetFactor / reference, format);
    return gains;
}

double peakTargetFactor(std::int32_t peakTargetTenthsDb) {
    if (peakTargetTenthsDb >= 0) return 1.0;
    return std::pow(10.0, static_cast<double>(peakTargetTenthsDb) / 200.0);
}

std::optional<GainSet> maxGainCap(const GainSet& chosen, NormalizeMode mode,
                                  std::optional<std::int32_t> maxGainTenthsDb) {
    if (!maxGainTenthsDb) return std::nullopt;
    const GainSet cap = gainFromTenthsDb(std::max(*maxGainTenthsDb, 0));
    const bool liftsMore =
        mode == NormalizeMode::Integer ? chosen.fixedGain > cap.fixedGain : chosen.floatGain > cap.floatGain;
    if (!liftsMore) return std::nullopt;
    return cap;
}

double appliedGainFactor(const GainSet& gains, NormalizeMode mode) {
    if (gains.wideFloatGain != 0.0) {
        return mode == NormalizeMode::Integer ? gains.wideFloatGain * (32678.0 / 32768.0) : gains.wideFloatGain;
    }
    return mode == NormalizeMode::Integer ? static_cast<double>(gains.fixedGain) / 4096.0
                                          : static_cast<double>(gains.floatGain);
}

double appliedGainDb(const GainSet& gains, NormalizeMode mode) {
    const double factor = appliedGainFactor(gains, mode);
    if (factor <= 0.0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(factor);
}

namespace {

template <typename... Args>
std::string textOf(const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The gain from the analysis's reference: brought to the peak target (full
// scale without one), a reference above it brought down, capped by -nmg;
// and what the status line and the report say of it.
void chooseAnalysisGain(PassSettings& settings, const AnalysisResult& analysis, GainSet& gains) {
    GainNote& note = settings.gainNote;
    const bool applies = isGainStep(settings.normalizeMode);
    // Without -nr or -nri the target does nothing, as -ncl alone does.
    note.peakTargetFactor = applies ? peakTargetFactor(settings.peakTargetTenthsDb) : 1.0;
    const double target16 = static_cast<double>(fullScale16) * note.peakTargetFactor;
    const double signLimit = static_cast<double>(settings.signLimit) * note.peakTargetFactor;
    // For a gain the sign limit counts only up to the target: what passes
    // it (float data beyond full scale, any audio beyond a lower target) is
    // brought down. An analysis alone keeps the plain rule, so that -sw,
    // -ctl or -df beside it write such a file without gain.
    const double reference16 = analysis.referenceLevel;
    note.loudEnough = applies ? (reference16 <= target16 && reference16 >= signLimit) : reference16 >= signLimit;
    if (note.loudEnough) {
        settings.normalizeMode = NormalizeMode::None;
        return;
    }
    // Audio shorter than one frame of a wide format has no part to
    // measure: it counts as silent, whose reference is one step.
    const double reference = analysis.nativeReference > 0.0 ? analysis.nativeReference : referenceStep(settings.format);
    gains = gainFromReference(reference, settings.format, note.peakTargetFactor);
    if (!applies) return;
    const double chosenDb = appliedGainDb(gains, settings.normalizeMode);
    if (const std::optional<GainSet> cap = maxGainCap(gains, settings.normalizeMode, settings.maxGainTenthsDb)) {
        note.uncapped = gains;
        gains = *cap;
        note.cappedByMaxGain = true;
        note.gainDb = appliedGainDb(gains, settings.normalizeMode);
        note.source = textOf(msg::gainSourceMaxGain, chosenDb);
    } else if (note.peakTargetFactor != 1.0) {
        note.gainDb = chosenDb;
        note.source = textOf(msg::gainSourcePeakTarget, static_cast<double>(settings.peakTargetTenthsDb) / 10.0);
    } else if (reference16 > target16) {
        note.gainDb = chosenDb;
        note.source = msg::gainSourceDownToFullScale;
    }
}

}  // namespace

StopReason prepareGain(PassSettings& settings, const PartPlan& plan, std::FILE* input, std::span<std::uint8_t> buffer,
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault& readFault,
                       AnalysisFigures* figures, PictureInputGather* picture, LoudnessMeter* meter,
                       LoudnessOutcome* loudness) {
    settings.gainNote = {};
    if (settings.normalizeMode == NormalizeMode::None) return StopReason::None;
    if (settings.gainTenthsDb != 0) {
        gains = gainFromTenthsDb(static_cast<std::int32_t>(settings.gainTenthsDb));
        // A fixed gain wins over -nlu; it is applied as -ndb alone applies it.
        if (settings.normalizeMode == NormalizeMode::Loudness) settings.normalizeMode = NormalizeMode::Float;
        return StopReason::None;
    }
    if (settings.presetGains) {
        gains = *settings.presetGains;
        if (settings.normalizeMode == NormalizeMode::Loudness) settings.normalizeMode = NormalizeMode::Float;
        return StopReason::None;
    }
    const AnalysisResult analysis = analyzePeaks(settings, plan, input, buffer, keyboard, reporter,
                                                 settings.gatherReportFigures ? figures : nullptr, picture, meter);
    // A stopped analysis, or one whose part was not read whole (its levels
    // mean nothing), leaves no step but the copy.
    if (analysis.readFault || analysis.stop != StopReason::None) {
        readFault = analysis.readFault;
        settings.cutLevel = 0;
        settings.swapChannels = 0;
        settings.normalizeMode = NormalizeMode::None;
        return analysis.stop;
    }
    if (meter != nullptr && loudness != nullptr) {
        loudness->figures = meter->figures();
        // The run chooses the loudness gain from the figures.
        if (settings.normalizeMode == NormalizeMode::Loudness) return StopReason::None;
    }
    chooseAnalysisGain(settings, analysis, gains);
    return StopReason::None;
}

}  // namespace tambrelo
