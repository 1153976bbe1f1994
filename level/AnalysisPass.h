#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "level/kernels/LoudnessMeter.h"
#include "level/PassSettings.h"
#include "level/PictureGather.h"
#include "level/kernels/ReportFigures.h"
#include "platform/CheckedIo.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// Decibels relative to full scale of a level in 16-bit units, exact for a
// fractional one; 0 gives 0.0.
float levelToDecibels(double level);

// The gains for a fixed gain of gainTenthsDb tenths of a decibel, taken as
// a signed number: a negative one attenuates.
GainSet gainFromTenthsDb(std::int32_t gainTenthsDb);

// The same for any gain in dB (the loudness gain).
GainSet gainFromDb(double gainDb);

// The gains that lift referenceLevel (at least 1) to full scale.
GainSet gainFromReference(std::uint32_t referenceLevel);

// The same for a reference in the format's own units: the float gain brings
// it to full scale (2^(bits-1), or 1.0 for float) times targetFactor, the
// fixed gain to 32678/32768 of that with 12 fraction bits, computed in 64
// bits (exactly in integers for a targetFactor of 1); for float data past
// the float range, wideFloatGain too.
GainSet gainFromReference(double reference, const SampleFormat& format, double targetFactor = 1.0);

// The peak target of -npk as a factor of full scale: 10^(tenths/200), 1 for
// a target of 0 or above.
double peakTargetFactor(std::int32_t peakTargetTenthsDb);

// The cap of -nmg on a gain an analysis or a loudness measurement chose:
// the gains -ndb with the cap (below 0 counts as 0) gives, where the chosen
// gain lifts more than they do in the arithmetic of mode; none otherwise,
// and none without a cap.
std::optional<GainSet> maxGainCap(const GainSet& chosen, NormalizeMode mode,
                                  std::optional<std::int32_t> maxGainTenthsDb);

// The multiplier mode applies, and the same in dB (minus infinity for 0).
double appliedGainFactor(const GainSet& gains, NormalizeMode mode);
double appliedGainDb(const GainSet& gains, NormalizeMode mode);

// Fills gains from gainTenthsDb, from presetGains (an album's), or by the
// analysis pass, which it runs when neither is given; may switch
// normalization off. An analysis's gain brings the reference to the peak
// target, down where it passes it, capped by maxGainTenthsDb;
// settings.gainNote says how it came about. Returns why the
// analysis stopped early, if it did; after a key it has also switched off
// normalization, trimming and the channel exchange. A part that could not be
// read whole ends the analysis with every step switched off and the fault in
// readFault. With gatherReportFigures set, the analysis also fills figures
// (sized by the caller: a peak per channel) with what the run report shows;
// with picture, it draws the input of each part it measures.
//
// With a meter, the analysis also feeds it every part and reads all of
// them (no early end at the sign limit); once it has read the whole input,
// loudness gets its figures. NormalizeMode::Loudness is left as it is, for
// the caller to choose the gain from them.
struct LoudnessOutcome {
    std::optional<LoudnessFigures> figures;
};
StopReason prepareGain(PassSettings& settings, const PartPlan& plan, std::FILE* input, std::span<std::uint8_t> buffer,
                       GainSet& gains, Keyboard& keyboard, const Reporter& reporter, IoFault& readFault,
                       AnalysisFigures* figures = nullptr, PictureInputGather* picture = nullptr,
                       LoudnessMeter* meter = nullptr, LoudnessOutcome* loudness = nullptr);

}  // namespace tambrelo
