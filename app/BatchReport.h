#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/AlbumGain.h"
#include "app/BatchCommand.h"
#include "app/BatchJobs.h"
#include "app/BatchSummary.h"

// The report of a batch: one JSON object, the same "schema" as a single
// run's, told apart by its "files".

namespace tambrelo {

// An album's figures as the batch found them.
struct AlbumFigures {
    std::optional<AlbumPeakChoice> peak;  // -nr / -nri
    std::size_t files = 0;  // the files whose analysis made the album
    double gainDb = 0.0;    // in 16-bit units' terms; 0 for an album that is loud enough or silent
    // The album's loudness, where its files' loudness was measured (-lu,
    // -nlu), and -nlu's gain for it.
    std::optional<AlbumLoudnessFigures> loudness;
    std::optional<AlbumLoudnessChoice> loudnessChoice;
};

// The album's gain in dB, as -ndb would give it: lifting the album
// reference to full scale (to 32678 for integer arithmetic) and to the peak
// target; the cap for a capped album; 0 for one loud enough.
double albumGainDb(const AlbumPeakChoice& choice);

struct BatchReportParts {
    std::vector<std::string> argv;
    const BatchCommand& command;
    unsigned jobs = 1;
    const std::optional<AlbumFigures>& album;
    const std::vector<BatchFile>& files;
    const std::vector<FileResult>& results;
    const BatchSummary& summary;
    int exitCode = 0;
};

// The report as text with a final newline; keys in a fixed order.
std::string batchReportText(const BatchReportParts& parts);

// The album's lines for standard error, without newlines: the peak
// album's, then the loudness album's.
std::vector<std::string> albumLines(const AlbumFigures& album);

}  // namespace tambrelo
