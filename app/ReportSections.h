#pragma once

#include <cstdint>
#include <optional>

#include "app/AlbumGain.h"
#include "app/Report.h"
#include "level/AnalysisPass.h"
#include "level/PassSettings.h"
#include "platform/Console.h"
#include "platform/OutputFile.h"
#include "wav/WavHeader.h"

// The report's sections, each built from what one step found.

namespace tambrelo {

// What the header reader saw.
ReportHeader headerSection(const WavLayout& layout, std::int64_t dataLength);

// The audio as the passes treat it.
ReportFormat formatSection(const SampleFormat& format, std::int64_t dataLength);

ReportPlan planSection(const PartPlan& plan, std::uint32_t bufferSize, std::uint32_t blockAlign);

// The analysis and the gain it chose, or why it chose none; before holds the
// settings as they were before the gain stage changed them.
ReportAnalysis analysisSection(const AnalysisFigures& figures, const PassSettings& before, const GainSet& gains,
                               const GainNote& note, StopReason stop, bool readFault);

// The gain the processing pass applies, if any.
std::optional<ReportGain> gainSection(const PassSettings& settings, const GainSet& gains);

ReportOutputWay wayOf(OutputFile::Way way);

// -nlu's decision: the gain found, empty for silence.
struct LoudnessChoice {
    std::optional<LoudnessGain> gain;
    double wantedDb = 0.0;  // target minus integrated loudness, before the ceiling and the cap
};

// The input's loudness as the meter measured it, with -nlu's choice when
// one was made.
ReportLoudness loudnessSection(const LoudnessFigures& figures, const LoudnessMeter::Histograms& histograms,
                               const PassSettings& settings, const std::optional<LoudnessChoice>& choice);

}  // namespace tambrelo
