#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wav/SampleFormat.h"

// The plain values that the run sequence hands to the passes: what the
// passes read and what the gain stage fills in. No behaviour beyond the
// part arithmetic, so every layer can include it.

namespace tambrelo {

// How the gain is found and applied; the values are the tool's own.
// Loudness is a request: the gain stage finds the gain by the loudness and
// turns it into Float (or None for silence) before any pass applies it.
enum class NormalizeMode : std::uint32_t { None = 0, Float = 1, Integer = 2, AnalyzeOnly = 4, Loudness = 8 };

// The multipliers the processing pass applies; 0 until the gain stage sets them.
struct GainSet {
    float floatGain = 0.0F;       // multiplier of Float mode
    std::uint64_t fixedGain = 0;  // multiplier of Integer mode times 4096; beyond 32 bits only for deep formats
    // Float data whose reference lies past the float range (a float64
    // sample of 1e308): the Float multiplier in double, which floatGain
    // cannot hold; either mode applies it (Integer at 32678/32768 of it).
    // 0 otherwise.
    double wideFloatGain = 0.0;

    bool operator==(const GainSet&) const = default;
};

// What the gain stage says of the gain beyond its multipliers, for the
// status line and the report.
struct GainNote {
    bool loudEnough = false;        // the reference reached the sign limit: no gain
    bool cappedByMaxGain = false;   // -nmg: the gain is what -ndb with the cap gives
    GainSet uncapped;               // with cappedByMaxGain: the gains the analysis chose
    double peakTargetFactor = 1.0;  // -npk as a factor of full scale (and of 32678), at most 1
    // Where the gain is not minus the analysis line's peak figure, which
    // the processing pass's opening relies on, its own line says the gain
    // in dB and where it came from; empty: the opening says it.
    double gainDb = 0.0;
    std::string source;

    bool operator==(const GainNote&) const = default;
};

// The settings a pass reads. The gain stage may switch normalization,
// trimming and the channel exchange off; bufferSize is a non-zero multiple
// of the format's block align once the run has allocated its buffer.
struct PassSettings {
    std::uint32_t swapChannels = 0;
    NormalizeMode normalizeMode = NormalizeMode::None;
    std::int32_t cutLevel = 0;
    std::uint32_t maxClips = 0;
    std::uint32_t gainTenthsDb = 0;
    std::uint32_t signLimit = 30000;
    std::uint32_t bufferSize = 2096640;
    SampleFormat format;  // of the audio; 16-bit stereo when the header declared none
    std::int32_t peakTargetTenthsDb = 0;          // -npk: the peak -nr and -nri bring the audio to; above 0 counts as 0
    std::optional<std::int32_t> maxGainTenthsDb;  // -nmg: the largest gain an analysis may choose; below 0 counts as 0
    GainNote gainNote;                            // filled by the gain stage

    // The run report's figures (peaks per channel and where they first
    // occur, clip budgets, clamped samples, frames trimmed) cost time in the
    // passes, so they are gathered only for a run that writes a report.
    bool gatherReportFigures = false;

    // -lu / -nlu: the input's loudness is measured in the first pass that
    // reads all of it; -nlu's target and true-peak ceiling in tenths.
    bool measureLoudness = false;
    std::int32_t loudnessTargetTenths = -230;
    std::int32_t truePeakCeilingTenths = -10;
    // Set by the run when the Float gain came from the loudness.
    bool gainFromLoudness = false;
    // Gains found before the run (an album's, one for every file of a
    // batch): the gain stage takes them instead of analysing this file.
    std::optional<GainSet> presetGains{};
    // The most threads a pass may run on; 0: as many as the host gives.
    // A batch that fills the cores with its jobs gives each run one.
    std::uint32_t threadLimit = 0;

    bool operator==(const PassSettings&) const = default;
};

// How the audio data is cut into parts of bufferSize bytes.
struct PartPlan {
    std::int64_t dataLength = 0;       // bytes from the first audio byte to the end of the input
    std::uint32_t partCount = 0;       // at least 1 once planned
    std::uint32_t lastPartLength = 0;  // whole frames; 0 when the last part is a full buffer

    bool operator==(const PartPlan&) const = default;
};

// The most audio bytes a 44-byte header with 32-bit size fields can count:
// the RIFF size, data bytes + 36, must fit in 32 bits.
inline constexpr std::int64_t maxDataLength = 0xFFFFFFFFLL - 36;

// Length in bytes of part partIndex.
inline std::uint32_t partLengthOf(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize) {
    const bool isLast = partIndex + 1 == plan.partCount;
    return (isLast && plan.lastPartLength != 0) ? plan.lastPartLength : bufferSize;
}

// Bytes of audio read once part partIndex is in.
inline std::uint64_t partEndPosition(const PartPlan& plan, std::uint32_t partIndex, std::uint32_t bufferSize) {
    const bool isLast = partIndex + 1 == plan.partCount;
    if (isLast && plan.lastPartLength != 0) return std::uint64_t{partIndex} * bufferSize + plan.lastPartLength;
    return (std::uint64_t{partIndex} + 1) * bufferSize;
}

}  // namespace tambrelo
