#pragma once

#include <optional>

#include "app/RunState.h"

// The loudness steps of a run (-lu, -nlu): the meter goes along with the
// first pass that reads the whole input, and its figures go to the report,
// the loudness line and a kept bext chunk.

namespace tambrelo {

// Makes the meter when the run measures loudness. A run that would write
// nothing measures in an analysis pass of its own, as -na does.
void startLoudness(RunState& run);

// A fresh meter in place of one a pass fed without reading the whole input.
void restartLoudness(RunState& run);

// The meter the processing pass feeds: none when the analysis has measured.
LoudnessMeter* processingMeter(RunState& run);

// After the analysis: -nlu's gain from the figures (a Float gain, or no
// gain step for silence), and the line that says when the true-peak
// ceiling lowered it.
void takeLoudnessGain(RunState& run);

// An album's second pass of -nlu: the album's gain for every file (none
// for a silent album) in place of the file's own, reported as a gain from
// the loudness. False when the run is no such pass.
bool takeLoudnessAlbumGain(RunState& run);

// Takes the figures of a pass that read the whole input (complete), fills
// the report's section and prints the loudness line.
void finishLoudness(RunState& run, bool complete);

// A bext chunk's loudness fields for the output (hundredths, 0x7FFF where a
// figure does not exist): the input's figures moved by gainDb.
std::optional<std::array<std::uint16_t, 5>> bextLoudness(const RunState& run, double gainDb);

}  // namespace tambrelo
