#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "app/PartPlan.h"
#include "app/RunSettings.h"
#include "level/GainSet.h"
#include "level/LevelKernels.h"
#include "level/ReportFigures.h"
#include "platform/CheckedIo.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Highest level: the absolute value of -32768.
inline constexpr std::uint32_t fullScale = 32768;

// What the scan of one part's histogram gives.
struct PartLevels {
    std::uint32_t partPeak = fullScale;       // highest level present; 32768 for a silent part
    std::uint32_t partReference = fullScale;  // lowest level at most maxClips samples reach
    bool operator==(const PartLevels&) const = default;
};

// Adds 1 to the counter of the level of every 16-bit little-endian sample.
void countLevels(std::span<const std::uint8_t> part, LevelHistogram& histogram);

// Walks the levels down from 32768 to 1 and finds the part's peak and
// clip-limited reference level.
PartLevels scanLevels(const LevelHistogram& histogram, std::uint32_t maxClips);

// What countLevels into a cleared histogram and then scanLevels give for
// one part, found without counting every sample: with maxClips 0 from the
// peak alone, else by counting only the levels near the top. Uses the
// stage's own tables, so one part at a time.
PartLevels measureLevels(std::span<const std::uint8_t> part, std::uint32_t maxClips,
                         KernelPath path = fastestKernelPath());

// What the scan of a part with this highest level (0: silent) gives for a
// maxClips of 0.
PartLevels levelsFromPeak(std::uint32_t peak);

// Decibels relative to full scale; 0 gives 0.0.
float levelToDecibels(std::uint32_t level);

// The gains for a fixed gain of gainTenthsDb tenths of a decibel, taken as
// a signed number: a negative one attenuates.
GainSet gainFromTenthsDb(std::int32_t gainTenthsDb);

// The gains that lift referenceLevel (at least 1) to full scale.
GainSet gainFromReference(std::uint32_t referenceLevel);

// Fills gains from gainTenthsDb or by the analysis pass, which it runs when
// no fixed gain is given; may switch normalization off. Returns why the
// analysis stopped early, if it did; after a key it has also switched off
// normalization, trimming and the channel exchange. A part that could not be
// read whole ends the analysis with every step switched off and the fault in
// readFault. With figures, the analysis also gathers what the run report
// shows of it, which costs time and is done only then.
StopReason prepareGain(RunSettings& settings, const PartPlan& plan, std::FILE* input, std::span<std::uint8_t> buffer,
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault* readFault = nullptr,
                       AnalysisFigures* figures = nullptr);

}  // namespace tambrelo
