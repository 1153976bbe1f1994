/*
 * Turns per-file measurements into one gain for an album, from either peak references or loudness.
 * On the peak side, decideAlbumPeak settles the reference and the reason once, and albumPeakGains
 * turns that decision into gains for one sample format. On the loudness side, albumLoudnessOf
 * merges and gates the histograms, and decideAlbumLoudness picks the gain from the result. Nothing
 * is kept between calls, so both peak steps must be given the same settings.
 */
#include "app/AlbumGain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "level/AnalysisPass.h"
#include "level/kernels/LoudnessMeter.h"

namespace tambrelo {
namespace {

// The peak target as a factor of full scale, as a single run takes it.
double targetFactor(const AlbumPeakSettings& settings) { return peakTargetFactor(settings.peakTargetTenthsDb); }

// The cap must be set, since it is dereferenced unchecked; the callers test it first. Clamping at
// 0 lets a cap limit a lift without ever forcing a cut.
std::int32_t capTenths(std::optional<std::int32_t> maxGainTenthsDb) { return std::max(*maxGainTenthsDb, 0); }

}  // namespace

AlbumPeakDecision decideAlbumPeak(std::span<const AlbumFileLevels> files, const AlbumPeakSettings& settings) {
    AlbumPeakDecision decision;
    for (const AlbumFileLevels& file : files) decision.reference16 = std::max(decision.reference16, file.reference16);
    // True for an empty list as well, so an album of no files is treated like a silent one.
    const bool silent = std::all_of(files.begin(), files.end(), [](const AlbumFileLevels& f) { return f.silent; });
    // A silent album has the reference of one step, as a silent file has.
    if (decision.reference16 <= 0.0) decision.reference16 = 1.0;
    const double target = targetFactor(settings);
    const double targetLevel = static_cast<double>(fullScale16) * target;
    // Both edges scale with the target: a sign limit of 30000 and a factor of 0.5 put the lower
    // edge at 15000. This test precedes the use of the silent flag, so a sign limit low enough to
    // admit a reference of 1.0 gives LoudEnough even for silence.
    if (decision.reference16 <= targetLevel &&
        decision.reference16 >= static_cast<double>(settings.signLimit) * target) {
        decision.reason = AlbumGainReason::LoudEnough;
        return decision;
    }
    decision.reason = silent ? AlbumGainReason::Silent : AlbumGainReason::Normalized;
    if (settings.maxGainTenthsDb) {
        const double gainDb = 20.0 * std::log10(targetLevel / decision.reference16);
        // A reference above the target gives a negative gain, which cannot exceed a cap of 0 or
        // more, so bringing an album down never counts as capped.
        decision.cappedByMaxGain = gainDb > static_cast<double>(capTenths(settings.maxGainTenthsDb)) / 10.0;
    }
    return decision;
}

std::optional<GainSet> albumPeakGains(const AlbumPeakDecision& decision, const SampleFormat& format,
                                      const AlbumPeakSettings& settings) {
    if (decision.reason == AlbumGainReason::LoudEnough) return std::nullopt;
    // The single run's own arithmetic for the album reference: the target,
    // then the cap, compared in the chosen arithmetic's multiplier.
    const GainSet chosen = gainFromReference(decision.reference16 / format.toLevel16Factor(), format,
                                             targetFactor(settings));
    // The decision's cappedByMaxGain is not read here; maxGainCap judges the cap again from the
    // gains.
    if (const std::optional<GainSet> capped = maxGainCap(chosen, settings.mode, settings.maxGainTenthsDb)) {
        return *capped;
    }
    return chosen;
}

std::optional<LoudnessGain> loudnessAlbumGainDb(const AlbumLoudness& album, std::int32_t targetTenthsLufs,
                                                std::int32_t ceilingTenthsDbtp,
                                                std::optional<std::int32_t> maxGainTenthsDb) {
    if (!album.integratedLufs) return std::nullopt;
    LoudnessGain gain{static_cast<double>(targetTenthsLufs) / 10.0 - *album.integratedLufs, LoudnessLimit::None};
    const double ceiling = static_cast<double>(ceilingTenthsDbtp) / 10.0;
    // Album at -30 LUFS with a -5 dBTP peak, target -230, ceiling -10: the wanted 7 dB would put
    // the peak at +2, so the gain drops to 4 dB. A cap of 30 then lowers it to 3 dB and MaxGain
    // replaces TruePeak as the limit. A peak of minus infinity never meets the ceiling.
    if (album.truePeakDbtp + gain.gainDb > ceiling) gain = {ceiling - album.truePeakDbtp, LoudnessLimit::TruePeak};
    if (maxGainTenthsDb) {
        const double cap = static_cast<double>(capTenths(maxGainTenthsDb)) / 10.0;
        if (gain.gainDb > cap) gain = {cap, LoudnessLimit::MaxGain};
    }
    return gain;
}

std::optional<AlbumLoudnessFigures> albumLoudnessOf(std::span<const AlbumFileLoudness> files) {
    LoudnessHistogram blocks;
    LoudnessHistogram shortTerm;
    AlbumLoudnessFigures out;
    // The field's default of 0.0 would win over every negative file peak in the max below.
    out.album.truePeakDbtp = -std::numeric_limits<double>::infinity();
    for (const AlbumFileLoudness& file : files) {
        const std::optional<LoudnessHistogram> fileBlocks = LoudnessHistogram::importBins(file.blockBins);
        const std::optional<LoudnessHistogram> fileShortTerm = LoudnessHistogram::importBins(file.shortTermBins);
        if (!fileBlocks || !fileShortTerm) return std::nullopt;
        blocks.merge(*fileBlocks);
        shortTerm.merge(*fileShortTerm);
        out.album.truePeakDbtp = std::max(out.album.truePeakDbtp, file.truePeakDbtp);
    }
    LoudnessFigures figures;
    gateFigures(blocks, shortTerm, figures);
    out.album.integratedLufs = figures.integratedLufs;
    out.rangeLu = figures.rangeLu;
    out.relativeGateLufs = figures.relativeGateLufs;
    return out;
}

AlbumLoudnessChoice decideAlbumLoudness(const AlbumLoudness& album, std::int32_t targetTenthsLufs,
                                        std::int32_t ceilingTenthsDbtp,
                                        std::optional<std::int32_t> maxGainTenthsDb) {
    AlbumLoudnessChoice choice;
    choice.targetTenthsLufs = targetTenthsLufs;
    choice.ceilingTenthsDbtp = ceilingTenthsDbtp;
    // The cap is withheld here because maxGainCap applies it below, on the multipliers instead of
    // the dB figure.
    choice.gain = loudnessAlbumGainDb(album, targetTenthsLufs, ceilingTenthsDbtp, std::nullopt);
    if (!choice.gain) return choice;
    choice.gains = gainFromDb(choice.gain->gainDb);
    if (const std::optional<GainSet> capped = maxGainCap(choice.gains, NormalizeMode::Float, maxGainTenthsDb)) {
        choice.gains = *capped;
        // The dB figure is taken back from the capped gains, so that gain and gains describe the
        // same change.
        choice.gain = LoudnessGain{appliedGainDb(*capped, NormalizeMode::Float), LoudnessLimit::MaxGain};
    }
    return choice;
}

// 3.14 dB gives 31, and -0.04 dB gives 0, which runAlbumFrom reports as nothing to do.
std::int32_t nearestTenthsDb(double gainDb) { return static_cast<std::int32_t>(std::lround(gainDb * 10.0)); }

}  // namespace tambrelo
