#pragma once

#include "level/PassSettings.h"

// Which steps a run takes, as plain values every layer can read: the run
// sequence decides from them whether there is anything to do and whether
// the output may be written, the processing pass whether the bytes change,
// and the metadata whether the samples reach the output as they were.

namespace tambrelo {

// A mode that applies a gain in the processing pass (an analysis alone
// applies none; a loudness request becomes Float before the pass).
constexpr bool isGainStep(NormalizeMode mode) {
    return mode == NormalizeMode::Float || mode == NormalizeMode::Integer || mode == NormalizeMode::Loudness;
}

struct Steps {
    bool copy = false;         // a plain copy behind a fresh header was asked for
    bool gain = false;         // isGainStep
    bool swap = false;         // the channel exchange
    bool trim = false;         // the cut of near-silence at the ends
    bool analysisOnly = false; // the peak analysis, which writes nothing

    // A step that changes the samples; without one the audio is copied.
    constexpr bool changesSamples() const { return gain || swap || trim; }
    // A step that writes an output, unless an analysis alone stands in its way.
    constexpr bool mayWrite() const { return copy || changesSamples(); }
    // The run writes an output.
    constexpr bool writes() const { return mayWrite() && !analysisOnly; }
};

constexpr Steps stepsOf(const PassSettings& settings, bool copy = false) {
    return {copy, isGainStep(settings.normalizeMode), settings.swapChannels != 0, settings.cutLevel != 0,
            settings.normalizeMode == NormalizeMode::AnalyzeOnly};
}

// What a stop of the analysis leaves: the plain copy alone, if asked for.
constexpr void keepOnlyTheCopy(PassSettings& settings) {
    settings.cutLevel = 0;
    settings.swapChannels = 0;
    settings.normalizeMode = NormalizeMode::None;
}

}  // namespace tambrelo
