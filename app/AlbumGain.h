#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "level/PassSettings.h"
#include "level/kernels/LoudnessHistogram.h"
#include "wav/SampleFormat.h"

namespace tambrelo {

// What one file's analysis gives an album: its reference level in 16-bit
// units (the analysis's referenceLevel, the largest part reference) and
// whether every sample was 0.
struct AlbumFileLevels {
    double reference16 = 0.0;
    bool silent = false;
};

// The peak side's settings, the same for every file of the album.
struct AlbumPeakSettings {
    NormalizeMode mode = NormalizeMode::Float;  // Float (-nr) or Integer (-nri)
    std::uint32_t signLimit = 30000;            // in 16-bit units
    std::int32_t peakTargetTenthsDb = 0;        // -npk; above 0 counts as 0
    std::optional<std::int32_t> maxGainTenthsDb;  // -nmg; below 0 counts as 0
    bool operator==(const AlbumPeakSettings&) const = default;
};

enum class AlbumGainReason { Normalized, LoudEnough, Silent };

// The album's one decision, whatever the files' formats.
struct AlbumPeakDecision {
    AlbumGainReason reason = AlbumGainReason::Normalized;
    double reference16 = 0.0;      // the album reference: the highest file reference
    bool cappedByMaxGain = false;  // the gain is what -ndb with the cap gives
    bool operator==(const AlbumPeakDecision&) const = default;
};

// What a batch hands each run of an album's second pass.
struct AlbumPeakChoice {
    AlbumPeakDecision decision;
    AlbumPeakSettings settings;
    bool operator==(const AlbumPeakChoice&) const = default;
};

// Decides the album from its files: the reference is the highest of their
// references; the album is silent only when every file is; at or above the
// sign limit (scaled by the peak target) it is loud enough and gets no
// gain, except that a reference above the target itself is brought down;
// a lift beyond -nmg is capped.
AlbumPeakDecision decideAlbumPeak(std::span<const AlbumFileLevels> files, const AlbumPeakSettings& settings);

// The gains a file of this format gets for the album, the single run's
// gainFromReference on the album reference in the format's own units
// (the factor is a power of two, so the conversion is exact), scaled by
// the peak target; a capped album gets what -ndb with the cap gives.
// Empty for an album that is loud enough.
std::optional<GainSet> albumPeakGains(const AlbumPeakDecision& decision, const SampleFormat& format,
                                      const AlbumPeakSettings& settings);

// The loudness side's merged figures: the programme's integrated loudness
// (empty when no block passed the gates: silence) and the highest true peak
// of any file.
struct AlbumLoudness {
    std::optional<double> integratedLufs;
    double truePeakDbtp = 0.0;
};

enum class LoudnessLimit { None, TruePeak, MaxGain };

// The album's loudness gain in dB, and what lowered it.
struct LoudnessGain {
    double gainDb = 0.0;
    LoudnessLimit limitedBy = LoudnessLimit::None;
    bool operator==(const LoudnessGain&) const = default;
};

// The gain that brings the album to targetTenthsLufs, lowered so that the
// true peak after it stays at or below ceilingTenthsDbtp, then capped by
// maxGainTenthsDb (below 0 counts as 0). Empty for silence: no gain.
std::optional<LoudnessGain> loudnessAlbumGainDb(const AlbumLoudness& album, std::int32_t targetTenthsLufs,
                                                std::int32_t ceilingTenthsDbtp,
                                                std::optional<std::int32_t> maxGainTenthsDb);

// What one file's loudness measurement gives an album: the meter's
// histograms as exported (non-empty bins) and the file's true peak.
struct AlbumFileLoudness {
    std::vector<HistogramBin> blockBins;
    std::vector<HistogramBin> shortTermBins;
    double truePeakDbtp = 0.0;
};

// The album's loudness as one programme: the files' histograms merged and
// gated once, so that a quiet file's blocks fall under the album's relative
// gate as they would in the files played one after another; the range from
// the merged short-term values; the highest true peak.
struct AlbumLoudnessFigures {
    AlbumLoudness album;
    std::optional<double> rangeLu;
    std::optional<double> relativeGateLufs;
};

// Empty when a file's bins do not import (out of range, repeated, out of
// order: a report that was altered); no files give silence.
std::optional<AlbumLoudnessFigures> albumLoudnessOf(std::span<const AlbumFileLoudness> files);

// The album's loudness gain and the gains every file gets for it.
struct AlbumLoudnessChoice {
    std::optional<LoudnessGain> gain;  // empty: silence, no gain
    GainSet gains;
    std::int32_t targetTenthsLufs = -230;
    std::int32_t ceilingTenthsDbtp = -10;
    bool operator==(const AlbumLoudnessChoice&) const = default;
};

// loudnessAlbumGainDb under the ceiling; then the cap of -nmg as a single
// run applies it to a gain it chose (maxGainCap: what -ndb with the cap
// gives), which then limits the album.
AlbumLoudnessChoice decideAlbumLoudness(const AlbumLoudness& album, std::int32_t targetTenthsLufs,
                                        std::int32_t ceilingTenthsDbtp,
                                        std::optional<std::int32_t> maxGainTenthsDb);

// A gain in dB as the tenths -ndb takes, rounded to the nearest (halves away from 0).
std::int32_t nearestTenthsDb(double gainDb);

}  // namespace tambrelo
