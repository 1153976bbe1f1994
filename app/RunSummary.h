#pragma once

#include <string>

#include "app/Report.h"

namespace tambrelo {

// The one line -q prints after a run, for logs and scripts: key=value words
// separated by blanks, always in this order: outcome (the report's exit
// word), exit, gain_db (signed, one decimal, or none), gain_source, clipped,
// trim_start_frames, trim_end_frames, frames_written (what the output path
// holds now: 0 when no output was written), then output, the path, last,
// as it may hold blanks. No new line.
std::string summaryLine(const RunReport& report, const std::string& outputPath);

}  // namespace tambrelo
