#pragma once

#include <cstdint>

#include "app/RunState.h"

namespace tambrelo {

// The output of a run that has something to write: opened beside its path,
// the header, the processing pass, the pad byte and the kept chunks after
// the audio written, the header rewritten for the audio that reached the
// file, what a failed write left cut off, and the file committed to its
// path or abandoned. Fills the report's output sections and returns the
// exit code.
int runOutputStage(RunState& run);

// The bytes to set aside for the output before it is written: the input's
// length less the audio the trim cuts, as the output is about as long as
// the input and shorter only where cut. Blocks set aside past the output's
// end are given back at the commit by a truncate that shrinks the file,
// which on ext4 waits (measured: 6 to 26 ms a file, against 0.1 for one
// to the same length), so none are set aside that the trim leaves unused.
std::uint64_t reservedOutputBytes(std::uint64_t inputLength, std::uint64_t dataLength, const TrimDecision& trim);

}  // namespace tambrelo
