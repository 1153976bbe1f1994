#pragma once

#include "app/RunState.h"

namespace tambrelo {

// The output of a run that has something to write: opened beside its path,
// the header, the processing pass, the pad byte and the kept chunks after
// the audio written, the header rewritten for the audio that reached the
// file, what a failed write left cut off, and the file committed to its
// path or abandoned. Fills the report's output sections and returns the
// exit code.
int runOutputStage(RunState& run);

}  // namespace tambrelo
